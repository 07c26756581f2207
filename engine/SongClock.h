#pragma once

#include <cmath>
#include <cstdint>

namespace tier
{
/** The song beat of each input sample while the transport plays. A host gives the position of a
    block's first sample only, rounded; adding the block's own samples to it lands a grid point one
    rounding step early or late depending on where the blocks happen to start, and a step, a roll
    sixteenth or a fill segment then starts one sample later at one buffer size than at another.
    So the beat is counted from where the transport started, in whole samples, for as long as the
    host's positions agree with that count; a position that does not (a locate, a loop, a new
    tempo) starts the count again from there. */
class SongClock
{
public:
    /** Begins the block at engine clock `blockStart` with the host's position `ppq` (quarter
        notes) and `samplesPerBeat`; a stopped transport keeps no count. */
    void beginBlock (std::int64_t blockStart, double ppq, double samplesPerBeat, bool playing) noexcept
    {
        const bool continues = counting && playing && samplesPerBeat == countSpb
            && std::abs (countPpq + (double) (blockStart - countStart) / countSpb - ppq) <= 0.5 / samplesPerBeat;
        if (!continues)
        {
            countStart = blockStart;
            countPpq = ppq;
            countSpb = samplesPerBeat;
        }
        counting = playing;
    }

    /** The song beat at engine clock c inside the block. */
    double beatAt (std::int64_t c) const noexcept { return countPpq + (double) (c - countStart) / countSpb; }

    void reset() noexcept { counting = false; }

private:
    bool counting = false;
    std::int64_t countStart = 0;
    double countPpq = 0.0, countSpb = 24000.0;
};
} // namespace tier
