#include "dsp/SincKernels.h"

#include <cmath>

namespace tier
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float kernelCutoffs[SincKernelSet::count] = { 1.0f, 0.8f, 0.66f, 0.5f, 0.4f, 0.33f, 0.25f };
constexpr int kernelTaps[SincKernelSet::count] = { 32, 40, 48, 64, 80, 96, 128 };
constexpr double kaiserBeta = 9.0;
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
    const double i0Beta = besselI0 (kaiserBeta);

    for (int k = 0; k < SincKernelSet::count; ++k)
    {
        SincKernel& kernel = set.kernels[(std::size_t) k];
        const int n = kernelTaps[k];
        const double fc = (double) kernelCutoffs[k];
        const int half = n / 2;
        kernel.taps = n;
        kernel.cutoff = kernelCutoffs[k];
        kernel.table.assign ((std::size_t) (SincKernel::phases + 1) * (std::size_t) n, 0.0f);

        std::vector<double> row ((std::size_t) n);
        for (int p = 0; p <= SincKernel::phases; ++p)
        {
            const double f = (double) p / (double) SincKernel::phases;
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
            {
                const double x = (double) (j + 1 - half) - f;
                const double t = std::min (std::abs (x) / (double) half, 1.0);
                const double w = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - t * t))) / i0Beta;
                double h;
                if (k == 0 && std::abs (x - std::round (x)) < 1e-9)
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
            float* out = kernel.table.data() + (std::size_t) p * (std::size_t) n;
            for (int j = 0; j < n; ++j)
                out[j] = (float) (std::abs (sum) > 1e-9 ? row[(std::size_t) j] / sum : row[(std::size_t) j]);
        }

        kernel.slope.assign ((std::size_t) SincKernel::phases * (std::size_t) n, 0.0f);
        for (int p = 0; p < SincKernel::phases; ++p)
            for (int j = 0; j < n; ++j)
                kernel.slope[(std::size_t) (p * n + j)]
                    = kernel.table[(std::size_t) ((p + 1) * n + j)] - kernel.table[(std::size_t) (p * n + j)];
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
    if (!(rate > 1.02))
        return 0;
    const float c = (float) (1.0 / rate) + 0.02f;
    for (int k = 0; k < SincKernelSet::count - 1; ++k)
        if (kernelCutoffs[k] <= c)
            return k;
    return SincKernelSet::count - 1;
}
} // namespace tier
