/*
 * Merges evenly continuing blocks into the newest segment of a ring, and finds a clock time by
 * walking back from that segment.
 */
#include "engine/TransportHistory.h"

#include <algorithm>
#include <cmath>

namespace tier
{
void TransportHistory::record (std::int64_t blockStart, std::int32_t numSamples, double ppq, double samplesPerBeat,
                               double beatsPerBar, bool playing) noexcept
{
    bool continues = false;
    if (count > 0)
    {
        // Adding capacity keeps the index non-negative: with write at 0 this is slot 63.
        auto& last = segments[(std::size_t) ((write + capacity - 1) % capacity)];
        if (last.start + last.length == blockStart && last.playing == playing
            && std::abs (last.samplesPerBeat - samplesPerBeat) < 1e-9)
        {
            // 24000 samples at 48000 per beat from ppq 4 predict 4.5; while stopped, ppq is not
            // compared.
            continues = !playing || std::abs ((double) last.length / last.samplesPerBeat + last.ppq - ppq) < 1e-6;
        }
        if (continues)
            last.length += numSamples;
    }
    if (!continues)
    {
        segments[(std::size_t) write]
            = PositionSegment { blockStart, numSamples, ppq, samplesPerBeat, beatsPerBar, playing };
        write = (write + 1) % capacity;
        count = std::min (count + 1, capacity);
    }
}

TransportHistory::Lookup TransportHistory::find (std::int64_t t) const noexcept
{
    Lookup result;
    result.recorded = count > 0;
    for (int k = 0; k < count; ++k)
    {
        const auto& s = newest (k);
        // After a match this holds the matched segment's start, not the oldest one's.
        result.oldestStart = s.start;
        // Length is not tested, so a time past the newest segment's end still finds it.
        if (s.start <= t)
        {
            result.segment = &s;
            break;
        }
    }
    return result;
}
} // namespace tier
