#include "analysis/PitchAnalysis.h"
#include "analysis/KeyTempoClass.h"
#include "analysis/MusicalSignals.h"
#include "analysis/PitchMarks.h"
#include "analysis/PitchTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace tiertest;

namespace
{
double midiOf (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

tier::SampleData analysed (const std::vector<float>& mono, double rate)
{
    auto s = recordOf (mono, rate);
    tier::analysePitch (s, mono);
    return s;
}

// The invariants every record's pitch data keeps, whatever the input.
void expectWellFormed (const tier::SampleData& s, std::size_t numFrames)
{
    ASSERT_FALSE (s.framePitch.empty());
    ASSERT_EQ (s.pitchMarks.size(), s.markVoiced.size());
    if (numFrames == 0)
        return;
    ASSERT_FALSE (s.pitchMarks.empty());
    EXPECT_EQ (s.pitchMarks.front(), 0);
    for (std::size_t i = 1; i < s.pitchMarks.size(); ++i)
        ASSERT_LT (s.pitchMarks[i - 1], s.pitchMarks[i]) << "mark " << i;
    EXPECT_LT (s.pitchMarks.back(), static_cast<std::int32_t> (numFrames));
    if (numFrames >= 64)
    {
        EXPECT_EQ (s.pitchMarks.back(), static_cast<std::int32_t> (numFrames) - 1);
    }
    for (const float p : s.framePitch)
        EXPECT_TRUE (p == -1.0f || (p > 20.0f && p < 100.0f)) << p;
    EXPECT_GE (s.voicedFraction, 0.0f);
    EXPECT_LE (s.voicedFraction, 1.0f);
}
} // namespace

TEST (PitchTrackLayout, SizesFollowTheRate)
{
    struct Case
    {
        double rate;
        int decimation, hopDec, pitchHop, window, maxLag, minLag, markStep;
    };
    // 44.1 kHz rounds the pitch decimation up to 4 but truncates the mark decimation to 3.
    const Case cases[] = {
        { 44100.0, 4, 55, 220, 276, 220, 10, 3 },
        { 48000.0, 4, 60, 240, 300, 240, 10, 4 },
        { 96000.0, 8, 60, 480, 300, 240, 10, 8 },
    };
    for (const auto& c : cases)
    {
        const auto l = tier::PitchTrackLayout::forRate (c.rate);
        EXPECT_EQ (l.decimation, c.decimation) << c.rate;
        EXPECT_EQ (l.hopDec, c.hopDec) << c.rate;
        EXPECT_EQ (l.pitchHop, c.pitchHop) << c.rate;
        EXPECT_EQ (l.window, c.window) << c.rate;
        EXPECT_EQ (l.maxLag, c.maxLag) << c.rate;
        EXPECT_EQ (l.minLag, c.minLag) << c.rate;
        EXPECT_EQ (l.markStep, c.markStep) << c.rate;
    }
}

TEST (PitchCandidates, TheShortestLagSurvivesDeeperDipsAtItsMultiples)
{
    // A harmonic tone at 880 Hz seen at 12 kHz: the fundamental's dip sits between two lags and is
    // shallower than the dips at several of its multiples.
    tier::PitchCandidates list;
    list.offer (13.64f, 0.12f);
    list.offer (27.27f, 0.05f);
    list.offer (40.91f, 0.02f);
    list.offer (54.55f, 0.08f);
    list.offer (68.18f, 0.01f);
    list.offer (81.82f, 0.03f); // evicts the weakest after the first: 54.55 (0.08)
    list.offer (95.45f, 0.004f); // evicts 27.27 (0.05)
    list.offer (109.1f, 0.2f); // weaker than every entry but the protected first: dropped

    ASSERT_EQ (list.count, 5);
    EXPECT_FLOAT_EQ (list.entries[0].lag, 13.64f);
    std::vector<float> lags;
    for (int i = 0; i < list.count; ++i)
        lags.push_back (list.entries[static_cast<std::size_t> (i)].lag);
    EXPECT_EQ (lags, (std::vector<float> { 13.64f, 95.45f, 40.91f, 81.82f, 68.18f }));
}

TEST (PitchCandidates, EqualValuesEvictTheEarliestAndTiesAreNotReplaced)
{
    tier::PitchCandidates list;
    for (const float lag : { 20.0f, 40.0f, 60.0f, 80.0f, 100.0f })
        list.offer (lag, 0.3f);
    list.offer (120.0f, 0.3f); // not strictly deeper than the weakest: dropped
    EXPECT_FLOAT_EQ (list.entries[1].lag, 40.0f);
    list.offer (140.0f, 0.1f); // the earliest of the equally weak entries after the first goes
    EXPECT_FLOAT_EQ (list.entries[0].lag, 20.0f);
    EXPECT_FLOAT_EQ (list.entries[1].lag, 140.0f);
    EXPECT_FLOAT_EQ (list.entries[2].lag, 60.0f);
}

TEST (PitchAnalysis, RootNoteOfSteadyTonesIsTheirNote)
{
    // Every note from E2 to C6 in four timbres at 48 kHz; within half a semitone.
    const double rate = 48000.0;
    for (const Timbre timbre : { Timbre::sine, Timbre::saw, Timbre::square, Timbre::flute })
        for (int note = 40; note <= 84; ++note)
        {
            const auto s = analysed (tone (rate, 0.4, note, timbre), rate);
            EXPECT_NEAR (s.rootNote, note, 0.5) << "note " << note << " timbre " << static_cast<int> (timbre);
            EXPECT_GT (s.voicedFraction, 0.9f) << "note " << note;
        }
}

TEST (PitchAnalysis, RootNoteAtOtherRates)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const int note : { 40, 45, 52, 57, 64, 69, 76, 81, 84 })
            for (const Timbre timbre : { Timbre::saw, Timbre::flute })
            {
                const auto s = analysed (tone (rate, 0.4, note, timbre), rate);
                EXPECT_NEAR (s.rootNote, note, 0.5) << "rate " << rate << " note " << note;
            }
}

TEST (PitchAnalysis, TonesAboveTheTrackedRangeAreUnpitchedNotAnOctaveLow)
{
    // The track searches periods down to about 1.1 kHz. A higher tone repeats at every multiple of
    // its period, so inside the searched lags it looks like a clean tone an octave or more lower
    // (or at a fifth of its frequency); it must come out unpitched instead. Tones from 100 Hz up
    // keep their note; between 1.05 and 1.25 kHz, at the edge, unpitched or the note (a saw there
    // reads up to 0.1 semitone sharp) are both right, a wrong note never is.
    struct Rate
    {
        double rate;
        double stepSemitones;
        std::vector<Timbre> timbres;
    };
    const Rate rates[] = {
        { 48000.0, 0.5, { Timbre::sine, Timbre::saw, Timbre::strongSecond } },
        { 44100.0, 1.0, { Timbre::sine, Timbre::strongSecond } },
        { 96000.0, 1.0, { Timbre::sine, Timbre::strongSecond } },
    };
    for (const auto& r : rates)
        for (const Timbre timbre : r.timbres)
            for (double note = midiOf (100.0); note <= midiOf (3520.0); note += r.stepSemitones)
            {
                SCOPED_TRACE (testing::Message() << noteHz (note) << " Hz, timbre " << static_cast<int> (timbre) << ", "
                                                 << r.rate << " Hz");
                const auto s = analysed (tone (r.rate, 0.4, note, timbre), r.rate);
                const double hz = noteHz (note);
                if (hz <= 1050.0)
                {
                    EXPECT_NEAR (s.rootNote, note, 0.1);
                }
                else if (hz >= 1250.0)
                {
                    EXPECT_EQ (s.rootNote, -1.0f);
                    EXPECT_EQ (
                        std::count_if (s.framePitch.begin(), s.framePitch.end(), [] (float p) { return p >= 0.0f; }), 0)
                        << "voiced frames";
                }
                else
                {
                    EXPECT_TRUE (s.rootNote == -1.0f || std::abs (s.rootNote - note) < 0.15) << s.rootNote;
                }
            }
}

TEST (PitchAnalysis, PitchMarksFollowThePeriod)
{
    // 200 Hz for 0.5 s, then 0.25 s of silence: one voiced mark every 240 frames, at one phase,
    // then filler marks every 5 ms.
    const double rate = 48000.0;
    std::vector<float> mono (static_cast<std::size_t> (0.75 * rate));
    addTone (mono, rate, 12.0 * std::log2 (200.0 / 440.0) + 69.0, Timbre::saw, 0.5, 0,
             static_cast<std::size_t> (0.5 * rate));
    const auto s = analysed (mono, rate);
    expectWellFormed (s, mono.size());
    EXPECT_EQ (s.pitchHop, 240);
    EXPECT_EQ (s.framePitch.size(), static_cast<std::size_t> (mono.size() / 4 / 60 + 1));

    std::vector<std::int32_t> voiced;
    for (std::size_t i = 0; i < s.pitchMarks.size(); ++i)
        if (s.markVoiced[i] == 1)
            voiced.push_back (s.pitchMarks[i]);
    ASSERT_GT (voiced.size(), 80u); // about 100 periods in the tone
    for (std::size_t i = 1; i < voiced.size(); ++i)
        EXPECT_NEAR (voiced[i] - voiced[i - 1], 240, 2) << "at " << voiced[i];
    for (const auto m : voiced)
        EXPECT_NEAR (std::remainder (m - voiced.front(), 240.0), 0.0, 2.0) << "mark " << m << " drifted";
    EXPECT_LT (voiced.back(), static_cast<std::int32_t> (0.5 * rate) + 240);

    // The silent tail is covered by filler marks 240 frames apart.
    std::size_t fillers = 0;
    for (std::size_t i = 1; i < s.pitchMarks.size(); ++i)
        if (s.pitchMarks[i - 1] > voiced.back() + 240 && s.markVoiced[i] == 0 && s.markVoiced[i - 1] == 0)
        {
            EXPECT_NEAR (s.pitchMarks[i] - s.pitchMarks[i - 1], 240, 1);
            ++fillers;
        }
    EXPECT_GT (fillers, 40u);
    EXPECT_EQ (s.markVoiced.front(), 0);
    EXPECT_EQ (s.markVoiced.back(), 0);
}

TEST (PitchAnalysis, DegenerateInputs)
{
    // Silence, DC, a hard-clipped tone and the shortest samples the pipeline accepts: no crash, no
    // read past the end, invariants kept, and no pitch where there is none.
    const double rate = 48000.0;
    struct Case
    {
        const char* what;
        std::vector<float> mono;
        bool pitched;
    };
    std::vector<Case> cases;
    cases.push_back ({ "silence", std::vector<float> (24000, 0.0f), false });
    cases.push_back ({ "dc", std::vector<float> (24000, 0.5f), false });
    cases.push_back ({ "full-scale dc", std::vector<float> (24000, -1.0f), false });
    cases.push_back ({ "8 frames", std::vector<float> (8, 0.9f), false });
    cases.push_back ({ "8 frames of silence", std::vector<float> (8, 0.0f), false });
    cases.push_back ({ "63 frames", std::vector<float> (63, 0.3f), false });
    cases.push_back ({ "64 frames", std::vector<float> (64, 0.3f), false });
    cases.push_back ({ "44 ms", tone (rate, 0.044, 57, Timbre::saw), false });
    auto clipped = tone (rate, 0.5, 57, Timbre::sine, 4.0);
    for (auto& v : clipped)
        v = std::clamp (v, -1.0f, 1.0f);
    cases.push_back ({ "clipped", clipped, true });
    // Finite but far beyond full scale (a float file can hold such values).
    auto huge = tone (rate, 0.3, 57, Timbre::saw, 1e36);
    cases.push_back ({ "huge", huge, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = analysed (c.mono, rate);
        expectWellFormed (s, c.mono.size());
        if (std::string (c.what) == "huge")
            continue; // only well-formed: what such levels sound like is beyond the point
        if (c.pitched)
        {
            EXPECT_NEAR (s.rootNote, 57.0f, 0.5f);
        }
        else
        {
            EXPECT_EQ (s.rootNote, -1.0f);
            for (const float p : s.framePitch)
                EXPECT_EQ (p, -1.0f);
            for (const auto v : s.markVoiced)
                EXPECT_EQ (v, 0);
        }
    }

    // Below 64 frames the marks are evenly spaced every 5 ms (at least 8 frames).
    const auto shortOne = analysed (std::vector<float> (63, 0.3f), 4000.0);
    EXPECT_EQ (shortOne.pitchMarks, (std::vector<std::int32_t> { 0, 20, 40, 60 }));
    const auto eight = analysed (std::vector<float> (8, 0.3f), 48000.0);
    EXPECT_EQ (eight.pitchMarks, (std::vector<std::int32_t> { 0 }));
    EXPECT_EQ (eight.framePitch.size(), 1u);
}

TEST (PitchAnalysis, VoicingAndRootFromTheTrack)
{
    // Frames of 240 samples with chosen levels and pitches; peak 1.
    struct Case
    {
        const char* what;
        std::vector<float> levels;
        std::vector<float> pitches;
        float voicedFraction;
        float root;
    };
    const Case cases[] = {
        { "upper median of four", { 1, 1, 1, 1 }, { 60.2f, 60.1f, 59.9f, 60.0f }, 1.0f, 60.1f },
        { "three values are too few", { 1, 1, 1 }, { 60.0f, 60.0f, 60.0f }, 1.0f, -1.0f },
        { "quiet voiced frames count for voicing, not for the root",
          { 1, 1, 1, 1, 0.1f, 0.1f },
          { 50, 50, 50, 50, 70, 70 },
          1.0f,
          50.0f },
        { "inaudible frames count for nothing", { 1, 1, 1, 1, 0.01f, 0.01f }, { 50, 50, 50, 50, -1, -1 }, 1.0f, 50.0f },
        { "a quarter voiced is not enough",
          { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
          { 60, 60, 60, 60, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 },
          0.25f,
          -1.0f },
        { "just over a quarter",
          { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
          { 60, 60, 60, 60, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 },
          4.0f / 15.0f,
          60.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> mono;
        for (const float level : c.levels)
            for (int i = 0; i < 240; ++i)
                mono.push_back (i == 100 ? level : 0.0f);
        tier::SampleData s;
        s.rate = 48000.0;
        s.pitchHop = 240;
        s.peak = 1.0f;
        s.framePitch = c.pitches;
        tier::findVoicingAndRoot (s, mono);
        EXPECT_FLOAT_EQ (s.voicedFraction, c.voicedFraction);
        EXPECT_FLOAT_EQ (s.rootNote, c.root);
    }
}

TEST (PitchTrack, VoicedRunsShorterThanFiveFramesAreDropped)
{
    const float u = -1.0f;
    struct Case
    {
        std::vector<float> in, out;
    };
    const Case cases[] = {
        { { u, 60, 60, 60, 60, u }, { u, u, u, u, u, u } },
        { { u, 60, 60, 60, 60, 60, u }, { u, 60, 60, 60, 60, 60, u } },
        { { 60, 60, 60, 60 }, { u, u, u, u } },
        { { 60, 61, 62, 63, 64 }, { 60, 61, 62, 63, 64 } },
        { { 50, 50, 50, 50, 50, u, 70, u, 0, 0, 0, 0 }, { 50, 50, 50, 50, 50, u, u, u, u, u, u, u } },
        { { u, u, 55, 55, 55, 55, 55, 55 }, { u, u, 55, 55, 55, 55, 55, 55 } },
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        auto track = c.in;
        tier::dropShortVoicedRuns (track);
        EXPECT_EQ (track, c.out);
    }
}

TEST (PitchAnalysis, ShortAndOddSamplesAtManyRates)
{
    // Lengths around every boundary of the frame and mark logic, at rates from 4 to 192 kHz, with
    // noise, clicks and tones: the records stay well formed and nothing reads past the end.
    const double rates[] = { 4000.0, 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const std::size_t lengths[] = { 8, 9, 63, 64, 65, 200, 1000, 2047, 2161, 4096, 9000 };
    std::uint32_t seed = 12345;
    const auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    };
    for (const double rate : rates)
        for (const std::size_t length : lengths)
            for (int content = 0; content < 3; ++content)
            {
                std::vector<float> mono (length);
                if (content == 0)
                    for (auto& v : mono)
                        v = noise();
                else if (content == 1)
                    for (std::size_t i = 0; i < length; i += 37)
                        mono[i] = 1.0f;
                else
                    addTone (mono, rate, 40.0 + static_cast<double> (length % 40), Timbre::saw, 0.5, 0, length);
                SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (length) + " frames, content "
                              + std::to_string (content));
                const auto s = analysed (mono, rate);
                expectWellFormed (s, length);
                const auto l = tier::PitchTrackLayout::forRate (rate);
                const std::size_t decN
                    = (length + static_cast<std::size_t> (l.decimation) - 1) / static_cast<std::size_t> (l.decimation);
                EXPECT_EQ (s.framePitch.size(), decN / static_cast<std::size_t> (l.hopDec) + 1);

                auto k = s;
                tier::analyseKeyTempoClass (k, mono, 120.0);
                EXPECT_GE (k.key, -1);
                EXPECT_LT (k.key, 24);
                EXPECT_TRUE (std::isfinite (k.keyScore));
            }
}
