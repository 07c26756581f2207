#pragma once

#include "analysis/SampleData.h"
#include "model/Model.h"

#include <cstdint>
#include <vector>

namespace tier
{
/** The playable region of a tier's sample and the slice points cut from it.

    Every reader of a tier's region (the render snapshot, slicing, a sample-rate change) goes
    through effectiveRegion, so that they all agree on which frames a tier plays: the stored
    start and end are the user's, and may be empty, reversed or outside the sample.

    Pure functions of their arguments: no lock, no member state. The TierSlot overloads work on a copy
    of a slot taken from the model. Called off the audio thread. Units: frames of the
    sample at its own rate; lengths in beats are quarter notes. */

/** A region [start, end) in frames. */
struct SampleRegion
{
    std::int32_t start = 0;
    std::int32_t end = 0;

    std::int32_t length() const noexcept { return end - start; }
    bool operator== (const SampleRegion& o) const noexcept { return start == o.start && end == o.end; }
    bool operator!= (const SampleRegion& o) const noexcept { return ! (*this == o); }
};

/** Smallest region a tier plays, in frames, unless the sample itself is shorter. */
constexpr std::int32_t minRegionFrames = 16;

/** The region a stored start and end denote on a sample of numFrames frames:
    - start: 0 when negative, else pulled back to at most numFrames - 16 (0 for shorter samples);
    - end: an end not above the stored start means "to the end of the sample"; otherwise the
      stored end, lengthened to at least 16 frames after the start;
    - the end never lies past the sample's last frame, also for samples shorter than 16 frames.
    A sample of 0 frames gives 0..0. */
SampleRegion effectiveRegion (std::int32_t start, std::int32_t end, std::int32_t numFrames) noexcept;

/** The tier's region on its sample; 0..0 when the tier holds no sample. */
SampleRegion effectiveRegion (const TierSlot& tier) noexcept;

/** Length of a region in beats when it plays as a loop. fromBars is true when the length comes
    from a number of bars (the tier's fixed length, or the sample's detected bars scaled to the
    region's share of the sample); otherwise the region's duration at `tempo` is rounded up to
    4, 8, 16, 32, 64, 128 or 256 beats. */
struct RegionBeats
{
    double beats = 4.0;
    bool fromBars = false;
};

/** tierBars: 0 automatic, -1 free, above 0 a fixed number of 4/4 bars. tempo in BPM. */
RegionBeats regionLengthBeats (const SampleRegion& region, double tierBars, const SampleData& sample,
                               double tempo) noexcept;

/** A stored region carried over to the same source at another sample rate (ratio = new rate /
    old rate): the effective region on the old sample, scaled and rounded to whole frames, so that
    a region running to the end of the sample still ends at the new sample's end. The result starts
    inside the new sample and ends after its start (unless the new sample has no frames). */
SampleRegion rescaleRegion (std::int32_t start, std::int32_t end, std::int32_t oldNumFrames, double ratio,
                            std::int32_t newNumFrames) noexcept;

/** Moves a slot's stored region and slice points from a sample of oldNumFrames frames onto the
    same source at another rate (newNumFrames frames, ratio = new rate / old rate). A region that
    runs to the end of the sample (stored end not above the stored start) keeps that meaning, so a
    whole sample stays whole at every rate; any other region becomes rescaleRegion's result. Slice
    points are scaled without clamping: slicing drops those outside the region. */
void rescaleSlot (TierSlot& slot, std::int32_t oldNumFrames, std::int32_t newNumFrames, double ratio) noexcept;

/** Grid step in beats of slice modes 1 to 4 (1, 1/2, 1/4, 1/8); 0 for the other modes. */
double sliceGridBeats (std::int32_t sliceMode) noexcept;

/** Slice start frames of a region, the first being the region's start (empty without a sample).
    sliceMode: 0 transients at sliceSense, 1..4 an even grid (sliceGridBeats) over the region's
    length in beats (regionLengthBeats at `tempo`), 5 the given manualSlices that lie strictly
    inside the region (sorted, without duplicates), 6 the region start alone; other values as 0. */
std::vector<std::int32_t> computeSlicePoints (const SampleData* sample, std::int32_t start, std::int32_t end,
                                              std::int32_t sliceMode, float sliceSense, double bars,
                                              const std::vector<std::int32_t>& manualSlices, double tempo);

/** The same from a tier's own fields (sample, start, end, sliceMode, sliceSense, bars, slices).
    tempo: the tempo the render snapshot is built with (the processor's snapshotTempo). */
std::vector<std::int32_t> computeSlicePoints (const TierSlot& tier, double tempo);
} // namespace tier
