#include "dsp/SincKernels.h"

#include <cmath>
#include <cstdint>

namespace tier
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fullBandBeta = 9.0;
constexpr int fullBandTaps = 32;
// Images must stay 60 dB down; the design keeps a few dB in hand for the phase interpolation and
// single-precision arithmetic (measured worst case about 65 dB over rates and tones).
constexpr double stopBandDb = 66.0;
// Taps per unit of stop-band edge: 32 taps down to an edge a fifth below the source Nyquist (the
// shortest kernel covers every pitch from far down to +7 semitones), longer in proportion below,
// so that the transition band keeps the same width measured at the output.
constexpr double tapsAtFullBand = 21.3;
constexpr int shortestTaps = 32;

/** Semitones below the source Nyquist of each rate-changing kernel's stop-band edge. */
constexpr int edgeSemitones[SincKernelSet::count - 1]
    = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 27, 30, 33, 36 };

const std::array<double, SincKernelSet::count> edges = []
{
    std::array<double, SincKernelSet::count> e {};
    e[0] = 1.0;
    for (int k = 1; k < SincKernelSet::count; ++k)
        e[(std::size_t) k] = std::pow (2.0, -edgeSemitones[k - 1] / 12.0);
    return e;
}();

double edgeOf (int kernel) noexcept
{
    return edges[(std::size_t) kernel];
}

/** Floats to skip from p to the next 64-byte boundary. */
std::size_t alignedOffset (const float* p) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (p);
    return (std::size_t) (((64 - address % 64) % 64) / sizeof (float));
}

/** Fills one kernel's phases with a Kaiser-windowed sinc of the given cutoff, each phase scaled to
    unit DC gain. Kernel 0 is exactly 1 or 0 where a tap lands on a whole frame. */
void fillKernel (SincKernel& kernel, int n, double fc, double beta, bool exactAtWholeFrames)
{
    const double i0Beta = besselI0 (beta);
    const int half = n / 2;
    kernel.taps = n;
    // Rows a multiple of 16 floats long that start on a 64-byte boundary never straddle cache
    // lines more than they must: the readers load 16 taps at a time.
    constexpr std::size_t lineFloats = 16;
    kernel.table.assign ((std::size_t) (SincKernel::phases + 1) * (std::size_t) n + lineFloats, 0.0f);
    kernel.tableOffset = alignedOffset (kernel.table.data());

    std::vector<double> row ((std::size_t) n);
    for (int p = 0; p <= SincKernel::phases; ++p)
    {
        const double f = (double) p / (double) SincKernel::phases;
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const double x = (double) (j + 1 - half) - f;
            const double t = std::min (std::abs (x) / (double) half, 1.0);
            const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - t * t))) / i0Beta;
            double h;
            if (exactAtWholeFrames && std::abs (x - std::round (x)) < 1e-9)
            {
                h = std::abs (x) < 0.5 ? 1.0 : 0.0;
            }
            else
            {
                const double arg = x * fc;
                const double sinc = std::abs (arg) < 1e-9 ? 1.0 : std::sin (pi * arg) / (pi * arg);
                h = w * fc * sinc;
            }
            row[(std::size_t) j] = h;
            sum += h;
        }
        float* out = kernel.table.data() + kernel.tableOffset + (std::size_t) p * (std::size_t) n;
        for (int j = 0; j < n; ++j)
            out[j] = (float) (std::abs (sum) > 1e-9 ? row[(std::size_t) j] / sum : row[(std::size_t) j]);
    }

    kernel.slope.assign ((std::size_t) SincKernel::phases * (std::size_t) n + lineFloats, 0.0f);
    kernel.slopeOffset = alignedOffset (kernel.slope.data());
    for (int p = 0; p < SincKernel::phases; ++p)
    {
        const float* row = kernel.phase (p);
        const float* next = kernel.phase (p + 1);
        float* out = kernel.slope.data() + kernel.slopeOffset + (std::size_t) p * (std::size_t) n;
        for (int j = 0; j < n; ++j)
            out[j] = next[j] - row[j];
    }
}
} // namespace

double besselI0 (double x) noexcept
{
    // sum over k of ((x/2)^k / k!)^2; converges quickly for the arguments used here (|x| <= 9)
    double sum = 1.0;
    double term = 1.0;
    const double halfX = 0.5 * x;
    for (int k = 1; k < 200; ++k)
    {
        term *= halfX / (double) k;
        const double t2 = term * term;
        sum += t2;
        if (t2 < sum * 1e-17)
            break;
    }
    return sum;
}

void buildReadFilters (SincKernelSet& set)
{
    SincKernel& full = set.kernels[0];
    full.cutoff = 1.0f;
    full.edge = 1.0f;
    fillKernel (full, fullBandTaps, 1.0, fullBandBeta, true);

    // Kaiser's design rule: beta for the stop-band attenuation, and the transition width the
    // length affords at that beta (as a fraction of the source Nyquist frequency).
    const double beta = 0.1102 * (stopBandDb - 8.7);
    for (int k = 1; k < SincKernelSet::count; ++k)
    {
        SincKernel& kernel = set.kernels[(std::size_t) k];
        const double edge = edgeOf (k);
        const int n = std::max (shortestTaps, (int) std::ceil (tapsAtFullBand / edge / 16.0 - 1e-9) * 16);
        const double transition = (stopBandDb - 7.95) / (2.285 * pi * (double) (n - 1));
        const double fc = edge - 0.5 * transition;
        kernel.cutoff = (float) fc;
        kernel.edge = (float) edge;
        fillKernel (kernel, n, fc, beta, false);
    }
}

const SincKernelSet& sharedReadFilters()
{
    // Function-local static: constructed once, thread-safe, freed at process exit.
    static const SincKernelSet set = []
    {
        SincKernelSet s;
        buildReadFilters (s);
        return s;
    }();
    return set;
}

int kernelIndexForRate (double rate) noexcept
{
    if (rate == 1.0 || !(rate > 0.0))
        return 0;
    // The highest edge not above either Nyquist frequency (a hair of tolerance lets a whole-semitone
    // rate pick the edge that sits exactly on its output Nyquist).
    const double limit = std::min (1.0, 1.0 / rate) * (1.0 + 1e-9);
    for (int k = 1; k < SincKernelSet::count; ++k)
        if (edgeOf (k) <= limit)
            return k;
    return SincKernelSet::count - 1;
}
} // namespace tier
