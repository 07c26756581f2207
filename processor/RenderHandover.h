#pragma once

#include "dsp/LockFree.h"

#include <memory>

namespace tier
{
/** Hands immutable render snapshots and guide-clip event tables from the threads that build them
    to the audio thread, and hands replaced ones back to the message thread to be freed.

    Publishers (message thread, or the host's preparing thread) exchange a new object into a
    one-slot mailbox and free whatever the exchange displaced: the audio thread never saw it.
    The audio thread takes new objects at the start of a block (acceptPublished) and, instead of
    freeing the objects they replace, pushes them into single-producer rings that the message thread
    drains (freeRetired). A replaced snapshot is first parked: it goes into the ring only after a
    block that ends with no tier voice still playing a sample that only the parked snapshot keeps
    alive; while one is parked, newer snapshots wait in the mailbox, each replacing the one before.

    Plain C++ without JUCE, so the ThreadSanitizer tests run this very code. Snapshot and ClipTable
    are any types deleted with delete. */
template <typename Snapshot, typename ClipTable> class RenderHandover
{
public:
    static constexpr std::size_t snapshotRingSlots = 33; // holds at most 32
    static constexpr std::size_t clipRingSlots = 17; // holds at most 16

    RenderHandover() = default;
    RenderHandover (const RenderHandover&) = delete;
    RenderHandover& operator= (const RenderHandover&) = delete;
    ~RenderHandover() { releaseAll(); }

    // ---- publishing side (any non-audio thread; one publisher at a time per mailbox) ----------

    /** Makes s the snapshot the audio thread takes next; frees a snapshot still waiting unseen. */
    void publishSnapshot (std::unique_ptr<Snapshot> s) { delete snapshotMailbox.exchange (s.release()); }

    /** Makes t the event table the audio thread takes next; frees a table still waiting unseen. */
    void publishClipTable (std::unique_ptr<ClipTable> t) { delete clipMailbox.exchange (t.release()); }

    // ---- message thread: the single consumer of the return rings -------------------------------

    /** Frees every snapshot and table the audio thread has handed back; returns how many. */
    int freeRetired()
    {
        int freed = 0;
        Snapshot* s = nullptr;
        while (retiredSnapshots.pop (s))
        {
            delete s;
            ++freed;
        }
        ClipTable* t = nullptr;
        while (retiredClipTables.pop (t))
        {
            delete t;
            ++freed;
        }
        return freed;
    }

    // ---- audio thread ---------------------------------------------------------------------------

    /** Takes newly published objects, at the start of a block. A new snapshot is taken only when
        none is parked; a new table only when the table ring has room for the one it replaces. */
    void acceptPublished() noexcept
    {
        if (parkedSnapshot == nullptr)
        {
            if (Snapshot* s = snapshotMailbox.take())
            {
                parkedSnapshot = currentSnapshot;
                currentSnapshot = s;
            }
        }

        if (retiredClipTables.hasRoom())
        {
            if (ClipTable* t = clipMailbox.take())
            {
                if (currentClipTable != nullptr)
                    retiredClipTables.push (currentClipTable);
                currentClipTable = t;
            }
        }
    }

    /** At the end of a block: returns the parked snapshot when no sounding tier voice depends on it
        (staleVoiceCount <= 0) and the ring has room; otherwise it stays parked. */
    void retireParked (int staleVoiceCount) noexcept
    {
        if (parkedSnapshot != nullptr && staleVoiceCount <= 0 && retiredSnapshots.push (parkedSnapshot))
            parkedSnapshot = nullptr;
    }

    /** [audio thread] The snapshot to render from; null before the first publication. */
    const Snapshot* current() const noexcept { return currentSnapshot; }
    /** [audio thread] The replaced snapshot not yet returned, or null. */
    const Snapshot* parked() const noexcept { return parkedSnapshot; }
    /** [audio thread] The guide clip's event table, or null. */
    const ClipTable* currentTable() const noexcept { return currentClipTable; }

    /** [audio thread] Whether a snapshot or table is waiting unseen in its mailbox. */
    bool snapshotWaiting() const noexcept { return snapshotMailbox.holdsObject(); }
    bool tableWaiting() const noexcept { return clipMailbox.holdsObject(); }

    /** Frees everything: mailboxes, current, parked and the rings. Only while no audio block runs
        (teardown). */
    void releaseAll()
    {
        delete snapshotMailbox.take();
        delete currentSnapshot;
        currentSnapshot = nullptr;
        delete parkedSnapshot;
        parkedSnapshot = nullptr;
        delete clipMailbox.take();
        delete currentClipTable;
        currentClipTable = nullptr;
        freeRetired();
    }

private:
    Mailbox<Snapshot> snapshotMailbox;
    Snapshot* currentSnapshot = nullptr; // audio thread only
    Snapshot* parkedSnapshot = nullptr; // audio thread only
    Mailbox<ClipTable> clipMailbox;
    ClipTable* currentClipTable = nullptr; // audio thread only
    SpscRing<Snapshot*, snapshotRingSlots> retiredSnapshots;
    SpscRing<ClipTable*, clipRingSlots> retiredClipTables;
};
} // namespace tier
