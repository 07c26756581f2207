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
    float cutoff = 1.0f; // half-amplitude point, as a fraction of the source Nyquist frequency
    float edge = 1.0f; // start of the stop band (at least 70 dB down), same unit
    std::vector<float> table; // (phases + 1) * taps values, after tableOffset unused ones
    std::vector<float> slope; // phases * taps values after slopeOffset: row p + 1 minus row p
    std::size_t tableOffset = 0; // where the rows start in `table`, so that each row starts a cache line
    std::size_t slopeOffset = 0;

    const float* phase (int p) const noexcept
    {
        return table.data() + tableOffset + (std::size_t) p * (std::size_t) taps;
    }
    const float* phaseSlope (int p) const noexcept
    {
        return slope.data() + slopeOffset + (std::size_t) p * (std::size_t) taps;
    }
};

/** The sample reader's kernels. Kernel 0 is a full-band 32-tap kernel (Kaiser, beta 9) for reads at
    the sample's own rate: it returns the sample itself at whole frames and only delays it in
    between, which makes no images. Every other read changes the rate, so whatever the kernel
    passes above the lower of the two Nyquist frequencies comes back mirrored into the output; the
    other kernels therefore put the start of their stop band on a grid of stop-band
    edges a semitone apart from the source Nyquist down to an octave below it, then two and three
    semitones apart down to three octaves below (66 dB down, so that images stay 60 dB down after
    phase interpolation). Their length grows as the edge falls (32 taps down to an edge seven
    semitones below the source Nyquist, always a multiple of 16) so the transition stays as narrow
    at the output. */
struct SincKernelSet
{
    static constexpr int count = 24;
    std::array<SincKernel, count> kernels;
};

/** Fills the kernels. Allocates: call off the audio thread. */
void buildReadFilters (SincKernelSet& set);

/** The process-wide kernel set, built once on first use under a thread-safe once-only guard.
    The engine calls it when it is prepared, so the audio thread only ever finds it built. */
const SincKernelSet& sharedReadFilters();

/** Kernel index for a read rate (source frames per output frame): 0 at exactly 1, otherwise the
    kernel with the widest pass band whose stop band starts at or below both the source's Nyquist
    frequency and the output's (1 / rate of the source's); the narrowest beyond three octaves up. */
int kernelIndexForRate (double rate) noexcept;

/** Zeroth-order modified Bessel function of the first kind (power series). */
double besselI0 (double x) noexcept;
} // namespace tier
