#pragma once

#include "analysis/SampleData.h"

#include <cstdint>
#include <vector>

namespace tier
{
/** The two slicers that cut a sample region into slices for chopped playback and the SLICE warp.

    Both return ascending frame positions at the sample's rate: the first entry is always the
    region's start, the region's end is never an entry, and there are at most maxSlices entries.
    Slice k runs from entry k to entry k + 1, the last slice to the region's end.

    Stateless and lock-free; they only read the (immutable) sample. Called off the audio thread,
    wherever a tier's slices are recomputed (the message thread, preset building, state restore). */

constexpr int maxSlices = 128;

/** Cuts [start, end) into n equal parts, n = lengthBeats / stepBeats rounded to the nearest whole
    number (halves away from zero), at most maxSlices and at least 1. A step below 1e-6 beats counts
    as 1e-6. Cut k is start + k * (end - start) / n in integer frames, so the remainder of the
    division goes to the last slice. A region shorter than n frames cannot hold n distinct cuts:
    the coinciding ones are given once. Never fails: an impossible request gives [start]. */
std::vector<std::int32_t> gridSlices (int start, int end, double lengthBeats, double stepBeats);

/** Cuts the region at the onsets heard in the sample's mono mix by a fresh onset detector run at
    `sensitivity` (0 strict .. 1 most sensitive). Each cut is moved back onto the frame just after a
    zero crossing found within 1 ms before it; cuts closer than 40 ms to the region start or to the
    previous cut are dropped. When 128 or more cuts are found, the 127 strongest are kept.
    Region: a negative start reads as 0 and a start past the sample as its last frame; an end not
    above the start scans a single frame. Reads no frame outside the sample. */
std::vector<std::int32_t> transientSlices (const SampleData& sample, int start, int end, float sensitivity);
} // namespace tier
