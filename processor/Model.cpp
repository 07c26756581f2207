/*
 * Forces step and grid values back into their permitted ranges and carries a slot's region and
 * slice points over to a sample at another rate, changing the values in place.
 */
#include "processor/Model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tier
{
void Step::clamp()
{
    on = on != 0 ? 1 : 0;
    length = (std::uint8_t) std::clamp<int> (length, 1, 16);
    ratchets = (std::uint8_t) std::clamp<int> (ratchets, 1, 4);
    // std::clamp would let a NaN through unchanged, so non-finite values take the default.
    velocity = std::isfinite (velocity) ? std::clamp (velocity, 0.05f, 1.0f) : 0.8f;
    semitones = (std::int8_t) std::clamp<int> (semitones, -24, 24);
}

void Pattern::clamp()
{
    length = std::clamp (length, 1, maxSteps);
    static constexpr int allowed[] = { 8, 12, 16, 24, 32 };
    // Starting from 16 with a strict comparison settles ties: 14 stays at 16 although 12 is
    // equally near, 20 also gives 16, and 10 gives 8.
    int best = 16;
    for (int v : allowed)
        if (std::abs (v - stepsPerBar) < std::abs (best - stepsPerBar))
            best = v;
    stepsPerBar = best;
}

void rescaleSlot (TierSlot& t, std::int32_t numFrames, double ratio)
{
    const auto s = (std::int64_t) std::lround ((double) t.start * ratio);
    const auto e = (std::int64_t) std::lround ((double) t.end * ratio);
    const std::int64_t n = numFrames;

    const std::int64_t newStart = s < 0 ? 0 : std::max<std::int64_t> (0, std::min (s, n - 1));
    const std::int64_t newEnd = newStart >= e ? newStart + 1 : std::min (e, n);
    t.start = (std::int32_t) newStart;
    t.end = (std::int32_t) newEnd;

    for (auto& point : t.slices)
        point = (std::int32_t) std::lround ((double) point * ratio);
}
} // namespace tier
