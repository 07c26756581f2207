/*
 * Turns a slot's stored start and end into the frames that play, then cuts that region into slice
 * starts. Slicing and rescaling both resolve the stored values through effectiveRegion first, so
 * reversed or outlying positions mean the same to each. Grid slicing also needs the region's
 * length in beats, which comes from bars when known and otherwise from duration and tempo. Nothing
 * is kept between calls; only rescaleSlot changes its argument.
 */
#include "model/SlicePoints.h"

#include "analysis/Slicing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tier
{
SampleRegion effectiveRegion (std::int32_t start, std::int32_t end, std::int32_t numFrames) noexcept
{
    const std::int32_t frames = std::max<std::int32_t> (numFrames, 0);

    SampleRegion region;
    region.start = start < 0 ? 0 : std::min (start, std::max<std::int32_t> (frames - minRegionFrames, 0));

    // The stored end is compared with the stored start: an end at or before it means the region
    // runs to the end of the sample.
    const std::int64_t wanted = end > start ? (std::int64_t) end : (std::int64_t) frames;
    // With 1000 frames, a stored 100..105 becomes 100..116, and 995..998 becomes 984..1000. The
    // final min against frames comes last, so a sample shorter than 16 frames plays whole.
    const std::int64_t atLeast = std::max<std::int64_t> (wanted, (std::int64_t) region.start + minRegionFrames);
    region.end = (std::int32_t) std::min<std::int64_t> (atLeast, frames);
    return region;
}

SampleRegion effectiveRegion (const TierSlot& tier) noexcept
{
    return effectiveRegion (tier.start, tier.end, tier.sample != nullptr ? tier.sample->numFrames : 0);
}

RegionBeats regionLengthBeats (const SampleRegion& region, double tierBars, const SampleData& sample,
                               double tempo) noexcept
{
    const double span = (double) std::max<std::int32_t> (region.length(), 0);

    double bars = 0.0;
    // A negative tierBars matches neither branch, leaves bars at 0 and falls through to the
    // duration estimate. Automatic length takes a share of the detected bars: 2 bars over 96000
    // frames give a 48000-frame region 1 bar, or 4 beats.
    if (tierBars > 0.0)
        bars = tierBars;
    else if (tierBars == 0.0 && sample.bars > 0.0)
        bars = sample.bars * span / (double) std::max<std::int32_t> (sample.numFrames, 1);

    if (bars > 0.0 && std::isfinite (bars))
        return { 4.0 * bars, true };

    // Free or unknown length: the region's duration at the tempo, rounded up to a power of two.
    const double rate = sample.rate > 0.0 ? sample.rate : 48000.0;
    // The 0.01 beat of slack keeps a region a few frames too long from doubling: 4.005 beats still
    // gives 4, not 8. Above 128 beats, or when x is NaN, no comparison succeeds and the result is
    // 256.
    const double x = span / rate * tempo / 60.0 - 0.01;
    for (double beats : { 4.0, 8.0, 16.0, 32.0, 64.0, 128.0 })
        if (x <= beats)
            return { beats, false };
    return { 256.0, false };
}

SampleRegion rescaleRegion (std::int32_t start, std::int32_t end, std::int32_t oldNumFrames, double ratio,
                            std::int32_t newNumFrames) noexcept
{
    if (! (ratio > 0.0 && std::isfinite (ratio)))
        ratio = 1.0;

    const auto old = effectiveRegion (start, end, oldNumFrames);
    const std::int32_t frames = std::max<std::int32_t> (newNumFrames, 0);

    const auto scale = [ratio] (std::int32_t v)
    {
        // Clamped while still a double, because converting an out-of-range double to an integer is
        // undefined.
        const double scaled = std::round ((double) v * ratio);
        return (std::int64_t) std::clamp (scaled, 0.0, (double) std::numeric_limits<std::int32_t>::max());
    };

    SampleRegion region;
    region.start = (std::int32_t) std::min<std::int64_t> (scale (old.start), std::max<std::int32_t> (frames - 1, 0));
    // A region touching the old end takes the new frame count directly, since rounding the scaled
    // end could miss it by a frame.
    const std::int64_t scaledEnd = old.end >= oldNumFrames ? (std::int64_t) frames : scale (old.end);
    region.end = (std::int32_t) std::min<std::int64_t> (scaledEnd, frames);
    // Scaling down can round both ends to one frame; at least one frame is kept, unless the new
    // sample is empty. The 16-frame minimum is applied again when effectiveRegion next reads the
    // result.
    if (region.end <= region.start)
        region.end = std::min<std::int32_t> (region.start + 1, frames);
    return region;
}

void rescaleSlot (TierSlot& slot, std::int32_t oldNumFrames, std::int32_t newNumFrames, double ratio) noexcept
{
    // Must be read before slot.start is overwritten below, as the meaning of the end depends on
    // the stored start.
    const bool toTheEnd = slot.end <= slot.start;
    const auto region = rescaleRegion (slot.start, slot.end, oldNumFrames, ratio, newNumFrames);
    slot.start = region.start;
    // Writing the scaled sample end would pin the region to this rate's length; the stored "to the
    // end" follows whatever length the sample has next time.
    slot.end = toTheEnd ? 0 : region.end;

    // rescaleRegion corrected only its own copy of ratio, so the slice points need the same
    // fallback.
    if (!(ratio > 0.0 && std::isfinite (ratio)))
        ratio = 1.0;
    for (auto& point : slot.slices)
        point = (std::int32_t) std::clamp (std::round ((double) point * ratio), 0.0,
                                           (double) std::numeric_limits<std::int32_t>::max());
}

double sliceGridBeats (std::int32_t sliceMode) noexcept
{
    switch (sliceMode)
    {
        case 1: return 1.0;
        case 2: return 0.5;
        case 3: return 0.25;
        case 4: return 0.125;
        default: return 0.0;
    }
}

std::vector<std::int32_t> computeSlicePoints (const SampleData* sample, std::int32_t start, std::int32_t end,
                                              std::int32_t sliceMode, float sliceSense, double bars,
                                              const std::vector<std::int32_t>& manualSlices, double tempo)
{
    if (sample == nullptr)
        return {};

    const auto region = effectiveRegion (start, end, sample->numFrames);

    switch (sliceMode)
    {
        case 1:
        case 2:
        case 3:
        case 4:
        {
            const auto length = regionLengthBeats (region, bars, *sample, tempo);
            return gridSlices (region.start, region.end, length.beats, sliceGridBeats (sliceMode));
        }

        case 5:
        {
            std::vector<std::int32_t> points;
            points.reserve (manualSlices.size() + 1);
            // Strict bounds leave out the region's start, which is added once at the front. For
            // region 100..500, the points 300, 100, 300, 600 give 100, 300.
            for (auto p : manualSlices)
                if (p > region.start && p < region.end)
                    points.push_back (p);
            // unique removes only neighbouring duplicates, so the sort has to come first.
            std::sort (points.begin(), points.end());
            points.erase (std::unique (points.begin(), points.end()), points.end());
            points.insert (points.begin(), region.start);
            return points;
        }

        case 6:
            return { region.start };

        default:
            return transientSlices (*sample, region.start, region.end, sliceSense);
    }
}

std::vector<std::int32_t> computeSlicePoints (const TierSlot& tier, double tempo)
{
    return computeSlicePoints (tier.sample.get(), tier.start, tier.end, tier.sliceMode, tier.sliceSense, tier.bars,
                               tier.slices, tempo);
}
} // namespace tier
