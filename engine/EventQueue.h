#pragma once

#include <cstdint>

namespace tier
{
/** What a queued engine event does when the render position reaches it. Stored as one byte. */
enum class EventKind : std::uint8_t
{
    ghostStart = 0, // start a ghost voice that replays the delayed track
    tierHit = 1, // start a tier voice (or retune the running ghost of a track-itself tier)
    tierNoteOff = 2, // release one tier's voices and ghosts carrying an id
    hitEnd = 3, // a guide hit has ended: release everything carrying its id, on every row
    trackFx = 4, // start a track-effect segment of the fill program
    stopAll = 5 // the transport stopped: release everything
};

/** One scheduled piece of work for the audio thread. Every writer fills only the fields its kind
    uses; the rest keep these defaults. Times are engine clock samples; gains are linear; times of
    the ghost envelope are seconds. */
struct EngineEvent
{
    std::int64_t time = 0; // engine clock at which the event is due
    EventKind kind = EventKind::tierHit;
    std::uint8_t tier = 0; // tier 0..3 (tierHit, tierNoteOff)
    std::int8_t semitones = 0; // the step's semitone offset (tierHit)
    std::int32_t id = -1; // tierHit: id the voice carries; tierNoteOff: id to release; hitEnd: hit id
    std::int32_t note = -1; // guide note 0..127, -1 none (tierHit)
    float velocity = 1.0f; // tierHit
    std::int32_t holdId = -1; // tierHit retune and ghostStart of a held ghost: the hit whose end releases it
    std::uint64_t sequence = 0; // set by the queue: order of insertion

    // ghostStart
    std::int64_t source = 0; // engine clock position of the delayed track to play from
    float pitch = 0.0f; // semitones
    float gain = 0.0f;
    float gainL = 1.0f;
    float gainR = 1.0f;
    float cutoff = 20000.0f; // low-pass, Hz
    float attack = 0.001f; // s
    float hold = 0.1f; // s; -1 = held until released
    float release = 0.05f; // s
    std::int32_t length = 0; // source frames to play
    std::int32_t voiceId = -1;
    std::uint8_t reverse = 0;
    std::uint8_t resample = 0;
    std::uint8_t followNotes = 0;
    std::uint8_t gated = 0;
    std::uint8_t ghostTier = 0;
    float targetNote = 60.0f;

    // trackFx
    std::uint8_t fxOp = 0;
    float fxA = 0.0f;
    float fxB = 0.0f;
    std::int64_t fxLength = 0; // samples
    std::int64_t fxOffset = 0; // samples of the segment already gone by at the event's time
    std::uint8_t fxResume = 0; // 1: the same segment again at a new tempo; its effect keeps its memories
    std::int64_t fillId = 0;
    float fxAmount = 1.0f;
    double samplesPerBeat = 24000.0;
    double samplesPerBar = 96000.0;
};

/** The engine's time-sorted queue of scheduled events, a fixed ring of 768 entries.

    Audio thread only. Events are kept in ascending time; an event lands behind every event with an
    equal or smaller time, so equal times keep their order of insertion. Insertion moves entries one
    place at a time from the back (most new events are due after the queued ones, so they land near
    the back); popping from the front is constant time. A full queue drops the new event. */
class EventQueue
{
public:
    static constexpr int capacity = 768;

    /** Inserts in time order and stamps the event's insertion sequence. Returns false (and drops
        the event) when the queue is full. */
    bool insert (const EngineEvent& event) noexcept;

    /** Removes and returns the earliest event. The queue must not be empty. */
    EngineEvent popFront() noexcept;

    const EngineEvent& front() const noexcept { return slots[head]; }

    /** Entry i in time order, 0 the earliest. */
    const EngineEvent& operator[] (int i) const noexcept { return slots[(head + i) & mask]; }
    EngineEvent& operator[] (int i) noexcept { return slots[(head + i) & mask]; }

    int size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    bool full() const noexcept { return count >= capacity; }
    void clear() noexcept
    {
        head = 0;
        count = 0;
    }

    /** Drops every queued event for which pred(event) is true; the rest keep their order. */
    template <typename Predicate> void removeIf (Predicate pred) noexcept
    {
        int kept = 0;
        for (int i = 0; i < count; ++i)
        {
            const EngineEvent& e = slots[(head + i) & mask];
            if (!pred (e))
            {
                if (kept != i)
                    slots[(head + kept) & mask] = e;
                ++kept;
            }
        }
        count = kept;
    }

private:
    static constexpr int storage = 1024; // power of two above the capacity, so positions are masked
    static constexpr int mask = storage - 1;

    EngineEvent slots[storage] {};
    int head = 0;
    int count = 0;
    std::uint64_t nextSequence = 1;
};
} // namespace tier
