#include "engine/SampleReader.h"

#include "dsp/SincDot.h"

#include <cmath>
#include <cstring>

namespace tier
{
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

    const double fl = std::floor (position);
    const auto i = (std::int64_t) fl;
    const std::int64_t first = i - half + 1;
    if (first >= 0 && first + taps <= frames)
    {
        sincdot::readInterior (kernel, left, right, position, outLeft, outRight);
        return;
    }

    const double scaled = (position - fl) * (double) SincKernel::phases;
    const int p = std::min ((int) scaled, SincKernel::phases - 1);
    const float t = (float) (scaled - (double) p);
    const float* a = kernel.phase (p);
    const float* d = kernel.phaseSlope (p);

    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < taps; ++j)
    {
        const std::int64_t k = first + j;
        if (k < 0 || k >= frames)
            continue;
        const float w = a[j] + d[j] * t;
        sl += w * left[k];
        sr += w * right[k];
    }
    outLeft = sl;
    outRight = sr;
}

void readAcrossJoin (const SincKernel& kernel, const float* left, const float* right, std::int64_t start,
                     std::int64_t end, double position, float& outLeft, float& outRight) noexcept
{
    outLeft = 0.0f;
    outRight = 0.0f;
    const std::int64_t span = end - start;
    const int taps = kernel.taps;
    if (!std::isfinite (position) || start < 0 || span <= taps || taps <= 0)
        return;

    const double fl = std::floor (position);
    const double scaled = (position - fl) * (double) SincKernel::phases;
    const int p = std::min ((int) scaled, SincKernel::phases - 1);
    const float t = (float) (scaled - (double) p);
    const float* a = kernel.phase (p);
    const float* d = kernel.phaseSlope (p);
    const std::int64_t first = (std::int64_t) fl - taps / 2 + 1;

    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < taps; ++j)
    {
        const std::int64_t k = start + (((first + j - start) % span) + span) % span;
        const float w = a[j] + d[j] * t;
        sl += w * left[k];
        sr += w * right[k];
    }
    outLeft = sl;
    outRight = sr;
}

bool loopEndsMeet (const SampleData& sample, std::int64_t start, std::int64_t end) noexcept
{
    constexpr std::int64_t around = 32;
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
        if (seam > 1.5f * local + 1.0e-4f)
            return false;
    }
    return true;
}

void readInterpolated (const SincKernelSet& kernels, const SampleData& sample, float& left, float& right,
                       double position, double rate) noexcept
{
    const SincKernel& kernel = kernels.kernels[(std::size_t) kernelIndexForRate (rate)];
    readWithKernel (kernel, sample.left.data(), sample.right.data(), readableFrames (sample), position, left, right);
}
} // namespace tier
