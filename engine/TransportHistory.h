#pragma once

#include "engine/EngineRecords.h"

#include <array>
#include <cstdint>

namespace tier
{
/** The song position of past engine clock ranges: the newest 64 stretches over which the song
    advanced evenly (each a PositionSegment). The input side records every block; the render side,
    which runs the look-ahead behind, asks which stretch a render time falls in. Audio thread. */
class TransportHistory
{
public:
    static constexpr int capacity = 64;

    /** Forgets every segment. */
    void clear() noexcept
    {
        write = 0;
        count = 0;
    }

    /** Records a block of numSamples input samples from engine clock blockStart: a block that
        continues the newest segment (same play state and tempo, and, while playing, the song
        position where that segment ends) extends it; anything else (a loop, a locate, a tempo
        change, start or stop) opens a new segment, the oldest of 64 making room. */
    void record (std::int64_t blockStart, std::int32_t numSamples, double ppq, double samplesPerBeat,
                 double beatsPerBar, bool playing) noexcept;

    /** Where a render time falls: the newest segment starting at or before it (null when every
        recorded segment starts later, or nothing is recorded), and the start of the oldest
        segment, for the case where the time lies before everything recorded. */
    struct Lookup
    {
        const PositionSegment* segment = nullptr;
        std::int64_t oldestStart = 0;
        bool recorded = false; // any segment at all
    };
    Lookup find (std::int64_t t) const noexcept;

    int size() const noexcept { return count; }

    /** Segment k back from the newest (0 the newest); k < size(). */
    const PositionSegment& newest (int k) const noexcept
    {
        return segments[(std::size_t) ((write - 1 - k + 2 * capacity) % capacity)];
    }

private:
    std::array<PositionSegment, capacity> segments {};
    std::int32_t write = 0; // next slot
    std::int32_t count = 0;
};
} // namespace tier
