/*
 * Checks the sample-rate converter through its public calls, from the filter's table up to whole
 * signals. Kernel entries are compared with a formula worked out here, then conversions are judged
 * by output length, by exact equality where the result must be bit-identical, and by the level of
 * sine tones. Tone levels are taken away from the ends of the output, while the constant-input
 * test covers the ends themselves. The tests share no state and can run in any order.
 */
#include "analysis/Resample.h"
#include "analysis/SampleFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using tiertest::amplitudeAt;
using tiertest::pi;

std::vector<float> sine (double frequency, double rate, int count, double amplitude = 1.0)
{
    std::vector<float> x ((size_t) count);
    for (int i = 0; i < count; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate));
    return x;
}

// Covers the half-open range from up to but not including to. The range must not be empty, or the
// division is by zero.
double rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / (to - from));
}
} // namespace

TEST (Resample, KernelTableFollowsTheKaiserWindowedSinc)
{
    // Independent reference: the standard library's modified Bessel function.
    auto reference = [] (int k)
    {
        // The table holds 256 entries per sample of distance, so entry 128 is half a sample from
        // the centre: sinc 0.6366 times a window of about 0.996 gives the 0.633987 expected below.
        const double x = k / 256.0;
        if (x >= 16.0)
            return 0.0;
        const double sinc = x < 1e-9 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double t = std::min (x / 16.0, 1.0);
        return std::cyl_bessel_i (0.0, 9.0 * std::sqrt (std::max (1.0 - t * t, 0.0))) / std::cyl_bessel_i (0.0, 9.0) * sinc;
    };
    // Steps of 7 end at 4095, so the two entries from distance 16 onward are checked separately
    // below, for exact zero.
    for (int k = 0; k < 4098; k += 7)
        EXPECT_NEAR (tier::resampleKernelEntry (k), reference (k), 2e-7) << "entry " << k;

    EXPECT_FLOAT_EQ (tier::resampleKernelEntry (0), 1.0f);
    EXPECT_NEAR (tier::resampleKernelEntry (128), 0.633987, 1e-6);
    EXPECT_NEAR (tier::resampleKernelEntry (256), 0.0, 1e-7);
    EXPECT_NEAR (tier::resampleKernelEntry (384), -0.204425, 1e-6);
    EXPECT_NEAR (tier::resampleKernelEntry (4095), -2.3e-7, 0.5e-7);
    EXPECT_EQ (tier::resampleKernelEntry (4096), 0.0f);
    EXPECT_EQ (tier::resampleKernelEntry (4097), 0.0f);
}

// A positive count gives at least one output: 3 samples from 192000 to 4000 Hz come to 0.0625, yet
// one is expected, while 1000 from 48000 to 44100 Hz come to 918.75 and give 918. Zero or negative
// counts give none.
TEST (Resample, OutputLengthIsTheFlooredRatio)
{
    struct Case
    {
        int count;
        double srcRate, dstRate;
        size_t expected;
    };
    const Case cases[] = {
        { 8, 96000, 48000, 4 },
        { 10, 44100, 48000, 10 },
        { 1, 96000, 48000, 1 },
        { 3, 192000, 4000, 1 },
        { 1000, 48000, 44100, 918 },
        { 777, 22050, 48000, 1691 },
        { 0, 44100, 48000, 0 },
        { -5, 44100, 48000, 0 },
        { 12, 48000, 48000.0000005, 12 },
        // Whole lengths between the rate families, which a rounding step must not cut short.
        { 384000, 48000, 44100, 352800 },
        { 96000, 48000, 22050, 44100 },
        { 192000, 48000, 88200, 352800 },
        { 352800, 44100, 48000, 384000 },
    };
    for (const auto& c : cases)
    {
        // At least one element keeps the pointer valid and stops a negative count from turning
        // into a huge size.
        std::vector<float> in ((size_t) std::max (c.count, 1), 0.25f);
        // Starts with stale values, so the size check also proves that old contents are replaced,
        // even when nothing is produced.
        std::vector<float> out (3, 9.0f);
        tier::resampleSinc (in.data(), c.count, out, c.srcRate, c.dstRate);
        EXPECT_EQ (out.size(), c.expected) << c.count << " samples " << c.srcRate << " -> " << c.dstRate;
    }

    std::vector<float> single { 0.75f }, out;
    tier::resampleSinc (single.data(), 1, out, 96000, 48000);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_FLOAT_EQ (out[0], 0.75f);
}

TEST (Resample, EqualRatesCopyTheInputExactly)
{
    const auto in = sine (1234.5, 48000, 999, 0.9);
    // Rates this close count as equal, and the samples must come through bit for bit.
    for (double dst : { 48000.0, 48000.0 + 5e-7, 48000.0 - 5e-7 })
    {
        std::vector<float> out;
        tier::resampleSinc (in.data(), (int) in.size(), out, 48000, dst);
        EXPECT_EQ (out, in);
    }
}

// Near the ends the kernel reaches past the input. Counting the absent neighbours as silence would
// pull those outputs below 0.5.
TEST (Resample, ConstantStaysExactlyConstantToTheEnds)
{
    const double pairs[][2] = { { 44100, 48000 }, { 48000, 44100 }, { 96000, 48000 }, { 22050, 48000 },
                                { 48000, 8000 },  { 4000, 192000 }, { 192000, 4000 }, { 11025, 44100 } };
    for (const auto& p : pairs)
    {
        for (int count : { 1, 2, 8, 37, 5000 })
        {
            std::vector<float> in ((size_t) count, 0.5f), out;
            tier::resampleSinc (in.data(), count, out, p[0], p[1]);
            ASSERT_FALSE (out.empty());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], 0.5f) << p[0] << " -> " << p[1] << ", " << count << " samples, output " << i;
        }
    }
}

TEST (Resample, HalvingTheRatePassesAndRejectsByTheCutoff)
{
    // 96 kHz to 48 kHz: the cutoff sits at 0.97 of the new Nyquist frequency (23280 Hz). Tones above
    // 24 kHz fold down to 48000 - f, so that is where what leaks through is measured.
    struct Case
    {
        double frequency;
        double lowest, highest;
    };
    const Case cases[] = {
        { 12000, 1.0 - 1e-5, 1.0 + 1e-5 },
        { 23280, 0.45, 0.55 },
        { 26000, 0.005, 0.04 },
        { 30000, 0.0, 1e-5 },
    };
    for (const auto& c : cases)
    {
        const auto in = sine (c.frequency, 96000, 96000);
        std::vector<float> out;
        tier::resampleSinc (in.data(), (int) in.size(), out, 96000, 48000);
        ASSERT_EQ (out.size(), 48000u);
        const double heard = c.frequency < 24000 ? c.frequency : 48000 - c.frequency;
        const double a = amplitudeAt (out, heard, 48000, 1000, 47000);
        EXPECT_GE (a, c.lowest) << c.frequency << " Hz";
        EXPECT_LE (a, c.highest) << c.frequency << " Hz";
        if (c.frequency == 30000)
        {
            // The tone measurement sees one frequency, whereas this bounds leakage at every
            // frequency; the square root of two turns an RMS level into a sine's amplitude.
            EXPECT_LT (rms (out, 1000, 47000) * std::sqrt (2.0), 1e-5);
        }
    }
}

TEST (Resample, UpsamplingKeepsATonesAmplitudeAndFrequency)
{
    const auto in = sine (1000, 44100, 44100, 0.8);
    std::vector<float> out;
    tier::resampleSinc (in.data(), (int) in.size(), out, 44100, 48000);
    ASSERT_EQ (out.size(), 48000u);
    EXPECT_NEAR (amplitudeAt (out, 1000, 48000, 500, 47500), 0.8, 1e-4);
    // Everything else is residue: what is left after the fitted tone is tiny.
    EXPECT_NEAR (rms (out, 500, 47500), 0.8 / std::sqrt (2.0), 1e-4);
}

// The channels differ in pitch and level, so swapping or mixing them would show.
TEST (Resample, PairGivesExactlyWhatTwoSingleCallsGive)
{
    const auto left = sine (440, 44100, 3000, 0.7), right = sine (3150, 44100, 3000, 0.4);
    std::vector<float> l1, r1, l2, r2;
    tier::resampleSinc (left.data(), 3000, l1, 44100, 48000);
    tier::resampleSinc (right.data(), 3000, r1, 44100, 48000);
    tier::resampleSincPair (left.data(), right.data(), 3000, l2, r2, 44100, 48000);
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}
