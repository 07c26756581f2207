#pragma once

#include "dsp/SincKernels.h"

#include <cstdint>
#include <cstring>

// The inner product of the sample reader: one phase-interpolated kernel against both channels.
// Written on generic 8- and 16-lane vectors so that the compiler emits AVX-512 or AVX2/FMA where a
// caller is compiled for it (see the dispatch in Voice.cpp) and pairs of SSE/NEON operations
// elsewhere. Every kernel has a multiple of 16 taps. Audio-thread safe: no state, no allocation.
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

typedef float Float16 __attribute__ ((vector_size (64)));

TIER_ALWAYS_INLINE Float16 load16 (const float* p) noexcept
{
    Float16 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

TIER_ALWAYS_INLINE void store (float* p, Float8 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

TIER_ALWAYS_INLINE Float4 load4 (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

TIER_ALWAYS_INLINE void store4 (float* p, Float4 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** Adds eight frames of one channel's reads y, weighted by g, into both left and right. */
TIER_ALWAYS_INLINE void addMonoEight (const float* y, const float* g, float* left, float* right) noexcept
{
    const Float8 v = load (y) * load (g);
    store (left, load (left) + v);
    store (right, load (right) + v);
}

/** Adds four stereo frames, given as interleaved pairs (left, right of each frame in turn) and
    weighted by g, into left and right. */
TIER_ALWAYS_INLINE void addStereoFour (const float* pairs, const float* g, float* left, float* right) noexcept
{
    const Float4 lo = load4 (pairs), hi = load4 (pairs + 4);
#if defined(__clang__)
    const Float4 l = __builtin_shufflevector (lo, hi, 0, 2, 4, 6);
    const Float4 r = __builtin_shufflevector (lo, hi, 1, 3, 5, 7);
#else
    const Float4 l = __builtin_shuffle (lo, hi, Int4 { 0, 2, 4, 6 });
    const Float4 r = __builtin_shuffle (lo, hi, Int4 { 1, 3, 5, 7 });
#endif
    const Float4 gain = load4 (g);
    store4 (left, load4 (left) + l * gain);
    store4 (right, load4 (right) + r * gain);
}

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

/** The two channels' products of one read, left as 8-lane partial sums (Wide: on 16-lane vectors,
    folded to 8 at the end), for callers that reduce several reads together. */
template <bool Wide>
TIER_ALWAYS_INLINE void partialDot (const float* a, const float* d, float t, const float* l, const float* r, int taps,
                                    Float8& outL, Float8& outR) noexcept
{
    if constexpr (Wide)
    {
        const Float16 tv = { t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t };
        Float16 sl = {}, sr = {};
        for (int j = 0; j < taps; j += 16)
        {
            const Float16 w = load16 (a + j) + load16 (d + j) * tv;
            sl += w * load16 (l + j);
            sr += w * load16 (r + j);
        }
        Float8 l0, l1, r0, r1;
        std::memcpy (&l0, &sl, sizeof (l0));
        std::memcpy (&l1, reinterpret_cast<const char*> (&sl) + sizeof (l1), sizeof (l1));
        std::memcpy (&r0, &sr, sizeof (r0));
        std::memcpy (&r1, reinterpret_cast<const char*> (&sr) + sizeof (r1), sizeof (r1));
        outL = l0 + l1;
        outR = r0 + r1;
    }
    else
    {
        // Two accumulators per channel halve the dependency chain of the multiply-adds.
        const Float8 tv = { t, t, t, t, t, t, t, t };
        Float8 sl0 = {}, sr0 = {}, sl1 = {}, sr1 = {};
        for (int j = 0; j < taps; j += 16)
        {
            const Float8 w0 = load (a + j) + load (d + j) * tv;
            const Float8 w1 = load (a + j + 8) + load (d + j + 8) * tv;
            sl0 += w0 * load (l + j);
            sr0 += w0 * load (r + j);
            sl1 += w1 * load (l + j + 8);
            sr1 += w1 * load (r + j + 8);
        }
        outL = sl0 + sl1;
        outR = sr0 + sr1;
    }
}

/** sum over taps of (a + d t) x l and (a + d t) x r, for a phase row a and its slope d (taps a
    multiple of 16). */
TIER_ALWAYS_INLINE void dot (const float* a, const float* d, float t, const float* l, const float* r, int taps,
                             float& outL, float& outR) noexcept
{
    Float8 sl, sr;
    partialDot<false> (a, d, t, l, r, taps, sl, sr);
    reduce (sl, sr, outL, outR);
}

/** The same product on 16-lane vectors, for callers compiled for AVX-512. */
TIER_ALWAYS_INLINE void dotWide (const float* a, const float* d, float t, const float* l, const float* r, int taps,
                                 float& outL, float& outR) noexcept
{
    Float8 sl, sr;
    partialDot<true> (a, d, t, l, r, taps, sl, sr);
    reduce (sl, sr, outL, outR);
}

/** One channel's product of one read, left as 8-lane partial sums (for sources whose channels
    are the same: half the loads and multiply-adds of partialDot). */
template <bool Wide>
TIER_ALWAYS_INLINE void partialDotMono (const float* a, const float* d, float t, const float* x, int taps,
                                        Float8& out) noexcept
{
    if constexpr (Wide)
    {
        const Float16 tv = { t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t };
        Float16 sum = {};
        for (int j = 0; j < taps; j += 16)
            sum += (load16 (a + j) + load16 (d + j) * tv) * load16 (x + j);
        Float8 lo, hi;
        std::memcpy (&lo, &sum, sizeof (lo));
        std::memcpy (&hi, reinterpret_cast<const char*> (&sum) + sizeof (hi), sizeof (hi));
        out = lo + hi;
    }
    else
    {
        const Float8 tv = { t, t, t, t, t, t, t, t };
        Float8 s0 = {}, s1 = {};
        for (int j = 0; j < taps; j += 16)
        {
            s0 += (load (a + j) + load (d + j) * tv) * load (x + j);
            s1 += (load (a + j + 8) + load (d + j + 8) * tv) * load (x + j + 8);
        }
        out = s0 + s1;
    }
}

typedef int Int8 __attribute__ ((vector_size (32)));

#if defined(__clang__)
#define TIER_PICK8(x, y, ...) __builtin_shufflevector (x, y, __VA_ARGS__)
#else
#define TIER_PICK8(x, y, ...) __builtin_shuffle (x, y, Int8 { __VA_ARGS__ })
#endif

/** Sums each of eight partial-sum vectors at once (a transposed reduction: 14 shuffles and 7 adds
    for eight sums, where one at a time costs about as much per sum). out[i] is the sum of x[i]. */
TIER_ALWAYS_INLINE void reduceEight (const Float8* x, float* out) noexcept
{
    Float8 a[4];
    for (int i = 0; i < 4; ++i)
        a[i] = TIER_PICK8 (x[2 * i], x[2 * i + 1], 0, 8, 2, 10, 4, 12, 6, 14)
            + TIER_PICK8 (x[2 * i], x[2 * i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    Float8 b[2];
    for (int j = 0; j < 2; ++j)
        b[j] = TIER_PICK8 (a[2 * j], a[2 * j + 1], 0, 1, 8, 9, 4, 5, 12, 13)
            + TIER_PICK8 (a[2 * j], a[2 * j + 1], 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 sum
        = TIER_PICK8 (b[0], b[1], 0, 1, 2, 3, 8, 9, 10, 11) + TIER_PICK8 (b[0], b[1], 4, 5, 6, 7, 12, 13, 14, 15);
    std::memcpy (out, &sum, sizeof (sum));
}
#undef TIER_PICK8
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
inline void dotWide (const float* a, const float* d, float t, const float* l, const float* r, int taps, float& outL,
                     float& outR) noexcept
{
    dot (a, d, t, l, r, taps, outL, outR);
}
#endif

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
/** Whether the processor runs AVX2 with FMA (callers keep the answer in a constant at load time). */
inline bool detectAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

/** Whether the processor also runs AVX-512 (foundation, double-word and vector-length forms). */
inline bool detectAvx512() noexcept
{
    __builtin_cpu_init();
    return detectAvx2Fma() && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
        && __builtin_cpu_supports ("avx512vl");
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
