#include "dsp/BandMeter.h"
#include "dsp/LiveAnalysisSignals.h"
#include "dsp/OnsetDetector.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace tiertest::signals;

/** Noise concentrated around centreHz: low-passed white noise shifted up by a carrier. */
void addBandNoiseBurst (std::vector<float>& out, double rate, std::int64_t start, double centreHz, float amplitude,
                        double decayMs)
{
    Noise noise { 99u };
    float lowPassed = 0.0f;
    const float coef = static_cast<float> (1.0 - std::exp (-twoPi * 1000.0 / rate));
    const auto length = static_cast<std::int64_t> (decayMs * 8.0 * 0.001 * rate);
    for (std::int64_t i = 0; i < length && start + i < static_cast<std::int64_t> (out.size()); ++i)
    {
        lowPassed += (noise.next() - lowPassed) * coef;
        const double t = static_cast<double> (i);
        out[static_cast<size_t> (start + i)] += amplitude * 4.0f * lowPassed
                                                * static_cast<float> (std::sin (twoPi * centreHz * t / rate)
                                                                      * std::exp (-t / (decayMs * 0.001 * rate)));
    }
}

/** Runs a guide through an onset detector and a band meter and decides the band of every onset
    14 ms after it, as live hit detection does. */
std::vector<int> bandsOfHits (const std::vector<float>& signal, double rate)
{
    auto detector = std::make_unique<tier::OnsetDetector>();
    auto meter = std::make_unique<tier::BandMeter>();
    tier::prepareOnsetDetector (*detector, rate);
    tier::prepareBandMeter (*meter, rate);
    const auto bandDelay = static_cast<std::int64_t> (0.014 * rate);

    std::vector<int> bands;
    std::vector<std::int64_t> pending;
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        const float x = signal[static_cast<size_t> (n)];
        tier::updateBands (*meter, x);
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f))
            pending.push_back (onset);
        if (! pending.empty() && pending.front() + bandDelay <= n)
        {
            bands.push_back (tier::classifyBand (*meter, n - pending.front()));
            pending.erase (pending.begin());
        }
    }
    return bands;
}

TEST (BandMeter, PreparesForTheRate)
{
    tier::BandMeter m;
    tier::prepareBandMeter (m, 44100.0);
    EXPECT_EQ (m.interval, 88);
    EXPECT_EQ (m.span, 176);
    EXPECT_FLOAT_EQ (m.coef180, static_cast<float> (1.0 - std::exp (-twoPi * 180.0 / 44100.0)));
    EXPECT_DOUBLE_EQ (m.smooth, std::exp (-1.0 / 441.0));

    tier::prepareBandMeter (m, 4000.0);
    EXPECT_EQ (m.interval, 8) << "an interval below 9 samples becomes 8";
}

// Kick, snare and hat sounds, alone and following each other, each named by the band that rose.
TEST (BandMeter, NamesTheBandThatRose)
{
    struct Hit
    {
        const char* name;
        std::function<void (std::vector<float>&, double, std::int64_t)> add;
        int band;
    };
    const Hit kick { "60 Hz burst", [] (auto& s, double r, std::int64_t t) { addToneBurst (s, r, t, 60.0, 0.9f, 80.0); }, 1 };
    const Hit snare { "1 kHz burst", [] (auto& s, double r, std::int64_t t) { addToneBurst (s, r, t, 1000.0, 0.7f, 40.0); }, 2 };
    const Hit hat { "10 kHz noise burst",
                    [] (auto& s, double r, std::int64_t t) { addBandNoiseBurst (s, r, t, 10000.0, 0.6f, 15.0); }, 3 };

    const std::vector<std::vector<const Hit*>> sequences = {
        { &kick }, { &snare }, { &hat },
        { &kick, &hat, &snare, &hat, &kick },
        { &hat, &kick, &hat, &hat, &snare },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& sequence : sequences)
        {
            auto signal = silence (0.1 + 0.15 * static_cast<double> (sequence.size()) + 0.3, rate);
            std::string names;
            for (size_t k = 0; k < sequence.size(); ++k)
            {
                sequence[k]->add (signal, rate, static_cast<std::int64_t> ((0.1 + 0.15 * static_cast<double> (k)) * rate));
                names += std::string (sequence[k]->name) + ", ";
            }
            SCOPED_TRACE (testing::Message() << rate << " Hz: " << names);
            const auto bands = bandsOfHits (signal, rate);
            ASSERT_EQ (bands.size(), sequence.size());
            for (size_t k = 0; k < sequence.size(); ++k)
                EXPECT_EQ (bands[k], sequence[k]->band) << "hit " << k;
        }
    }
}

TEST (BandMeter, WithoutARiseItSaysMid)
{
    auto meter = std::make_unique<tier::BandMeter>();
    tier::prepareBandMeter (*meter, 48000.0);
    EXPECT_EQ (tier::classifyBand (*meter, 0), 2) << "silence";

    // A hit that has ended: energy left in every band, all of it falling.
    std::vector<float> tail = silence (0.15, 48000.0);
    addClick (tail, 48000.0, 0, 0.9f, 5.0);
    for (const float x : tail)
        tier::updateBands (*meter, x);
    EXPECT_GT (meter->lowEnergy + meter->midEnergy + meter->highEnergy, 1e-6);
    EXPECT_EQ (tier::classifyBand (*meter, 0), 2);

    // Look-backs beyond the ring, or negative ones, stay inside it.
    for (const std::int64_t d : { std::int64_t { -500 }, std::int64_t { 100000 }, std::int64_t { INT64_MAX } })
        EXPECT_EQ (tier::classifyBand (*meter, d), 2) << d;
}
} // namespace
