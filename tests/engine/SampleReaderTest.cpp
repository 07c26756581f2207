#include "engine/SampleReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

TEST (SincKernels, KernelChoiceKeepsTheStopBandBelowBothNyquists)
{
    const auto& set = tier::sharedReadFilters();
    auto edge = [&] (int k) { return (double) set.kernels[(size_t) k].edge; };

    // The sample's own rate reads through the full-band kernel; every other rate through the
    // kernel with the widest pass band whose stop band begins at or below both Nyquist frequencies.
    EXPECT_EQ (tier::kernelIndexForRate (1.0), 0);
    for (double rate = 0.2; rate < 10.0; rate *= 1.0137)
    {
        if (rate == 1.0)
            continue;
        const int k = tier::kernelIndexForRate (rate);
        ASSERT_GE (k, 1) << "rate " << rate;
        const double limit = std::min (1.0, 1.0 / rate);
        if (rate <= 8.0)
        {
            EXPECT_LE (edge (k), limit * (1.0 + 1e-6)) << "rate " << rate;
        }
        if (k > 1)
        {
            EXPECT_GT (edge (k - 1), limit) << "rate " << rate; // no wider kernel would have done
        }
    }

    // A whole-semitone rate takes the edge on its own output Nyquist.
    struct Case
    {
        double semitones, edgeSemitones;
    };
    for (const auto& c : { Case { -12, 0 }, Case { -0.5, 0 }, Case { 0.3, 1 }, Case { 7, 7 }, Case { 12, 12 },
                           Case { 13, 14 }, Case { 24, 24 }, Case { 36, 36 }, Case { 48, 36 } })
        EXPECT_NEAR (edge (tier::kernelIndexForRate (std::pow (2.0, c.semitones / 12.0))),
                     std::pow (2.0, -c.edgeSemitones / 12.0), 1e-6)
            << c.semitones << " semitones";
}

TEST (SincKernels, TablesHaveUnitDcGainAndVectorFriendlyLengths)
{
    EXPECT_NEAR (tier::besselI0 (9.0), 1093.5883545113745, 1e-9);

    const auto& set = tier::sharedReadFilters();
    EXPECT_EQ (set.kernels[0].taps, 32);
    for (int k = 0; k < tier::SincKernelSet::count; ++k)
    {
        const auto& kernel = set.kernels[(size_t) k];
        ASSERT_EQ (kernel.taps % 16, 0) << "kernel " << k; // the dot products run 16 taps at a time
        ASSERT_GE (kernel.table.size(), kernel.tableOffset + (size_t) (257 * kernel.taps));
        ASSERT_GE (kernel.slope.size(), kernel.slopeOffset + (size_t) (256 * kernel.taps));
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (kernel.phase (0)) % 64, 0u) << "kernel " << k;
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (kernel.phaseSlope (0)) % 64, 0u) << "kernel " << k;
        if (k > 0)
        {
            EXPECT_GE (kernel.taps, set.kernels[(size_t) k - 1].taps); // narrower bands need longer kernels
        }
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

namespace
{
/** Level, in dB against the tone, of everything reading a full-scale sine of the source at `rate`
    adds besides the tone itself: images of it when reading slower, aliases when reading faster.
    The wanted tone (at cyclesPerFrame x rate, when that stays below the output's Nyquist) is
    fitted out under a Hann window; what remains is measured under the same window. */
double spuriousDb (double rate, double cyclesPerFrame)
{
    constexpr int outFrames = 8192;
    const int frames = (int) (outFrames * rate) + 400;
    const auto s = makeSample (sine (frames, cyclesPerFrame), sine (frames, cyclesPerFrame));
    const auto& k = tier::sharedReadFilters();
    std::vector<double> y ((size_t) outFrames), w ((size_t) outFrames);
    for (int i = 0; i < outFrames; ++i)
    {
        float l, r;
        tier::readInterpolated (k, *s, l, r, 200.0 + i * rate, rate);
        y[(size_t) i] = l;
        w[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / outFrames);
    }
    const double wanted = cyclesPerFrame * rate;
    if (wanted < 0.5)
    {
        double cc = 0.0, cs = 0.0, ss = 0.0, yc = 0.0, ys = 0.0;
        for (int i = 0; i < outFrames; ++i)
        {
            const double c = std::cos (2.0 * pi * wanted * i), sn = std::sin (2.0 * pi * wanted * i);
            const double wi = w[(size_t) i];
            cc += wi * c * c;
            cs += wi * c * sn;
            ss += wi * sn * sn;
            yc += wi * y[(size_t) i] * c;
            ys += wi * y[(size_t) i] * sn;
        }
        const double det = cc * ss - cs * cs;
        const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
        for (int i = 0; i < outFrames; ++i)
            y[(size_t) i] -= a * std::cos (2.0 * pi * wanted * i) + b * std::sin (2.0 * pi * wanted * i);
    }
    double power = 0.0, weight = 0.0;
    for (int i = 0; i < outFrames; ++i)
    {
        power += w[(size_t) i] * y[(size_t) i] * y[(size_t) i];
        weight += w[(size_t) i];
    }
    return 10.0 * std::log10 (power / weight / 0.5 + 1e-30);
}
} // namespace

TEST (SampleReader, ImagesAndAliasesStaySixtyDecibelsDown)
{
    // Pitching down mirrors what lies near the source's Nyquist (22-23.5 kHz at 48 kHz comes back at
    // 12-13 kHz an octave down); pitching up folds what lies above the output's. Tones near the
    // source's top and just above the output's Nyquist are the worst cases of each.
    const double ratios[]
        = { 0.25, 0.5, 0.6, 0.75, 0.97, 0.999, 1.001, 1.03, 1.25, std::pow (2.0, 7.0 / 12.0), 1.7, 2.0, 3.0, 4.0, 6.0 };
    for (const double rate : ratios)
    {
        std::vector<double> tones { 0.1, 0.3, 0.458, 0.479, 0.49 };
        for (const double beyond : { 1.02, 1.2 })
            if (beyond * 0.5 / rate < 0.5)
                tones.push_back (beyond * 0.5 / rate);
        for (const double f : tones)
            EXPECT_LT (spuriousDb (rate, f), -60.0)
                << "rate " << rate << ", tone at " << f * 48000.0 << " Hz of 48 kHz";
    }
}
