#include "engine/SampleReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

std::shared_ptr<tier::SampleData> makeSample (const std::vector<float>& left, const std::vector<float>& right)
{
    auto s = std::make_shared<tier::SampleData>();
    s->left = left;
    s->right = right;
    s->numFrames = (int) left.size();
    return s;
}

std::vector<float> sine (int frames, double cyclesPerFrame, double phase = 0.0)
{
    std::vector<float> v ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(size_t) i] = (float) std::sin (2.0 * pi * cyclesPerFrame * i + phase);
    return v;
}

/** RMS of the output of reading `sample` at `rate` from frame `from` for `count` output frames. */
double readRms (const tier::SampleData& s, double rate, double from, int count)
{
    const auto& k = tier::sharedReadFilters();
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        float l, r;
        tier::readInterpolated (k, s, l, r, from + i * rate, rate);
        sum += (double) l * l;
    }
    return std::sqrt (sum / count);
}
} // namespace

TEST (SincKernels, KernelChoiceFollowsReadRate)
{
    struct Case
    {
        double rate;
        int kernel;
    };
    const Case cases[] = {
        { 0.25, 0 }, { 1.0, 0 }, { 1.02, 0 }, { 1.0204, 0 }, { 1.25, 1 }, { 1.5, 2 },
        { 2.0, 3 },  { 2.5, 4 }, { 3.0, 5 },  { 4.0, 6 },    { 16.0, 6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::kernelIndexForRate (c.rate), c.kernel) << "rate " << c.rate;
}

TEST (SincKernels, TablesHaveUnitDcGainAndTheKaiserConstant)
{
    EXPECT_NEAR (tier::besselI0 (9.0), 1093.5883545113745, 1e-9);

    const auto& set = tier::sharedReadFilters();
    const int taps[] = { 32, 40, 48, 64, 80, 96, 128 };
    for (int k = 0; k < tier::SincKernelSet::count; ++k)
    {
        const auto& kernel = set.kernels[(size_t) k];
        ASSERT_EQ (kernel.taps, taps[k]);
        ASSERT_EQ (kernel.table.size(), (size_t) (257 * taps[k]));
        for (int p = 0; p <= 256; p += 17)
        {
            double sum = 0.0;
            for (int j = 0; j < kernel.taps; ++j)
                sum += kernel.phase (p)[j];
            EXPECT_NEAR (sum, 1.0, 1e-5) << "kernel " << k << " phase " << p;
        }
    }
}

TEST (SampleReader, IntegerPositionAtRateOneReturnsTheSampleItself)
{
    std::vector<float> l (300), r (300);
    for (int i = 0; i < 300; ++i)
    {
        l[(size_t) i] = std::sin (0.37f * i) * 0.8f + 0.1f * (float) ((i * 7919) % 13);
        r[(size_t) i] = -0.5f * l[(size_t) i] + 0.01f * i;
    }
    const auto s = makeSample (l, r);
    const auto& k = tier::sharedReadFilters();
    for (int i : { 0, 1, 15, 16, 150, 283, 298, 299 })
    {
        float a, b;
        tier::readInterpolated (k, *s, a, b, (double) i, 1.0);
        EXPECT_FLOAT_EQ (a, l[(size_t) i]) << i;
        EXPECT_FLOAT_EQ (b, r[(size_t) i]) << i;
    }
}

TEST (SampleReader, FractionalReadOfASlowSineLandsOnTheSine)
{
    const double f = 0.01; // cycles per frame, far below every cutoff
    const auto s = makeSample (sine (2000, f), sine (2000, f, 1.0));
    const auto& k = tier::sharedReadFilters();
    for (double pos : { 500.5, 777.25, 1000.125, 1234.9 })
    {
        float a, b;
        tier::readInterpolated (k, *s, a, b, pos, 1.0);
        EXPECT_NEAR (a, std::sin (2.0 * pi * f * pos), 2e-4) << pos;
        EXPECT_NEAR (b, std::sin (2.0 * pi * f * pos + 1.0), 2e-4) << pos;
    }
}

TEST (SampleReader, NeighboursOutsideTheSampleReadAsSilence)
{
    // The same audio padded with 200 frames of silence on both sides, read away from its ends,
    // must give what the unpadded sample gives near its ends.
    const auto body = sine (400, 0.031);
    std::vector<float> padded (800, 0.0f);
    std::copy (body.begin(), body.end(), padded.begin() + 200);
    const auto s = makeSample (body, body);
    const auto p = makeSample (padded, padded);
    const auto& k = tier::sharedReadFilters();
    for (double rate : { 1.0, 1.5, 3.0 })
        for (double pos : { -10.5, -0.25, 0.0, 3.7, 396.3, 399.0, 405.5 })
        {
            float a, b, c, d;
            tier::readInterpolated (k, *s, a, b, pos, rate);
            tier::readInterpolated (k, *p, c, d, pos + 200.0, rate);
            EXPECT_NEAR (a, c, 1e-6) << pos << " at rate " << rate;
        }

    float a = 1.0f, b = 1.0f;
    tier::readInterpolated (k, *s, a, b, -500.0, 1.0);
    EXPECT_EQ (a, 0.0f);
    tier::readInterpolated (k, *s, a, b, std::nan (""), 1.0);
    EXPECT_EQ (a, 0.0f);
}

TEST (SampleReader, FastReadsSuppressWhatWouldAlias)
{
    // Reading faster moves every frequency up by the rate; what ends above the output's Nyquist
    // must be removed by the narrower kernel, while what stays below passes.
    struct Case
    {
        double rate;
        double cyclesPerFrame; // of the source; 0.5 is its Nyquist
        bool passes;
    };
    const Case cases[] = {
        { 1.0, 0.15, true }, { 1.5, 0.12, true },  { 1.5, 0.42, false }, { 2.0, 0.10, true }, { 2.0, 0.35, false },
        { 3.0, 0.06, true }, { 3.0, 0.25, false }, { 4.0, 0.04, true },  { 4.0, 0.2, false },
    };
    for (const auto& c : cases)
    {
        const auto s = makeSample (sine (40000, c.cyclesPerFrame), sine (40000, c.cyclesPerFrame));
        const double rms = readRms (*s, c.rate, 1000.0, 3000);
        if (c.passes)
            EXPECT_NEAR (rms, std::sqrt (0.5), 0.03) << "rate " << c.rate << " f " << c.cyclesPerFrame;
        else
            EXPECT_LT (rms, 0.01) << "rate " << c.rate << " f " << c.cyclesPerFrame; // below -37 dB
    }
}
