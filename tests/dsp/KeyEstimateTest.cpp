#include "dsp/KeyEstimate.h"
#include "dsp/LiveAnalysisSignals.h"
#include "dsp/PitchTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
// Krumhansl-Kessler probe-tone ratings, from the tonic upwards.
constexpr float majorProfile[12] = { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
constexpr float minorProfile[12] = { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

TEST (KeyEstimate, EmptyHistogramHasNoKey)
{
    const float empty[12] = {};
    float score = 5.0f;
    EXPECT_EQ (tier::estimateKey (empty, &score), -1);
    EXPECT_EQ (score, 0.0f);
    EXPECT_EQ (tier::estimateKey (empty, nullptr), -1);

    float almost[12] = {};
    almost[3] = 0.0000009f;
    EXPECT_EQ (tier::estimateKey (almost, &score), -1) << "a sum below 1e-6 counts as empty";
}

// A histogram shaped like a key's own profile correlates perfectly with that key.
TEST (KeyEstimate, EveryKeyRecognisesItsOwnProfile)
{
    for (int key = 0; key < 24; ++key)
    {
        const int tonic = key % 12;
        const float* profile = key < 12 ? majorProfile : minorProfile;
        float chroma[12];
        for (int j = 0; j < 12; ++j)
            chroma[(tonic + j) % 12] = 0.01f * profile[j];
        float score = 0.0f;
        EXPECT_EQ (tier::estimateKey (chroma, &score), key);
        EXPECT_NEAR (score, 1.0f, 1e-4f) << key;
    }
}

// Degenerate histograms: a single pitch class picks the major key on it (correlation 0.68447, the
// major profile's tonic standing out most); a flat one correlates with nothing, and the tie goes
// to the lowest key number.
TEST (KeyEstimate, SingleBinAndFlatHistograms)
{
    for (int pc = 0; pc < 12; ++pc)
    {
        float chroma[12] = {};
        chroma[pc] = 2.0f;
        float score = 0.0f;
        EXPECT_EQ (tier::estimateKey (chroma, &score), pc);
        EXPECT_NEAR (score, 0.684473f, 1e-4f);
    }

    float flat[12];
    std::fill (std::begin (flat), std::end (flat), 0.5f);
    float score = 1.0f;
    EXPECT_EQ (tier::estimateKey (flat, &score), 0);
    EXPECT_EQ (score, 0.0f);
}

// Played notes through the pitch tracker: arpeggios of A minor and C major.
TEST (KeyEstimate, KeyOfRepeatedNotesHeardByThePitchTracker)
{
    using namespace tiertest::signals;
    struct Case
    {
        std::vector<double> notes; // MIDI notes, played in turn, 0.25 s each, four times over
        int key;
    };
    for (const Case& c : { Case { { 69.0, 72.0, 76.0 }, 21 }, Case { { 60.0, 64.0, 67.0 }, 0 },
                           Case { { 62.0, 65.0, 69.0 }, 14 }, Case { { 67.0, 71.0, 74.0 }, 7 } })
    {
        SCOPED_TRACE (c.key);
        const double rate = 48000.0;
        auto signal = silence (0.25 * 4.0 * static_cast<double> (c.notes.size()), rate);
        for (size_t k = 0; k < 4 * c.notes.size(); ++k)
            addSine (signal, rate, static_cast<std::int64_t> (0.25 * rate * static_cast<double> (k)), 0.25,
                     440.0 * std::pow (2.0, (c.notes[k % c.notes.size()] - 69.0) / 12.0), 0.4f);

        auto tracker = std::make_unique<tier::PitchTracker>();
        tier::preparePitchTracker (*tracker, rate);
        for (size_t i = 0; i < signal.size(); ++i)
            tier::pushPitchSample (*tracker, signal[i], static_cast<std::int64_t> (i));

        float score = 0.0f;
        EXPECT_EQ (tier::estimateKey (tracker->chroma, &score), c.key);
        EXPECT_GT (score, 0.6f);
    }
}
} // namespace
