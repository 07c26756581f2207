#pragma once

#include "analysis/SampleData.h"
#include "dsp/SincKernels.h"

#include <algorithm>
#include <cstdint>

namespace tier
{
/** Band-limited reading of a stored sample at a fractional frame position.

    Called on the audio thread by the voices and the TONES engine; allocation- and lock-free. The
    kernel set must have been built beforehand (sharedReadFilters() does that once). Frames outside
    the sample read as silence, so a read near either end fades in or out naturally. */

/** Frames that are safe to index in both channels of a sample (numFrames bounded by the buffers). */
inline int readableFrames (const SampleData& sample) noexcept
{
    std::size_t n = sample.numFrames > 0 ? (std::size_t) sample.numFrames : 0;
    n = std::min (n, std::min (sample.left.size(), sample.right.size()));
    return (int) n;
}

/** One stereo frame of (left, right), frames long, at position through the given kernel. */
void readWithKernel (const SincKernel& kernel, const float* left, const float* right, int frames, double position,
                     float& outLeft, float& outRight) noexcept;

/** One stereo frame of the region [start, end) of (left, right) at position, read as if the
    region repeated for ever: taps past either end read the other end. Needs 0 <= start, end at
    most the frames held and a region longer than the kernel. */
void readAcrossJoin (const SincKernel& kernel, const float* left, const float* right, std::int64_t start,
                     std::int64_t end, double position, float& outLeft, float& outRight) noexcept;

/** Whether the region [start, end) of a sample, repeated, runs on from its last frame into its
    first as the sound runs on elsewhere: the step across the join is no larger than the steps on
    either side of it, in both channels. */
bool loopEndsMeet (const SampleData& sample, std::int64_t start, std::int64_t end) noexcept;

/** One stereo frame of a sample at a fractional position; rate (source frames per output frame)
    chooses the kernel (kernelIndexForRate). */
void readInterpolated (const SincKernelSet& kernels, const SampleData& sample, float& left, float& right,
                       double position, double rate) noexcept;
} // namespace tier
