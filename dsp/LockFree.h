#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Lock-free hand-over primitives between the message thread and the audio thread.
// Plain C++ without JUCE, so that the ThreadSanitizer tests compile exactly this code.
namespace tier
{
constexpr std::size_t cacheLineBytes = 64;

/** A single-producer single-consumer ring of Size slots (so at most Size - 1 entries).

    One thread pushes, one other thread pops. The producer stores the slot and then publishes the
    write index with release ordering; the consumer reads the write index with acquire ordering,
    copies the slot out and then publishes the read index with release ordering. Both indices run
    modulo Size and each sits on its own cache line, so the two threads never write to a shared line.
    A push onto a full ring drops the new entry and returns false. Never locks, never allocates. */
template <typename T, std::size_t Size> class SpscRing
{
    static_assert (Size >= 2, "a ring needs at least one usable slot");
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "ring indices must never take a lock");

public:
    static constexpr std::size_t slotCount = Size;
    static constexpr std::size_t capacity = Size - 1;

    /** [producer] Room for at least one more entry. */
    bool hasRoom() const noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        return next (w) != readIndex.load (std::memory_order_acquire);
    }

    /** [producer] Appends v; false (and v dropped) when the ring is full. */
    bool push (const T& v) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto n = next (w);
        if (n == readIndex.load (std::memory_order_acquire))
            return false;
        slots[(std::size_t) w] = v;
        writeIndex.store (n, std::memory_order_release);
        return true;
    }

    /** [consumer] Takes the oldest entry into out; false when the ring is empty. */
    bool pop (T& out) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        if (r == writeIndex.load (std::memory_order_acquire))
            return false;
        out = slots[(std::size_t) r];
        readIndex.store (next (r), std::memory_order_release);
        return true;
    }

    /** [either thread] Entries waiting; exact only when the other side is idle. */
    std::size_t size() const noexcept
    {
        const auto w = writeIndex.load (std::memory_order_acquire);
        const auto r = readIndex.load (std::memory_order_acquire);
        return (std::size_t) ((w + Size - r) % Size);
    }

    /** Empties the ring. Only while neither side runs (prepare, teardown). */
    void reset() noexcept
    {
        writeIndex.store (0, std::memory_order_relaxed);
        readIndex.store (0, std::memory_order_relaxed);
    }

    /** Addresses of the two indices, so a test can check that they live on separate cache lines. */
    const void* writeIndexAddress() const noexcept { return &writeIndex; }
    const void* readIndexAddress() const noexcept { return &readIndex; }

private:
    static std::uint64_t next (std::uint64_t i) noexcept { return (i + 1) % Size; }

    std::array<T, Size> slots {};
    alignas (cacheLineBytes) std::atomic<std::uint64_t> writeIndex { 0 };
    alignas (cacheLineBytes) std::atomic<std::uint64_t> readIndex { 0 };
    // Keeps whatever follows the ring off the read index's cache line.
    char tailPadding[cacheLineBytes - sizeof (std::atomic<std::uint64_t>)] {};
};

/** A one-slot mailbox for an owning pointer, handed over by atomic exchange.

    The publisher (a non-audio thread) exchanges a new object in and owns whatever comes back out:
    that object was never taken by the reader. The reader (the audio thread) exchanges null in to
    take the newest object. Never locks, never allocates. */
template <typename T> class Mailbox
{
public:
    /** [publisher] Puts p in; returns the object it displaced (the caller frees it), or null. */
    T* exchange (T* p) noexcept { return slot.exchange (p, std::memory_order_acq_rel); }

    /** [reader] Takes the waiting object, or null when there is none. */
    T* take() noexcept { return slot.exchange (nullptr, std::memory_order_acq_rel); }

    /** [either] Whether an object waits; only a hint while the other side runs. */
    bool holdsObject() const noexcept { return slot.load (std::memory_order_acquire) != nullptr; }

private:
    static_assert (std::atomic<T*>::is_always_lock_free, "the mailbox must never take a lock");
    std::atomic<T*> slot { nullptr };
};
} // namespace tier
