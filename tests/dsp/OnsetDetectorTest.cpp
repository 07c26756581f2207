#include "dsp/LiveAnalysisSignals.h"
#include "dsp/OnsetDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace tiertest::signals;

struct Report
{
    std::int64_t detectedAt;
    std::int64_t onset;
    float strength;
};

std::vector<Report> detectAll (const std::vector<float>& signal, double rate, float sensitivity, bool forGuide = false)
{
    auto detector = std::make_unique<tier::OnsetDetector>();
    if (forGuide)
        tier::prepareGuideOnsetDetector (*detector, rate);
    else
        tier::prepareOnsetDetector (*detector, rate);
    std::vector<Report> reports;
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        std::int64_t onset = -12345;
        float strength = -1.0f;
        if (tier::detectOnset (*detector, n, onset, strength, signal[static_cast<size_t> (n)], sensitivity))
            reports.push_back ({ n, onset, strength });
        else
            EXPECT_TRUE (onset == -12345 && strength == -1.0f) << "outputs written without a report at " << n;
    }
    return reports;
}

TEST (OnsetDetector, PreparesCoefficientsAndClearsState)
{
    tier::OnsetDetector d;
    d.envelope = 0.5f;
    d.shortPeak = d.longPeak = 0.7f;
    d.envelopeRing[17] = 0.3f;
    d.lastOnset = 99;
    tier::prepareOnsetDetector (d, 44100.0);

    EXPECT_EQ (d.sampleRate, 44100.0);
    EXPECT_FLOAT_EQ (d.highPassCoef, static_cast<float> (std::exp (-twoPi * 80.0 / 44100.0)));
    EXPECT_FLOAT_EQ (d.attackCoef, static_cast<float> (std::exp (-1.0 / 22.05)));
    EXPECT_FLOAT_EQ (d.releaseCoef, static_cast<float> (std::exp (-1.0 / 661.5)));
    EXPECT_EQ (d.lookback, 352);   // 8 ms
    EXPECT_EQ (d.refractory, 1984); // 45 ms
    EXPECT_EQ (d.envelope, 0.0f);
    EXPECT_EQ (d.shortPeak, 0.0f);
    EXPECT_EQ (d.longPeak, 0.0f);
    EXPECT_EQ (d.envelopeRing[17], 0.0f);
    EXPECT_EQ (d.lastOnset, -1000000000);

    tier::prepareOnsetDetector (d, 192000.0);
    EXPECT_EQ (d.lookback, 1000) << "the look-back never outgrows the envelope ring";
}

// Two clicks are two hits only when the second comes after the 45 ms refractory time.
TEST (OnsetDetector, SeparatesClicksByRefractoryTime)
{
    struct Case
    {
        double gapMs;
        size_t hits;
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const Case c : { Case { 30.0, 1 }, Case { 35.0, 1 }, Case { 50.0, 2 }, Case { 60.0, 2 }, Case { 250.0, 2 } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, clicks " << c.gapMs << " ms apart");
            auto signal = silence (0.6, rate);
            const auto first = static_cast<std::int64_t> (0.1 * rate);
            const auto second = first + static_cast<std::int64_t> (c.gapMs * 0.001 * rate);
            addClick (signal, rate, first, 0.8f, 3.0, 7u);
            addClick (signal, rate, second, 0.8f, 3.0, 11u);

            const auto reports = detectAll (signal, rate, 0.6f);
            ASSERT_EQ (reports.size(), c.hits);

            // The onset is placed back at the start of the rise: within half a millisecond of the
            // click, never before the look-back and never after the detection.
            const std::int64_t starts[] = { first, second };
            const auto tolerance = static_cast<std::int64_t> (0.0005 * rate);
            const auto lookback = std::min<std::int64_t> (static_cast<std::int64_t> (0.008 * rate), 1000);
            for (size_t k = 0; k < reports.size(); ++k)
            {
                EXPECT_NEAR (static_cast<double> (reports[k].onset), static_cast<double> (starts[k]),
                             static_cast<double> (tolerance));
                EXPECT_LE (reports[k].onset, reports[k].detectedAt);
                EXPECT_GE (reports[k].onset, reports[k].detectedAt - lookback);
            }
        }
    }
}

// The strength is the envelope at detection against its 2.5 s peak: 1 for the first hit after
// silence, floored at 0.1 for a soft hit just after a loud one, and below 1 for a repeat of the
// first hit only because the long peak still remembers it.
TEST (OnsetDetector, StrengthIsRelativeToTheLongPeak)
{
    const double rate = 48000.0;
    auto signal = silence (6.5, rate);
    addClick (signal, rate, 4800, 0.9f, 3.0, 3u);
    addClick (signal, rate, 4800 + 9600, 0.3f, 3.0, 3u);   // 0.2 s later, 10 dB quieter
    addClick (signal, rate, 4800 + 288000, 0.9f, 3.0, 3u); // the first click again, 6 s later

    const auto reports = detectAll (signal, rate, 0.6f);
    ASSERT_EQ (reports.size(), 3u);
    EXPECT_EQ (reports[0].strength, 1.0f);
    EXPECT_EQ (reports[1].strength, 0.1f) << "floored";
    EXPECT_GT (reports[2].strength, 0.2f);
    EXPECT_LT (reports[2].strength, 0.9f);
}

// A hit's strength read once its first 14 ms have passed follows its level: the peak of its envelope
// against the long peak of what came before. The same click at 0, 0, -6, -12 and 0 dB, half a second
// apart, reads 1, 1 and then the level over what the long peak kept of the loud clicks (it decays over
// 2.5 s). The strength at the report, early in the attack, is the same for all but the first.
TEST (OnsetDetector, AHitsStrengthIsItsPeakAgainstWhatCameBefore)
{
    const double rate = 48000.0;
    const std::int64_t apart = 24000;
    const float levels[] = { 0.9f, 0.9f, 0.45f, 0.225f, 0.9f };
    auto signal = silence (3.0, rate);
    for (std::int64_t k = 0; k < 5; ++k)
        addClick (signal, rate, 4800 + k * apart, levels[k], 3.0, 3u);

    auto detector = std::make_unique<tier::OnsetDetector>();
    tier::prepareOnsetDetector (*detector, rate);
    std::vector<float> atReport, strengths;
    bool due = false;
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (tier::detectOnset (*detector, n, onset, strength, signal[static_cast<size_t> (n)], 0.6f))
        {
            atReport.push_back (strength);
            due = true;
            EXPECT_EQ (detector->hitPeakEnd, std::max<std::int64_t> (onset + 672, n));
        }
        if (due && n >= detector->hitPeakEnd)
        {
            strengths.push_back (tier::hitStrength (*detector));
            due = false;
        }
    }
    ASSERT_EQ (strengths.size(), 5u);

    const double keep = std::exp (-0.5 / 2.5); // what the long peak keeps of a hit half a second on
    const double expected[] = { 1.0, 1.0, 0.5 / keep, 0.25 / (keep * keep), 1.0 };
    for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR (strengths[k], expected[k], 0.02) << "hit " << k;
    EXPECT_EQ (atReport[2], atReport[3]) << "the report's own strength cannot tell -6 from -12 dB";
}

// Sensitivity moves the absolute floor from -18 dBFS (0) to -50 dBFS (1); values outside 0..1 are clamped.
TEST (OnsetDetector, SensitivitySetsTheFloor)
{
    const double rate = 48000.0;
    auto signal = silence (1.2, rate);
    addClick (signal, rate, 4800, 0.9f, 3.0, 1u);               // loud
    addClick (signal, rate, 4800 + 24000, 0.09f, 3.0, 2u);      // about -26 dB peak envelope region
    addClick (signal, rate, 4800 + 2 * 24000, 0.012f, 3.0, 3u); // about -44 dB

    struct Case
    {
        float sensitivity;
        size_t hits;
    };
    for (const Case c : { Case { 0.0f, 1 }, Case { -3.0f, 1 }, Case { 0.6f, 2 }, Case { 1.0f, 3 }, Case { 7.5f, 3 } })
    {
        SCOPED_TRACE (testing::Message() << "sensitivity " << c.sensitivity);
        EXPECT_EQ (detectAll (signal, rate, c.sensitivity).size(), c.hits);
    }

    const auto atOne = detectAll (signal, rate, 1.0f);
    const auto aboveOne = detectAll (signal, rate, 7.5f);
    ASSERT_EQ (atOne.size(), aboveOne.size());
    for (size_t k = 0; k < atOne.size(); ++k)
        EXPECT_TRUE (atOne[k].onset == aboveOne[k].onset && atOne[k].strength == aboveOne[k].strength);
}

// A steady tone or a slow swell is not a hit, however loud: the envelope must rise within 8 ms.
TEST (OnsetDetector, IgnoresSteadyAndSlowlyRisingSignals)
{
    const double rate = 48000.0;
    auto signal = silence (1.5, rate);
    const auto toneStart = static_cast<std::int64_t> (0.1 * rate);
    for (auto i = toneStart; i < static_cast<std::int64_t> (signal.size()); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double level = 0.3 + 0.5 * std::min (1.0, std::max (0.0, (t - 0.6) / 0.5)); // swell 0.3 -> 0.8
        signal[static_cast<size_t> (i)] = static_cast<float> (level * std::sin (twoPi * 440.0 * (t - 0.1)));
    }
    const auto reports = detectAll (signal, rate, 1.0f);
    ASSERT_EQ (reports.size(), 1u) << "only the tone's start is a hit";
    EXPECT_NEAR (static_cast<double> (reports[0].onset), static_cast<double> (toneStart), 0.0005 * rate);
}

// A deep kick's ring, two close modes beating as they fade over 0.4 s, is one hit for the guide's
// detector, however its beat falls; a stroke struck into that ring is still heard. The plain
// detector hears several hits in some of these rings (the fixture shows the fault it mends).
TEST (OnsetDetector, AGuideHearsADeepKicksBeatingRingAsOneHit)
{
    const double rate = 48000.0;
    const struct
    {
        double hz, beatHz;
    } rings[] = { { 40.0, 4.0 }, { 40.0, 6.0 },  { 40.0, 10.0 }, { 40.0, 15.0 }, { 55.0, 6.0 },
                  { 70.0, 6.0 }, { 70.0, 15.0 }, { 90.0, 4.0 },  { 90.0, 10.0 } };
    int plainExtra = 0;
    for (const auto& ring : rings)
    {
        SCOPED_TRACE (testing::Message() << ring.hz << " Hz beating at " << ring.beatHz << " Hz");
        auto signal = silence (1.0, rate);
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            signal[i] = static_cast<float> (
                0.5 * std::exp (-t / 0.4)
                * (std::sin (twoPi * ring.hz * t) + std::sin (twoPi * (ring.hz + ring.beatHz) * t)));
        }
        const auto alone = detectAll (signal, rate, 0.6f, true);
        ASSERT_EQ (alone.size(), 1u);
        EXPECT_LT (alone[0].onset, static_cast<std::int64_t> (0.002 * rate));
        plainExtra += static_cast<int> (detectAll (signal, rate, 0.6f).size()) - 1;

        // A stroke half a second into the ring, a 2 kHz burst fading over 4 ms.
        const auto strokeAt = static_cast<size_t> (0.5 * rate);
        for (size_t i = strokeAt; i < strokeAt + static_cast<size_t> (0.02 * rate); ++i)
        {
            const double t = static_cast<double> (i - strokeAt) / rate;
            signal[i] += static_cast<float> (0.6 * std::exp (-t / 0.004) * std::sin (twoPi * 2000.0 * t));
        }
        const auto withStroke = detectAll (signal, rate, 0.6f, true);
        ASSERT_EQ (withStroke.size(), 2u);
        EXPECT_NEAR (static_cast<double> (withStroke[1].onset), static_cast<double> (strokeAt), 0.002 * rate);
    }
    EXPECT_GE (plainExtra, 10);
}

// A hat struck into a deep kick's ring (the kick sweeping down to 50 Hz and fading over 0.18 s, as a
// drum machine's does) hides under the ring in the plain envelope, high-passed only at 80 Hz; the
// guide's detector, which also hears the rise above 120 Hz, reports it where it begins.
TEST (OnsetDetector, AGuideHearsAHatInADeepKicksRing)
{
    const double rate = 48000.0;
    const struct
    {
        double level, at; // the hat's level and start, s after the kick
    } hats[] = { { 0.12, 0.3 }, { 0.18, 0.25 }, { 0.25, 0.2 } };
    for (const auto& hat : hats)
    {
        SCOPED_TRACE (testing::Message() << "hat at " << hat.at << " s, level " << hat.level);
        auto signal = silence (0.6, rate);
        double phase = 0.0;
        std::uint32_t state = 99u;
        float last = 0.0f;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            phase += twoPi * (50.0 + 70.0 * std::exp (-t / 0.04)) / rate;
            double v = 0.85 * std::sin (phase) * std::exp (-t / 0.18);
            if (t >= hat.at)
            {
                state = state * 1664525u + 1013904223u;
                const float n = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
                v += hat.level * (n - last) * std::exp (-(t - hat.at) / 0.015);
                last = n;
            }
            signal[i] = static_cast<float> (v);
        }
        const auto hatAt = static_cast<std::int64_t> (hat.at * rate);
        const auto heard = detectAll (signal, rate, 0.6f, true);
        ASSERT_EQ (heard.size(), 2u);
        EXPECT_NEAR (static_cast<double> (heard[1].onset), static_cast<double> (hatAt), 0.001 * rate);
        EXPECT_EQ (detectAll (signal, rate, 0.6f).size(), 1u) << "the plain detector hears only the kick";
    }
}

} // namespace
