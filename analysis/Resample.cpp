#include "analysis/Resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tier
{
namespace
{
constexpr int entriesPerZeroCrossing = 256;
constexpr int zeroCrossings = 16;
constexpr int lastEntry = entriesPerZeroCrossing * zeroCrossings - 1; // 4095: taps beyond it weigh nothing
constexpr int tableSize = lastEntry + 3;                               // two trailing zeros for interpolation
constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double kaiserBeta = 9.0;
constexpr double besselI0OfBeta = 1093.5883545113745; // I0 (9)

// Modified Bessel function of the first kind, order zero: the first 40 terms of its power series.
double besselI0Series (double z)
{
    const double half = z * 0.5;
    double term = 1.0; // (z/2)^n / n!
    double sum = 0.0;
    for (int n = 0; n < 40; ++n)
    {
        if (n > 0)
            term *= half / n;
        sum += term * term;
    }
    return sum;
}

struct KernelTable
{
    std::array<float, tableSize> entries {};
    // The same values widened for the converter's double arithmetic: entry k, and entry k + 1 minus
    // entry k formed in single precision.
    std::array<double, tableSize> entriesWide {};
    std::array<double, tableSize> slopesWide {};

    KernelTable()
    {
        for (int k = 0; k < tableSize; ++k)
        {
            const double x = k / double (entriesPerZeroCrossing);
            if (x >= zeroCrossings)
            {
                entries[(size_t) k] = 0.0f;
                continue;
            }
            const double sinc = x < 1e-9 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double t = std::min (x / zeroCrossings, 1.0);
            const double window = besselI0Series (kaiserBeta * std::sqrt (std::max (1.0 - t * t, 0.0))) / besselI0OfBeta;
            entries[(size_t) k] = static_cast<float> (window * sinc);
        }
        for (int k = 0; k < tableSize; ++k)
        {
            entriesWide[(size_t) k] = entries[(size_t) k];
            if (k + 1 < tableSize)
                slopesWide[(size_t) k] = static_cast<float> (entries[(size_t) k + 1] - entries[(size_t) k]);
        }
    }
};

const KernelTable& kernelTable()
{
    static const KernelTable table; // built by the first caller, thread-safe
    return table;
}

// Converts numChannels channels that share one set of weights per output sample.
template <int numChannels>
void convert (const float* const* src, int count, std::vector<float>* const* out, double srcRate, double dstRate)
{
    const bool usableRates = std::isfinite (srcRate) && std::isfinite (dstRate) && srcRate > 0.0 && dstRate > 0.0;
    if (count <= 0 || ! usableRates)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch]->clear();
        return;
    }

    if (std::abs (srcRate - dstRate) < 1e-6)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch]->assign (src[ch], src[ch] + count);
        return;
    }

    const double* table = kernelTable().entriesWide.data();
    const double* slopes = kernelTable().slopesWide.data();
    const double ratio = srcRate / dstRate; // input samples per output sample
    // Rates of different families (48000 to 44100) make count / ratio come out a rounding step
    // under a whole length, which would lose the last frame; count times the rates' ratio, with
    // the multiplication first, is exact wherever the length is whole.
    const double lengthAsDouble = std::floor ((double) count * dstRate / srcRate);
    const std::int64_t n = lengthAsDouble < 1.0 ? 1 : static_cast<std::int64_t> (lengthAsDouble);
    const double cutoff = 0.97 * std::min (1.0, 1.0 / ratio);
    // Taps never reach beyond the input, so a wider window than that changes nothing.
    const std::int64_t halfWidth = static_cast<std::int64_t> (std::min (std::ceil (zeroCrossings / cutoff), count + 1.0));
    const double tableStep = cutoff * entriesPerZeroCrossing; // table entries per input sample of distance

    for (int ch = 0; ch < numChannels; ++ch)
    {
        out[ch]->clear();
        out[ch]->reserve ((size_t) n);
    }

    for (std::int64_t i = 0; i < n; ++i)
    {
        const double p = static_cast<double> (i) * ratio;
        const std::int64_t g = static_cast<std::int64_t> (std::floor (p));
        const std::int64_t first = std::max<std::int64_t> (0, g - halfWidth + 1);
        const std::int64_t last = std::min<std::int64_t> (g + halfWidth, count - 1);

        // The taps are taken in pairs into two sets of sums, so that the additions do not form one
        // long chain. A tap beyond the kernel has no weight at all, whatever the sample holds.
        auto weightAt = [&] (double position, bool& inside)
        {
            const double u = std::abs (position - p) * tableStep;
            const int k = static_cast<int> (u);
            inside = k <= lastEntry;
            return inside ? table[k] + slopes[k] * (u - k) : 0.0;
        };
        double weightSum[2] {};
        double acc[2][numChannels] {};
        std::int64_t j = first;
        double position = static_cast<double> (first);
        for (; j + 1 <= last; j += 2, position += 2.0)
        {
            bool inside0 = false, inside1 = false;
            const double w0 = weightAt (position, inside0);
            const double w1 = weightAt (position + 1.0, inside1);
            if (inside0)
            {
                weightSum[0] += w0;
                for (int ch = 0; ch < numChannels; ++ch)
                    acc[0][ch] += w0 * src[ch][j];
            }
            if (inside1)
            {
                weightSum[1] += w1;
                for (int ch = 0; ch < numChannels; ++ch)
                    acc[1][ch] += w1 * src[ch][j + 1];
            }
        }
        if (j <= last)
        {
            bool inside = false;
            const double w = weightAt (position, inside);
            if (inside)
            {
                weightSum[0] += w;
                for (int ch = 0; ch < numChannels; ++ch)
                    acc[0][ch] += w * src[ch][j];
            }
        }

        const double weights = weightSum[0] + weightSum[1];
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch]->push_back (weights > 1e-9 ? static_cast<float> ((acc[0][ch] + acc[1][ch]) / weights) : 0.0f);
    }
}
} // namespace

void resampleSinc (const float* src, int count, std::vector<float>& out, double srcRate, double dstRate)
{
    const float* sources[1] = { src };
    std::vector<float>* outputs[1] = { &out };
    convert<1> (sources, count, outputs, srcRate, dstRate);
}

void resampleSincPair (const float* srcLeft, const float* srcRight, int count, std::vector<float>& outLeft,
                       std::vector<float>& outRight, double srcRate, double dstRate)
{
    const float* sources[2] = { srcLeft, srcRight };
    std::vector<float>* outputs[2] = { &outLeft, &outRight };
    convert<2> (sources, count, outputs, srcRate, dstRate);
}

float resampleKernelEntry (int k)
{
    if (k < 0 || k >= tableSize)
        return 0.0f;
    return kernelTable().entries[(size_t) k];
}
} // namespace tier
