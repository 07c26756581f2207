#include "dsp/PitchTracker.h"
#include "dsp/LiveAnalysisSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
using namespace tiertest::signals;

double midiNote (double hz)
{
    return 12.0 * std::log2 (hz / 440.0) + 69.0;
}

std::unique_ptr<tier::PitchTracker> preparedTracker (double rate)
{
    auto tracker = std::make_unique<tier::PitchTracker>();
    tier::preparePitchTracker (*tracker, rate);
    return tracker;
}

/** Feeds the signal from position start on; returns the pitch after every analysis. */
std::vector<float> feed (tier::PitchTracker& tracker, const std::vector<float>& signal, std::int64_t start = 0)
{
    std::vector<float> analyses;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        tier::pushPitchSample (tracker, signal[i], start + static_cast<std::int64_t> (i));
        if (tracker.hopCount == 0 && tracker.decimCount == 0)
            analyses.push_back (tracker.pitch);
    }
    return analyses;
}

TEST (PitchTracker, PreparesDecimationAndLagsForTheRate)
{
    struct Case
    {
        double rate;
        int decimation, maxLag, minLag;
    };
    for (const Case c : { Case { 48000.0, 4, 266, 9 }, Case { 44100.0, 4, 245, 8 }, Case { 96000.0, 9, 237, 8 },
                          Case { 192000.0, 17, 250, 8 }, Case { 22050.0, 2, 245, 8 }, Case { 8000.0, 1, 177, 6 },
                          Case { 2000.0, 1, 44, 2 } })
    {
        SCOPED_TRACE (c.rate);
        auto t = std::make_unique<tier::PitchTracker>();
        t->pitch = 60.0f;
        t->historyPos = 7;
        t->chroma[3] = 1.0f;
        tier::preparePitchTracker (*t, c.rate);
        EXPECT_EQ (t->decimation, c.decimation);
        EXPECT_DOUBLE_EQ (t->decRate, c.rate / c.decimation);
        EXPECT_EQ (t->maxLag, c.maxLag);
        EXPECT_EQ (t->minLag, c.minLag);
        EXPECT_EQ (t->window, 512);
        EXPECT_EQ (t->hop, 128);
        EXPECT_EQ (t->pitch, -1.0f);
        EXPECT_EQ (t->confidence, 0.0f);
        EXPECT_EQ (t->historyPos, -1);
        EXPECT_EQ (t->chroma[3], 0.0f);
        EXPECT_EQ (t->history[100], -1.0f);
        EXPECT_EQ (tier::pitchAt (*t, 1000), -1.0f);
    }
}

// Steady sines read as their MIDI note within 10 cents, at the rates a host uses.
TEST (PitchTracker, ReadsTheNoteOfASine)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double hz : { 440.0, 82.41, 110.0, 261.63, 880.0, 1000.0 })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz at " << rate);
            auto t = preparedTracker (rate);
            auto signal = silence (0.5, rate);
            addSine (signal, rate, 0, 0.5, hz, 0.5f);
            feed (*t, signal);
            EXPECT_NEAR (t->pitch, midiNote (hz), 0.1);
            EXPECT_GT (t->confidence, 0.9f);
            EXPECT_NEAR (tier::pitchAt (*t, static_cast<std::int64_t> (0.3 * rate)), midiNote (hz), 0.1);
        }
    }
}

// The window's level gates the analysis: an RMS of 0.004 or less is unvoiced.
TEST (PitchTracker, QuietSignalsAreUnvoiced)
{
    struct Case
    {
        float amplitude; // sine RMS = amplitude / sqrt(2)
        bool voiced;
    };
    for (const Case c : { Case { 0.0f, false }, Case { 0.0055f, false }, Case { 0.0065f, true }, Case { 0.9f, true } })
    {
        SCOPED_TRACE (c.amplitude);
        auto t = preparedTracker (48000.0);
        auto signal = silence (0.3, 48000.0);
        addSine (signal, 48000.0, 0, 0.3, 440.0, c.amplitude);
        feed (*t, signal);
        if (c.voiced)
        {
            EXPECT_NEAR (t->pitch, 69.0, 0.1);
        }
        else
        {
            EXPECT_TRUE (t->pitch == -1.0f && t->confidence == 0.0f && t->medianCount == 0);
        }
    }
}

// History: each input position reads the pitch of the analysis centred on it; positions after the
// newest analysis read the newest pitch, negative ones none.
TEST (PitchTracker, HistoryAnswersForPastPositions)
{
    const double rate = 48000.0;
    auto t = preparedTracker (rate);
    EXPECT_EQ (tier::pitchAt (*t, 0), -1.0f) << "nothing analysed yet";

    auto signal = silence (1.3, rate);
    addSine (signal, rate, static_cast<std::int64_t> (0.3 * rate), 0.5, 440.0, 0.5f);
    addSine (signal, rate, static_cast<std::int64_t> (0.8 * rate), 0.5, 659.26, 0.5f);
    feed (*t, signal);

    struct Case
    {
        double seconds;
        double note; // -1: none
    };
    for (const Case c : { Case { 0.15, -1.0 }, Case { 0.55, 69.0 }, Case { 1.05, 76.0 }, Case { 60.0, 76.0 } })
    {
        const float p = tier::pitchAt (*t, static_cast<std::int64_t> (c.seconds * rate));
        if (c.note < 0.0)
        {
            EXPECT_EQ (p, -1.0f) << c.seconds;
        }
        else
        {
            EXPECT_NEAR (p, c.note, 0.1) << c.seconds;
        }
    }
    EXPECT_EQ (tier::pitchAt (*t, -1), -1.0f);
}

// After an unvoiced hop the median starts again: the first voiced hop reports its own note, not
// the notes held before the gap.
TEST (PitchTracker, UnvoicedHopRestartsTheMedian)
{
    const double rate = 48000.0;
    auto t = preparedTracker (rate);
    auto signal = silence (0.9, rate);
    addSine (signal, rate, 0, 0.4, 440.0, 0.5f); // A4
    addSine (signal, rate, static_cast<std::int64_t> (0.5 * rate), 0.4, 659.26, 0.5f); // E5 after 100 ms of silence
    const auto analyses = feed (*t, signal);

    size_t k = 0;
    while (k < analyses.size() && analyses[k] < 0.0f)
        ++k;
    while (k < analyses.size() && analyses[k] >= 0.0f)
        ++k; // the A4 run
    while (k < analyses.size() && analyses[k] < 0.0f)
        ++k; // the gap
    ASSERT_LT (k, analyses.size());
    EXPECT_NEAR (analyses[k], 76.0, 0.5) << "first voiced analysis after the gap";
}

// Without a clear dip below 0.15 the deepest one is taken when it is below 0.35: a noisy tone
// still reads its note, but with a confidence too low to count towards the key.
TEST (PitchTracker, NoisyToneUsesTheDeepestDip)
{
    auto t = preparedTracker (48000.0);
    auto signal = silence (0.5, 48000.0);
    addSine (signal, 48000.0, 0, 0.5, 440.0, 0.5f);
    Noise noise;
    for (auto& x : signal)
        x += 0.8f * noise.next();
    feed (*t, signal);
    EXPECT_NEAR (t->pitch, 69.0, 0.3);
    EXPECT_GT (t->confidence, 0.65f);
    EXPECT_LT (t->confidence, 0.85f);
    for (const float bin : t->chroma)
        EXPECT_EQ (bin, 0.0f);
}

// Confident analyses add the window's RMS level to the note's pitch class; the owner empties the
// histogram whenever it takes it over.
TEST (PitchTracker, ChromaCollectsTheLevelOfConfidentNotes)
{
    const double rate = 48000.0;
    auto t = preparedTracker (rate);
    auto signal = silence (0.6, rate);
    addSine (signal, rate, 0, 0.6, 440.0, 0.5f);

    // The first 0.1 s fills the analysis window; what it added is taken away.
    const auto split = static_cast<std::int64_t> (0.1 * rate);
    feed (*t, std::vector<float> (signal.begin(), signal.begin() + split));
    EXPECT_GT (t->chroma[9], 0.0f);
    std::fill (std::begin (t->chroma), std::end (t->chroma), 0.0f);

    const auto analyses = feed (*t, std::vector<float> (signal.begin() + split, signal.end()), split);
    int voiced = 0;
    for (const float p : analyses)
        voiced += p >= 0.0f ? 1 : 0;
    ASSERT_GT (voiced, 30);
    EXPECT_NEAR (t->chroma[9], voiced * 0.5 / std::sqrt (2.0), 0.01 * voiced); // A; the sine's RMS per analysis
    for (int pc = 0; pc < 12; ++pc)
    {
        if (pc != 9)
        {
            EXPECT_EQ (t->chroma[pc], 0.0f) << pc;
        }
    }
}

// Only a note that holds reaches the chroma: a drum's body that glides down, or a kick's thump below
// the lag range (read where the range ends), still gives its pitch for the notes but no pitch class
// for the key.
TEST (PitchTracker, ChromaHearsOnlyHeldNotes)
{
    const double rate = 48000.0;
    const auto glide = [rate] (double fromHz, double octaveSeconds)
    {
        auto signal = silence (0.4, rate);
        double phase = 0.0;
        for (size_t i = 0; i < static_cast<size_t> (0.2 * rate); ++i)
        {
            phase += twoPi * fromHz * std::pow (0.5, static_cast<double> (i) / (octaveSeconds * rate)) / rate;
            signal[i] = 0.6f * static_cast<float> (std::sin (phase));
        }
        return signal;
    };
    struct Case
    {
        const char* what;
        std::vector<float> signal;
        double lowestPitch, highestPitch; // the pitches reported on the way
        bool counts;
    };
    std::vector<Case> cases;
    cases.push_back ({ "held A3", silence (0.5, rate), 56.9, 57.2, true });
    addSine (cases.back().signal, rate, 0, 0.5, 220.0, 0.5f);
    cases.push_back ({ "40 Hz thump", silence (0.5, rate), 29.0, 30.0, false });
    addToneBurst (cases.back().signal, rate, 0, 40.0, 0.8f, 150.0);
    cases.push_back ({ "glide down an octave in 150 ms", glide (160.0, 0.15), 38.0, 51.5, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto t = preparedTracker (rate);
        int voiced = 0;
        float lowest = 1000.0f, highest = -1.0f;
        for (const float p : feed (*t, c.signal))
        {
            if (p < 0.0f)
                continue;
            ++voiced;
            lowest = std::min (lowest, p);
            highest = std::max (highest, p);
        }
        EXPECT_GE (voiced, 15);
        EXPECT_GE (lowest, c.lowestPitch);
        EXPECT_LE (highest, c.highestPitch);
        float chroma = 0.0f;
        for (const float bin : t->chroma)
            chroma += bin;
        if (c.counts)
            EXPECT_GT (chroma, 0.0f);
        else
            EXPECT_EQ (chroma, 0.0f);
    }
}

// The gap between two analyses is filled with the newer pitch, unless it spans 4001 hops or more.
TEST (PitchTracker, LongGapsAreNotFilled)
{
    const double rate = 48000.0;
    const std::int64_t samplesPerHop = 4 * 128;
    for (const std::int64_t gapHops : { std::int64_t { 4000 }, std::int64_t { 4001 } })
    {
        SCOPED_TRACE (gapHops);
        auto t = preparedTracker (rate);
        auto signal = silence (0.5, rate);
        addSine (signal, rate, 0, 0.5, 440.0, 0.5f);
        feed (*t, signal);
        const auto lastHop = t->historyPos;
        const auto lastPosition
            = static_cast<std::int64_t> (signal.size()) / samplesPerHop * samplesPerHop - 1; // the last analysis

        // The same window analysed again, as if gapHops hops had passed in between.
        tier::analysePitchHop (*t, lastPosition + gapHops * samplesPerHop);
        ASSERT_EQ (t->historyPos, lastHop + gapHops);
        const float newest = tier::pitchAt (*t, t->historyPos * samplesPerHop);
        const float justBefore = tier::pitchAt (*t, (t->historyPos - 1) * samplesPerHop);
        EXPECT_NEAR (newest, 69.0, 0.1);
        if (gapHops <= 4000)
        {
            EXPECT_NEAR (justBefore, 69.0, 0.1);
        }
        else
        {
            EXPECT_EQ (justBefore, -1.0f);
        }
    }
}
} // namespace

namespace
{
// The analysis of a hop is the tracker's one large piece of work. It is spread over the next hop
// in shares, so that a host block of 32 samples never holds more than one share of it, and the
// notes it finds are those a whole analysis finds.
TEST (PitchTracker, AnalysisIsSpreadSoNoSmallBlockCarriesAllOfIt)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto t = preparedTracker (rate);
        auto signal = silence (1.0, rate);
        addSine (signal, rate, 0, 1.0, 220.0, 0.5f);

        // Lags of the difference function computed at every input sample.
        std::vector<int> lagsAt (signal.size(), 0);
        int analyses = 0;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const int before = t->nextLag;
            tier::pushPitchSample (*t, signal[i], static_cast<std::int64_t> (i));
            const int after = t->nextLag;
            if (before > 0 && after == 0)
                lagsAt[i] = t->maxLag + 1 - before;
            else if (before > 0 && after > before)
                lagsAt[i] = after - before;
            else if (before > 0 && after < before) // a hop completed while one was pending: finished at once
                lagsAt[i] = t->maxLag + 1 - before;
            analyses += before > 0 && after == 0 ? 1 : 0;
        }
        EXPECT_GE (analyses, (int) (rate / (t->decimation * t->hop)) - 2);

        const int share = (t->maxLag + tier::PitchTracker::analysisShares - 1) / tier::PitchTracker::analysisShares;
        int worst = 0;
        for (size_t i = 0; i + 32 <= lagsAt.size(); ++i)
        {
            int sum = 0;
            for (size_t k = i; k < i + 32; ++k)
                sum += lagsAt[k];
            worst = std::max (worst, sum);
        }
        EXPECT_LE (worst, share) << "of " << t->maxLag << " lags";
        EXPECT_NEAR (t->pitch, midiNote (220.0), 0.1);
        EXPECT_NEAR (tier::pitchAt (*t, static_cast<std::int64_t> (0.5 * rate)), midiNote (220.0), 0.1);

        // The same window analysed at once gives the same note.
        auto whole = preparedTracker (rate);
        for (size_t i = 0; i < signal.size(); ++i)
            tier::pushPitchSample (*whole, signal[i], static_cast<std::int64_t> (i));
        tier::analysePitchHop (*whole, static_cast<std::int64_t> (signal.size()));
        EXPECT_NEAR (whole->pitch, t->pitch, 0.01);
    }
}
} // namespace
