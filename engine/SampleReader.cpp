/*
 * Reads stereo frames between stored frames by weighting the neighbours with a windowed kernel.
 * Reads that fit inside the sample take a direct path; those near an end, or across a loop join,
 * go through one shared tap loop that differs only in how a tap's place becomes a frame index. A
 * separate test compares the step across a join with the steps around it. Nothing is kept between
 * calls.
 */
#include "engine/SampleReader.h"

#include "dsp/SincDot.h"

#include <cmath>
#include <cstring>

namespace tier
{
namespace
{
/** The kernel's taps around position, each weighted and summed from the frame indexOf gives for
    the tap's place (a negative index reads silence). */
template <typename IndexOf>
void sumTaps (const SincKernel& kernel, const float* left, const float* right, double position, IndexOf indexOf,
              float& outLeft, float& outRight) noexcept
{
    const int taps = kernel.taps;
    const double fl = std::floor (position);
    const double scaled = (position - fl) * (double) SincKernel::phases;
    // Just below a whole frame the subtraction can round to 1.0; the clamp then keeps the last
    // phase with t at 1 instead of indexing past the table.
    const int p = std::min ((int) scaled, SincKernel::phases - 1);
    const float t = (float) (scaled - (double) p);
    const float* a = kernel.phase (p);
    const float* d = kernel.phaseSlope (p);
    // With 16 taps and position 10.25 the taps cover frames 3 to 18, eight on each side of the
    // position.
    const std::int64_t first = (std::int64_t) fl - taps / 2 + 1;

    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < taps; ++j)
    {
        const std::int64_t k = indexOf (first + j);
        // The remaining weights are not rescaled, so the level falls as taps leave the sample.
        if (k < 0)
            continue;
        const float w = a[j] + d[j] * t;
        sl += w * left[k];
        sr += w * right[k];
    }
    outLeft = sl;
    outRight = sr;
}
} // namespace

void readWithKernel (const SincKernel& kernel, const float* left, const float* right, int frames, double position,
                     float& outLeft, float& outRight) noexcept
{
    const int taps = kernel.taps;
    const int half = taps / 2;
    outLeft = 0.0f;
    outRight = 0.0f;

    // Also rejects NaN: every tap of a read this far out lies outside the sample.
    if (!(position > (double) -half - 1.0 && position < (double) frames + (double) half) || frames <= 0 || taps <= 0)
        return;

    const std::int64_t first = (std::int64_t) std::floor (position) - half + 1;
    if (first >= 0 && first + taps <= frames)
    {
        sincdot::readInterior (kernel, left, right, position, outLeft, outRight);
        return;
    }
    sumTaps (
        kernel, left, right, position, [frames] (std::int64_t k) { return k < frames ? k : -1; }, outLeft, outRight);
}

void readAcrossJoin (const SincKernel& kernel, const float* left, const float* right, std::int64_t start,
                     std::int64_t end, double position, float& outLeft, float& outRight) noexcept
{
    outLeft = 0.0f;
    outRight = 0.0f;
    const std::int64_t span = end - start;
    // A region longer than the kernel keeps two taps from landing on the same frame. The end is
    // not checked against the buffers; that is the caller's duty.
    if (!std::isfinite (position) || start < 0 || span <= kernel.taps || kernel.taps <= 0)
        return;
    // The double remainder also wraps places before start: for the region 100 to 150, place 98
    // reads frame 148.
    sumTaps (
        kernel, left, right, position,
        [start, span] (std::int64_t k) { return start + ((k - start) % span + span) % span; }, outLeft, outRight);
}

bool loopEndsMeet (const SampleData& sample, std::int64_t start, std::int64_t end) noexcept
{
    constexpr std::int64_t around = 32;
    // At least 128 frames, so the two 32-frame stretches measured below cannot overlap.
    if (start < 0 || end > (std::int64_t) readableFrames (sample) || end - start < 4 * around)
        return false;
    const auto largestStep = [] (const std::vector<float>& x, std::int64_t from, std::int64_t to)
    {
        float largest = 0.0f;
        for (std::int64_t i = from; i + 1 < to; ++i)
            largest = std::max (largest, std::abs (x[(std::size_t) (i + 1)] - x[(std::size_t) i]));
        return largest;
    };
    for (const auto* x : { &sample.left, &sample.right })
    {
        const float seam = std::abs ((*x)[(std::size_t) start] - (*x)[(std::size_t) (end - 1)]);
        const float local = std::max (largestStep (*x, end - around, end), largestStep (*x, start, start + around));
        // With a largest nearby step of 0.02 the join may step by up to 0.0301. The small constant
        // lets nearly flat ends pass, where the local step is close to zero.
        if (seam > 1.5f * local + 1.0e-4f)
            return false;
    }
    return true;
}

void readInterpolated (const SincKernelSet& kernels, const SampleData& sample, float& left, float& right,
                       double position, double rate) noexcept
{
    // The rate only selects the kernel; advancing the position is left to the caller.
    const SincKernel& kernel = kernels.kernels[(std::size_t) kernelIndexForRate (rate)];
    readWithKernel (kernel, sample.left.data(), sample.right.data(), readableFrames (sample), position, left, right);
}
} // namespace tier
