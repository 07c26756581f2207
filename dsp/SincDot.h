#pragma once

#include "dsp/SincKernels.h"

#include <cstdint>
#include <cstring>

// The inner product of the sample reader: one phase-interpolated kernel against both channels.
// Written on 8-lane vectors so that the compiler emits AVX/FMA where a caller is compiled for it
// (see the dispatch in Voice.cpp) and pairs of SSE/NEON operations elsewhere. Every kernel has a
// multiple of 8 taps (32 to 128). Audio-thread safe: no state, no allocation.
#if defined(__GNUC__) || defined(__clang__)
#define TIER_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
#define TIER_ALWAYS_INLINE inline
#endif

namespace tier::sincdot
{
#if defined(__GNUC__) || defined(__clang__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // always inlined: the vector calling convention never applies
#endif
typedef float Float8 __attribute__ ((vector_size (32)));

TIER_ALWAYS_INLINE Float8 load (const float* p) noexcept
{
    Float8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

/** The lane sums of two accumulators, both channels reduced together (few shuffles). */
TIER_ALWAYS_INLINE void reduce (Float8 sl, Float8 sr, float& outL, float& outR) noexcept
{
    Float4 l0, l1, r0, r1;
    std::memcpy (&l0, &sl, sizeof (l0));
    std::memcpy (&l1, reinterpret_cast<const char*> (&sl) + sizeof (l1), sizeof (l1));
    std::memcpy (&r0, &sr, sizeof (r0));
    std::memcpy (&r1, reinterpret_cast<const char*> (&sr) + sizeof (r1), sizeof (r1));
    const Float4 l = l0 + l1;
    const Float4 r = r0 + r1;
#if defined(__clang__)
    const Float4 lo = __builtin_shufflevector (l, r, 0, 4, 1, 5);
    const Float4 hi = __builtin_shufflevector (l, r, 2, 6, 3, 7);
#else
    const Float4 lo = __builtin_shuffle (l, r, Int4 { 0, 4, 1, 5 });
    const Float4 hi = __builtin_shuffle (l, r, Int4 { 2, 6, 3, 7 });
#endif
    const Float4 c = lo + hi;
    outL = c[0] + c[2];
    outR = c[1] + c[3];
}

/** sum over taps of (a + d t) x l and (a + d t) x r, for a phase row a and its slope d. */
TIER_ALWAYS_INLINE void dot (const float* a, const float* d, float t, const float* l, const float* r, int taps,
                             float& outL, float& outR) noexcept
{
    // Two accumulators per channel halve the dependency chain of the multiply-adds.
    const Float8 tv = { t, t, t, t, t, t, t, t };
    Float8 sl0 = {}, sr0 = {}, sl1 = {}, sr1 = {};
    int j = 0;
    for (; j + 16 <= taps; j += 16)
    {
        const Float8 w0 = load (a + j) + load (d + j) * tv;
        const Float8 w1 = load (a + j + 8) + load (d + j + 8) * tv;
        sl0 += w0 * load (l + j);
        sr0 += w0 * load (r + j);
        sl1 += w1 * load (l + j + 8);
        sr1 += w1 * load (r + j + 8);
    }
    if (j < taps) // 40 taps: one group of 8 left
    {
        const Float8 w0 = load (a + j) + load (d + j) * tv;
        sl0 += w0 * load (l + j);
        sr0 += w0 * load (r + j);
    }
    reduce (sl0 + sl1, sr0 + sr1, outL, outR);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
inline void dot (const float* a, const float* d, float t, const float* l, const float* r, int taps, float& outL,
                 float& outR) noexcept
{
    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < taps; ++j)
    {
        const float w = a[j] + d[j] * t;
        sl += w * l[j];
        sr += w * r[j];
    }
    outL = sl;
    outR = sr;
}
#endif

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
/** Whether the processor runs AVX2 with FMA (callers keep the answer in a constant at load time). */
inline bool detectAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

/** Reads one stereo frame at position when every tap lies inside the sample (the caller checks
    that floor(position) is within [taps/2 - 1, frames - taps/2 - 1]). */
TIER_ALWAYS_INLINE void readInterior (const SincKernel& kernel, const float* left, const float* right, double position,
                                      float& outL, float& outR) noexcept
{
    const auto i = (std::int64_t) position; // position >= 0 here, so truncation is the floor
    const double scaled = (position - (double) i) * (double) SincKernel::phases;
    int p = (int) scaled;
    p = p < SincKernel::phases - 1 ? p : SincKernel::phases - 1;
    const float t = (float) (scaled - (double) p);
    const std::int64_t first = i - kernel.taps / 2 + 1;
    dot (kernel.phase (p), kernel.phaseSlope (p), t, left + first, right + first, kernel.taps, outL, outR);
}
} // namespace tier::sincdot
