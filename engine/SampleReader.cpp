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

void readInterpolated (const SincKernelSet& kernels, const SampleData& sample, float& left, float& right,
                       double position, double rate) noexcept
{
    const SincKernel& kernel = kernels.kernels[(std::size_t) kernelIndexForRate (rate)];
    readWithKernel (kernel, sample.left.data(), sample.right.data(), readableFrames (sample), position, left, right);
}
} // namespace tier
