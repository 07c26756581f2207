#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tier
{
/** One polyphase windowed-sinc low-pass kernel: `taps` coefficients for each of 257 phases
    (fractions 0, 1/256 .. 1), stored phase after phase. Tap j of a phase with fraction f weighs the
    source frame at offset j + 1 - taps/2 - f from the read position. Each phase sums to 1. */
struct SincKernel
{
    static constexpr int phases = 256; // the table holds phases + 1 rows

    std::int32_t taps = 0;
    float cutoff = 1.0f; // fraction of the source Nyquist frequency
    std::vector<float> table; // (phases + 1) * taps values
    std::vector<float> slope; // phases * taps values: row p + 1 minus row p, for interpolating between phases

    const float* phase (int p) const noexcept { return table.data() + (std::size_t) p * (std::size_t) taps; }
    const float* phaseSlope (int p) const noexcept { return slope.data() + (std::size_t) p * (std::size_t) taps; }
};

/** The seven Kaiser-windowed (beta 9) sinc kernels of the sample reader, from full band with 32 taps
    (kernel 0) to a quarter band with 128 taps (kernel 6). The faster a sample is read, the
    narrower the kernel, so reading above the original pitch does not alias. */
struct SincKernelSet
{
    static constexpr int count = 7;
    std::array<SincKernel, count> kernels;
};

/** Fills the seven kernels. Allocates: call off the audio thread. */
void buildReadFilters (SincKernelSet& set);

/** The process-wide kernel set, built once on first use under a thread-safe once-only guard.
    The engine calls it when it is prepared, so the audio thread only ever finds it built. */
const SincKernelSet& sharedReadFilters();

/** Kernel index for a read rate (source frames per output frame): 0 up to 1.02, otherwise the
    first kernel whose cutoff is at or below 1/rate + 0.02, or 6 when that is below every cutoff. */
int kernelIndexForRate (double rate) noexcept;

/** Zeroth-order modified Bessel function of the first kind (power series). */
double besselI0 (double x) noexcept;
} // namespace tier
