/*
 * Converts a slot's region and slice points in place to a new frame scale, rounding each to the
 * nearest frame.
 */
#include "model/Model.h"

#include <algorithm>
#include <cmath>

namespace tier
{
void rescaleSlot (TierSlot& t, std::int32_t numFrames, double ratio)
{
    const auto s = (std::int64_t) std::lround ((double) t.start * ratio);
    const auto e = (std::int64_t) std::lround ((double) t.end * ratio);
    const std::int64_t n = numFrames;

    // Keeps the start on an existing frame: with 100 frames, a scaled start of 100 becomes 99.
    const std::int64_t newStart = s < 0 ? 0 : std::max<std::int64_t> (0, std::min (s, n - 1));
    const std::int64_t newEnd = newStart >= e ? newStart + 1 : std::min (e, n);
    t.start = (std::int32_t) newStart;
    t.end = (std::int32_t) newEnd;

    for (auto& point : t.slices)
        point = (std::int32_t) std::lround ((double) point * ratio);
}
} // namespace tier
