/*
 * Feeds synthetic signals one sample at a time through an onset detector, a band meter and a pitch
 * tracker running side by side. Within a sample the meter and tracker come first, then the
 * detector, and a hit's band is read about 14 ms after its onset, from what the meter has gathered
 * by then. One test counts heap operations around that loop; the other puts non-finite samples
 * ahead of good ones and checks that the results and the running state recover.
 */
#include "dsp/BandMeter.h"
#include "dsp/KeyEstimate.h"
#include "dsp/LiveAnalysisSignals.h"
#include "dsp/OnsetDetector.h"
#include "dsp/PitchTracker.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace
{
using namespace tiertest::signals;

// Everything the audio thread calls per sample or per hit runs without touching the heap, through
// every path: onsets, band decisions, voiced and unvoiced pitch analyses, history gaps and the key.
TEST (LiveAnalysis, PerSampleCallsNeverAllocate)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto signal = silence (1.5, rate);
        // The tone sounds from 0.2 to 0.8 s, so the tracker meets both voiced and silent windows;
        // the clicks fall every 0.2 s from 0.1 to 1.1 s.
        addSine (signal, rate, static_cast<std::int64_t> (0.2 * rate), 0.6, 220.0, 0.4f);
        for (int k = 0; k < 6; ++k)
            addClick (signal, rate, static_cast<std::int64_t> ((0.1 + 0.2 * k) * rate), 0.8f);
        addToneBurst (signal, rate, static_cast<std::int64_t> (1.3 * rate), 60.0, 0.9f, 40.0);

        // Preparing may allocate (here it does not even do that: the records hold fixed arrays).
        auto detector = std::make_unique<tier::OnsetDetector>();
        auto meter = std::make_unique<tier::BandMeter>();
        auto tracker = std::make_unique<tier::PitchTracker>();
        tier::prepareOnsetDetector (*detector, rate);
        tier::prepareBandMeter (*meter, rate);
        tier::preparePitchTracker (*tracker, rate);

        // The key starts at -2 because estimateKey itself returns -1 for an empty histogram.
        int onsets = 0, lowHits = 0, key = -2;
        std::int64_t lastOnset = -1;
        const auto bandDelay = static_cast<std::int64_t> (0.014 * rate);
        float heardPitch = -1.0f;
        // Declared outside the counted block so that the expectations, which may allocate, run
        // after counting has ended.
        tiertest::AllocationCounts counts;
        {
            tiertest::ScopedAllocationCount scope;
            for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
            {
                const float x = signal[static_cast<size_t> (n)];
                tier::updateBands (*meter, x);
                tier::pushPitchSample (*tracker, x, n);
                std::int64_t onset = 0;
                float strength = 0.0f;
                if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f))
                {
                    ++onsets;
                    lastOnset = onset;
                }
                // The equality classifies a hit once. It cannot be missed: an onset is placed at
                // most 8 ms before its report, so the 14 ms point (617 samples at 44.1 kHz) is
                // still ahead.
                if (lastOnset >= 0 && n - lastOnset == bandDelay)
                    lowHits += tier::classifyBand (*meter, n - lastOnset) == 1 ? 1 : 0;
                // Negative positions read as -1 and leave the maximum alone. The 60 Hz burst lies
                // near note 34.5, so the 220 Hz tone (note 57) sets the result.
                heardPitch = std::max (heardPitch, tier::pitchAt (*tracker, n - 1000));
            }
            // At 96 kHz a hop is 9 * 128 = 1152 samples, making this 20000 hops, far beyond the
            // 4001 from which a gap is left unfilled.
            tier::analysePitchHop (*tracker, static_cast<std::int64_t> (signal.size()) + 5000 * 512 * 9); // a long gap
            float score = 0.0f;
            key = tier::estimateKey (tracker->chroma, &score);
            counts = scope.counts();
        }
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);

        // The paths above really ran.
        EXPECT_GE (onsets, 5);
        EXPECT_GE (lowHits, 1);
        EXPECT_NEAR (heardPitch, 57.0f, 0.2f);
        EXPECT_GE (key, 0);
    }
}
// A stretch of NaN or infinite samples (a broken plug-in before this one) leaves no lasting trace:
// the next hit is found and named, and the pitch comes back.
TEST (LiveAnalysis, RecoversFromNonFiniteInput)
{
    const double rate = 48000.0;
    auto signal = silence (1.2, rate);
    // 256 samples from 0.1 s, about 5 ms, which leaves almost 0.2 s of silence before the burst.
    for (int i = 0; i < 256; ++i)
        signal[static_cast<size_t> (4800 + i)] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                              : std::numeric_limits<float>::infinity();
    addToneBurst (signal, rate, static_cast<std::int64_t> (0.3 * rate), 60.0, 0.9f, 60.0);
    addSine (signal, rate, static_cast<std::int64_t> (0.6 * rate), 0.6, 440.0, 0.4f);

    auto detector = std::make_unique<tier::OnsetDetector>();
    auto meter = std::make_unique<tier::BandMeter>();
    auto tracker = std::make_unique<tier::PitchTracker>();
    tier::prepareOnsetDetector (*detector, rate);
    tier::prepareBandMeter (*meter, rate);
    tier::preparePitchTracker (*tracker, rate);

    std::vector<std::int64_t> onsets;
    int kickBand = -1;
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        const float x = signal[static_cast<size_t> (n)];
        tier::updateBands (*meter, x);
        tier::pushPitchSample (*tracker, x, n);
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f))
            onsets.push_back (onset);
        // Timed from the burst's known start, not the detected onset, so this check stands apart
        // from the detector's.
        if (n == static_cast<std::int64_t> (0.314 * rate))
            kickBand = tier::classifyBand (*meter, n - static_cast<std::int64_t> (0.3 * rate));
    }
    ASSERT_FALSE (onsets.empty());
    // Extra onsets are tolerated; one must lie within 1 ms (48 samples) of the burst.
    EXPECT_TRUE (std::any_of (onsets.begin(), onsets.end(),
                              [&] (std::int64_t o) { return std::abs (o - static_cast<std::int64_t> (0.3 * rate)) < 48; }));
    EXPECT_EQ (kickBand, 1);
    EXPECT_NEAR (tracker->pitch, 69.0f, 0.1f);
    // A NaN carried into a running value would survive later arithmetic, so the state is checked
    // directly.
    EXPECT_TRUE (std::isfinite (detector->envelope) && std::isfinite (meter->energy[tier::BandMeter::all]));
}
} // namespace
