// The song grid: pattern steps with swing and a transport start, ratchets, steps in the guide's
// gaps, roll sixteenths, fill segments, the LEARN take window, the clip guide's note ends, and the
// repetition of everything over a host loop.
#include "PlaybackRig.h"

#include "analysis/MidiClip.h"
#include "dsp/MixHash.h"
#include "engine/SongGridScheduler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

using namespace tiertest::playback;

namespace
{
constexpr int lookahead = 3840; // 80 ms at 48 kHz
constexpr double stepSamples = 6000.0; // a sixteenth at 120 BPM, 48 kHz
constexpr int bar = 96000;

std::vector<tier::EngineEvent> ofKind (const std::vector<tier::EngineEvent>& all, tier::EventKind kind, int tier = -1)
{
    std::vector<tier::EngineEvent> out;
    for (const auto& e : all)
        if (e.kind == kind && (tier < 0 || e.tier == tier))
            out.push_back (e);
    return out;
}

/** A rig whose tier 0 holds a one-shot and plays with the given "Rhythm from"; every step is on and
    carries its own index as its semitone offset, so each answer names its step. */
Rig patternRig (int trig)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (440.0, 0.05, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].trig = trig;
    for (int i = 0; i < tier::maxSteps; ++i)
    {
        auto& s = rig.snapshot->tiers[0].steps[(size_t) i];
        s.on = 1;
        s.semitones = (std::int8_t) (i % 16);
    }
    return rig;
}

/** Runs `frames` samples of silence in the rig's blocks and returns every event queued. A host
    either adds up its positions block by block (the rig's way) or, with `fresh`, works each one
    out afresh from the block's first sample. */
std::vector<tier::EngineEvent> runInBlocks (Rig& rig, int frames, bool fresh)
{
    std::vector<tier::EngineEvent> events;
    for (int pos = 0; pos < frames; pos += rig.blockSize)
    {
        if (fresh)
            rig.transport.ppq = pos / rig.samplesPerBeat();
        rig.runFrames (std::min (rig.blockSize, frames - pos));
        const auto some = rig.drainEvents();
        events.insert (events.end(), some.begin(), some.end());
    }
    return events;
}

std::vector<float> withClicks (size_t length, const std::vector<size_t>& at)
{
    std::vector<float> v (length, 0.0f);
    for (auto a : at)
        addClick (v, a);
    return v;
}
} // namespace

//==================================================================================================
TEST (SongGridPattern, SwungStepsStartLateOnOddSteps)
{
    struct Case
    {
        float swing;
        int step;
        double expected; // samples after the bar
    };
    const Case cases[] = {
        { 0.0f, 1, 6000.0 },  { 0.0f, 3, 18000.0 },  { 0.5f, 1, 9000.0 },   { 0.5f, 2, 12000.0 },
        { 0.5f, 3, 21000.0 }, { 0.25f, 3, 19500.0 }, { 0.25f, 4, 24000.0 }, { 0.5f, 15, 93000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "swing " << c.swing << " step " << c.step);
        auto rig = patternRig (2);
        rig.params.swing = c.swing;
        rig.runFrames (bar);
        const auto hits = ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0);
        ASSERT_EQ (hits.size(), 16u);
        EXPECT_EQ (hits[(size_t) c.step].semitones, c.step);
        EXPECT_NEAR ((double) hits[(size_t) c.step].time, c.expected, 1.0);
    }
}

TEST (SongGridPattern, StepsAndFillSegmentsLandOnTheSameSampleAtEveryBlockSize)
{
    // Tempos and rates whose sixteenths fall on whole samples: every step and every fill segment
    // (sixteen to a bar, each a sixteenth) must start exactly there, whatever the host's block size
    // and whether the host adds up its positions or works each one out afresh.
    struct Tempo
    {
        double rate, bpm;
    };
    const Tempo tempos[] = { { 48000.0, 120.0 }, { 44100.0, 90.0 }, { 96000.0, 150.0 } };
    // The largest block is under the look-ahead, so every queued event is still there to read when
    // its block ends.
    const int blockSizes[] = { 61, 256, 3000 };
    for (const auto& tempo : tempos)
        for (const int blockSize : blockSizes)
            for (const bool fresh : { false, true })
                for (const int page : { 0, 2 })
                {
                    SCOPED_TRACE (testing::Message()
                                  << tempo.rate << " Hz, " << tempo.bpm << " BPM, blocks of " << blockSize
                                  << (fresh ? ", positions afresh" : ", positions added")
                                  << (page == 0 ? ", pattern" : ", fill"));
                    Rig rig (tempo.rate);
                    putSample (*rig.snapshot, 0, oneShot (440.0, 0.05, 0.5f));
                    rig.params.slots[0] = liveSlot();
                    rig.params.slots[0].trig = 2;
                    for (auto& step : rig.snapshot->tiers[0].steps)
                        step.on = 1;
                    rig.params.mode = page;
                    rig.params.fillBars = 1;
                    rig.params.fillBeats = 4.0f;
                    rig.params.fillAmount = 1.0f;
                    rig.snapshot->fillProgram.count = 16;
                    for (int i = 0; i < 16; ++i)
                        rig.snapshot->fillProgram.segments[(size_t) i].op = (std::uint8_t) (1 + i % 11);
                    rig.transport.bpm = tempo.bpm;
                    rig.blockSize = blockSize;

                    const double sixteenth = rig.samplesPerBeat() / 4.0;
                    const int frames = (int) (16 * sixteenth) + 1;
                    const auto events = runInBlocks (rig, frames, fresh);
                    const auto starts = ofKind (events, page == 0 ? tier::EventKind::tierHit : tier::EventKind::trackFx,
                                                page == 0 ? 0 : -1);
                    ASSERT_EQ (starts.size(), 17u);
                    for (size_t k = 0; k < starts.size(); ++k)
                        ASSERT_EQ (starts[k].time, (std::int64_t) std::llround ((double) k * sixteenth))
                            << "sixteenth " << k;
                }
}

TEST (SongGridPattern, ATransportStartInsideAStepSkipsIt)
{
    struct Case
    {
        const char* name;
        double startStep; // song position of the start, in steps
        float swing;
        int firstStep;
        double firstTime; // samples after the start
    };
    const Case cases[] = {
        { "30 % into a step", 0.3, 0.0f, 1, 4200.0 },
        { "1 % into a step", 4.01, 0.0f, 4, 0.0 },
        { "early in an odd step, before its swung start", 3.01, 0.5f, 3, 2940.0 },
        { "just after a swung start", 3.505, 0.5f, 3, 0.0 },
        { "well inside a swung step", 3.6, 0.5f, 4, 2400.0 },
        { "inside the even step a swing holds on", 2.7, 0.5f, 3, 4800.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto rig = patternRig (2);
        rig.params.swing = c.swing;
        rig.transport.ppq = c.startStep * 0.25;
        rig.runFrames (30000);
        const auto hits = ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0);
        ASSERT_FALSE (hits.empty());
        EXPECT_EQ (hits[0].semitones, c.firstStep);
        EXPECT_NEAR ((double) hits[0].time, c.firstTime, 1.0);
    }
}

// Most hosts do not split a block at a loop's end: the block that crosses it carries the song on
// past the end, and the next one lands back inside the loop's first step. A tier that sounded at the
// crossing, on time, must not sound again there. One that had nothing to play at the crossing (a
// loop of no whole number of patterns) plays the loop's first step where the host lands: late, once.
TEST (SongGridPattern, AHostLoopWrappingInsideABlockPlaysItsFirstStepOnce)
{
    struct Case
    {
        double loopBeats;
        int blockSize;
        bool everyStep; // else only the pattern's first step is on
    };
    for (const Case c : { Case { 4.0, 512, true }, Case { 1.0, 512, true }, Case { 4.0, 1000, true },
                          Case { 2.0, 333, true }, Case { 1.5, 512, true }, Case { 1.5, 512, false } })
    {
        SCOPED_TRACE (std::to_string (c.loopBeats) + " beats, blocks of " + std::to_string (c.blockSize)
                      + (c.everyStep ? ", every step on" : ", only the first step on"));
        auto rig = patternRig (2);
        for (int i = 1; i < tier::maxSteps; ++i)
            rig.snapshot->tiers[0].steps[(size_t) i].on = c.everyStep ? 1 : 0;
        rig.blockSize = c.blockSize;
        const auto loopSamples = (std::int64_t) (c.loopBeats * 24000.0);
        std::vector<std::int64_t> expected;
        if (c.everyStep)
            for (std::int64_t t = 0; t < 3 * loopSamples; t += (std::int64_t) stepSamples)
                expected.push_back (t);
        else
            for (std::int64_t p = 0; p < 3; ++p) // where the host's first block of each pass starts
                expected.push_back ((p * loopSamples + c.blockSize - 1) / c.blockSize * c.blockSize);

        std::vector<std::int64_t> times;
        for (std::int64_t pos = 0; pos < 3 * loopSamples; pos += c.blockSize)
        {
            rig.transport.ppq = (double) (pos % loopSamples) / 24000.0; // the host's position, wrapped
            rig.runFrames ((int) std::min<std::int64_t> (c.blockSize, 3 * loopSamples - pos));
            for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0))
                times.push_back (e.time);
        }
        EXPECT_EQ (times, expected);
    }
}

// Over a whole-pattern loop the downbeat sounds on the first sample of every pass, whether the host
// splits its block at the loop's end (the next block starts on the step, on time) or carries the
// song past it (the crossing block plays it). Steps of a fractional length (44.1 kHz) and swing put
// the last step less than a step before the loop's end; in gap mode the step is decided late.
TEST (SongGridPattern, AHostLoopPlaysItsDownbeatOnTimeEveryPass)
{
    struct Case
    {
        double rate;
        float swing;
        bool split; // the host ends a block at the loop's end
        int trig; // 2 Pattern, 4 Pattern in gaps
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (const float swing : { 0.0f, 0.3f })
            for (const bool split : { true, false })
                for (const int trig : { 2, 4 })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, swing " << swing
                                                     << (split ? ", split" : ", carried") << ", trig " << trig);
                    Rig rig (rate);
                    putSample (*rig.snapshot, 0, oneShot (440.0, 0.05, 0.5f));
                    rig.params.slots[0] = liveSlot();
                    rig.params.slots[0].trig = trig;
                    rig.params.swing = swing;
                    for (int i = 0; i < tier::maxSteps; ++i)
                    {
                        auto& st = rig.snapshot->tiers[0].steps[(size_t) i];
                        st.on = (i % 16 == 0 || i % 16 == 15) ? 1 : 0;
                        st.semitones = (std::int8_t) (i % 16);
                    }
                    const auto loopSamples = (std::int64_t) std::llround (4.0 * rig.samplesPerBeat());
                    std::vector<std::int64_t> downbeats;
                    int lastSteps = 0;
                    for (std::int64_t pos = 0; pos < 3 * loopSamples;)
                    {
                        auto n = std::min<std::int64_t> (512, 3 * loopSamples - pos);
                        if (split)
                            n = std::min (n, loopSamples - pos % loopSamples);
                        rig.transport.ppq = (double) (pos % loopSamples) / rig.samplesPerBeat();
                        rig.runFrames ((int) n);
                        pos += n;
                        for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0))
                            (e.semitones == 0 ? (void) downbeats.push_back (e.time) : (void) ++lastSteps);
                    }
                    EXPECT_EQ (downbeats, (std::vector<std::int64_t> { 0, loopSamples, 2 * loopSamples }));
                    EXPECT_EQ (lastSteps, 3);
                }
}

TEST (SongGridPattern, RatchetsSplitTheStepsLengthAndLaterRepeatsPlaySofter)
{
    auto rig = patternRig (2);
    auto& steps = rig.snapshot->tiers[0].steps;
    for (auto& s : steps)
        s.on = 0;
    steps[0] = tier::Step { 1, 2, 3, 1.0f, 0 };
    steps[8] = tier::Step { 1, 1, 2, 0.5f, 5 };
    rig.runFrames (bar);

    const auto hits = ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0);
    ASSERT_EQ (hits.size(), 5u);
    const double times[] = { 0.0, 4000.0, 8000.0, 48000.0, 51000.0 };
    const float velocities[] = { 1.0f, 0.8f, 0.8f, 0.5f, 0.4f };
    for (size_t i = 0; i < hits.size(); ++i)
    {
        EXPECT_NEAR ((double) hits[i].time, times[i], 1.0) << i;
        EXPECT_FLOAT_EQ (hits[i].velocity, velocities[i]) << i;
    }
    EXPECT_EQ (hits[4].semitones, 5);

    const auto shown = rig.drainHits();
    ASSERT_EQ (shown.size(), 2u); // one entry per step, not per repeat
    EXPECT_EQ (shown[1].hitKind, 1);
    EXPECT_EQ (shown[1].band, 0);
    EXPECT_FLOAT_EQ (shown[1].strength, 0.5f);
}

TEST (SongGridPattern, RatchetsAndGatesDivideTheSwungSpanOfTheirSteps)
{
    // A step sounds from where it starts to where the step after its last one starts: a swung odd
    // step lasts 1 - swing, an even one 1 + swing, and a note of several steps covers their swung
    // starts. Each repeat gates until the next one, so the last one ends on the span's end.
    struct Place
    {
        int step, length;
    };
    const Place places[] = { { 14, 1 }, { 15, 1 }, { 12, 3 }, { 13, 3 }, { 13, 2 } };
    for (const int trig : { 2, 4 }) // the pattern, and the pattern in the guide's gaps
        for (const double swing : { 0.0, 0.25, 0.5 })
            for (const int ratchets : { 2, 3, 4 })
                for (const auto& place : places)
                {
                    SCOPED_TRACE (testing::Message()
                                  << "trig " << trig << ", swing " << swing << ", " << ratchets << " ratchets on step "
                                  << place.step << " of length " << place.length);
                    auto rig = patternRig (trig);
                    rig.params.swing = (float) swing;
                    rig.params.slots[0].play = 1; // Gate: each repeat has its note-off
                    for (auto& s : rig.snapshot->tiers[0].steps)
                        s.on = 0;
                    rig.snapshot->tiers[0].steps[(size_t) place.step]
                        = tier::Step { 1, (std::uint8_t) place.length, (std::uint8_t) ratchets, 0.8f, 0 };
                    // From step 11 to one step into the next bar: the bar's downbeat is off, so
                    // anything there spilled.
                    constexpr int from = 11;
                    rig.transport.ppq = from * 0.25;
                    rig.runFrames ((17 - from) * (int) stepSamples);

                    const auto startOf
                        = [swing] (int s) { return (s - from + (s % 2 == 1 ? swing : 0.0)) * stepSamples; };
                    const double begins = startOf (place.step);
                    const double ends = startOf (place.step + place.length);
                    const double spacing = (ends - begins) / ratchets;
                    ASSERT_EQ (spacing, std::floor (spacing)); // the cases keep to whole samples

                    const auto all = rig.drainEvents();
                    const auto hits = ofKind (all, tier::EventKind::tierHit, 0);
                    const auto offs = ofKind (all, tier::EventKind::tierNoteOff, 0);
                    ASSERT_EQ (hits.size(), (size_t) ratchets);
                    ASSERT_EQ (offs.size(), (size_t) ratchets);
                    EXPECT_NEAR ((double) hits[0].time, begins, 1.0);
                    for (size_t r = 0; r < hits.size(); ++r)
                    {
                        EXPECT_EQ ((double) (hits[r].time - hits[0].time), (double) r * spacing) << "ratchet " << r;
                        EXPECT_LT ((double) hits[r].time, ends) << "ratchet " << r;
                        EXPECT_EQ (offs[r].id, hits[r].id);
                        EXPECT_EQ ((double) (offs[r].time - hits[r].time), spacing) << "note-off " << r;
                    }
                }
}

TEST (SongGridPattern, RatchetsOfAStepPlayedOnAGuideHitDivideItsSwungSpan)
{
    // Pattern on hits: a hit on a swung odd step answers with that step's repeats, which share the
    // half step left to it at a swing of a half.
    auto rig = patternRig (3);
    rig.params.swing = 0.5f;
    for (auto& s : rig.snapshot->tiers[0].steps)
        s.on = 0;
    rig.snapshot->tiers[0].steps[15] = tier::Step { 1, 1, 4, 0.8f, 0 };
    rig.run (withClicks ((size_t) (bar + 2 * lookahead), { (size_t) (15.5 * stepSamples) }));

    const auto hits = ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0);
    ASSERT_EQ (hits.size(), 4u);
    EXPECT_NEAR ((double) hits[0].time, 15.5 * stepSamples, 0.01 * 48000.0);
    for (size_t r = 1; r < hits.size(); ++r)
        EXPECT_EQ (hits[r].time - hits[r - 1].time, (std::int64_t) (0.5 * stepSamples / 4)) << "ratchet " << r;
}

// The Swing knob turned while the pattern plays: a step keeps the one start it has. Raising the
// swing past where the song stands inside an odd step that already sounded does not take the song
// back to the even step before it (to play that again, then the odd step a second time); lowering
// it below where the song stands in an odd step still waiting for its swung start plays it there,
// late but once. Every later step starts where the new swing puts it.
TEST (SongGridPattern, TheSwingTurnedInsideAStepPlaysEachStepOnceOnTime)
{
    struct Case
    {
        float from, to;
        double at; // song position of the turn, in steps
        double step13; // where step 13 starts, in steps
    };
    const Case cases[] = {
        { 0.0f, 0.5f, 13.2, 13.0 }, { 0.2f, 0.4f, 13.3, 13.2 }, { 0.2f, 0.25f, 13.3, 13.2 },
        { 0.1f, 0.9f, 13.5, 13.1 }, { 0.5f, 0.0f, 13.2, 13.2 }, { 0.5f, 0.2f, 13.3, 13.3 },
        { 0.5f, 0.2f, 13.1, 13.2 }, { 0.0f, 0.5f, 12.5, 13.5 }, { 0.5f, 0.0f, 12.7, 13.0 },
    };
    for (const int trig : { 2, 4 }) // the pattern, and the pattern in the gaps of a silent guide
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message()
                          << "trig " << trig << ", swing " << c.from << " to " << c.to << " at step " << c.at);
            auto rig = patternRig (trig);
            rig.params.swing = c.from;
            const auto turn = (int) std::lround (c.at * stepSamples);
            rig.runFrames (turn);
            rig.params.swing = c.to;
            rig.runFrames (bar + 2 * lookahead - turn);

            std::vector<int> steps;
            std::vector<std::int64_t> times;
            for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0))
                if (e.time < bar)
                {
                    steps.push_back (e.semitones);
                    times.push_back (e.time);
                }
            std::vector<int> everyStep (16);
            for (int s = 0; s < 16; ++s)
                everyStep[(size_t) s] = s;
            EXPECT_EQ (steps, everyStep);
            if (steps != everyStep)
                continue;
            EXPECT_NEAR ((double) times[13], c.step13 * stepSamples, 1.0);
            EXPECT_NEAR ((double) times[14], 14.0 * stepSamples, 1.0);
            EXPECT_NEAR ((double) times[15], (15.0 + c.to) * stepSamples, 1.0);
        }
}

//==================================================================================================
TEST (SongGridGaps, GapStepsPlayAtTheirOwnTimeOnlyWhereNoGuideHitIsNear)
{
    auto rig = patternRig (4); // Pattern in gaps
    // Bar 1 is silent; in bar 2 the guide hits on steps 0 and 4, 40 ms after step 8 and 40 ms
    // before step 12 (both inside the 0.45-step window), and half a step after step 13 (outside).
    const std::vector<size_t> clicks = { (size_t) bar, (size_t) bar + 24000, (size_t) bar + 48000 + 1920,
                                         (size_t) bar + 72000 - 1920, (size_t) bar + 78000 + 3000 };
    rig.run (withClicks ((size_t) (2 * bar + 2 * lookahead), clicks));

    std::vector<int> guideHits;
    std::vector<int> gapSteps;
    for (const auto& h : rig.drainHits())
        if (h.hitKind == 0)
            guideHits.push_back ((int) std::lround (h.beat * 24000.0));
        else if (h.hitKind == 2 && h.beat >= 4.0 && h.beat < 8.0)
            gapSteps.push_back ((int) std::lround ((h.beat - 4.0) * 4.0));
    ASSERT_EQ (guideHits.size(), clicks.size());

    std::map<long, std::int64_t> answers; // song step -> time
    for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::tierHit, 0))
    {
        const long step = std::lround ((double) e.time / stepSamples);
        EXPECT_NEAR ((double) e.time, step * stepSamples, 1.0); // at the step's own time
        EXPECT_EQ (e.semitones, step % 16);
        answers[step] = e.time;
    }

    // With no guide hit at all every step plays.
    for (long s = 0; s < 16; ++s)
        EXPECT_EQ (answers.count (s), 1u) << "bar 1, step " << s;

    const std::vector<int> expected = { 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15 };
    EXPECT_EQ (gapSteps, expected);
    for (int s = 0; s < 16; ++s)
    {
        const bool played = answers.count (16 + s) == 1;
        EXPECT_EQ (played, std::count (expected.begin(), expected.end(), s) == 1) << "bar 2, step " << s;
    }

    // No answer lands within 0.45 of a step of a guide hit.
    for (const auto& [step, time] : answers)
        for (int h : guideHits)
            EXPECT_GT (std::abs (time - h), 2700) << "answer at " << time << " hit at " << h;
}

TEST (SongGridGaps, GapGhostsOfATrackTierReleaseWhateverEndsThem)
{
    enum class End
    {
        stepLength,
        tierOff,
        tierCleared,
        transportStop
    };
    for (const End end : { End::stepLength, End::tierOff, End::tierCleared, End::transportStop })
    {
        SCOPED_TRACE ((int) end);
        Rig rig;
        rig.snapshot->tiers[0].kind = 2; // the track itself
        rig.params.slots[0] = liveSlot();
        rig.params.slots[0].trig = 2; // Pattern: a track tier plays its steps in the gaps
        rig.params.slots[0].play = 1; // Gate: held ghosts
        for (auto& s : rig.snapshot->tiers[0].steps)
            s.on = 1;
        // With the step length the ghost ends by itself; otherwise it would be held for 16 steps.
        if (end != End::stepLength)
            for (auto& s : rig.snapshot->tiers[0].steps)
                s.length = 16;

        // 160 steps on a silent guide: far more gap ghosts than there are ghost voices.
        rig.runFrames (10 * bar);
        const auto starts = ofKind (rig.drainEvents(), tier::EventKind::ghostStart);
        ASSERT_GE (starts.size(), 150u);

        // The newest gap ghost sounds.
        const auto& ghosts = rig.engine->ghosts();
        bool newestSounds = false;
        for (int i = 0; i < tier::ghostVoiceCount; ++i)
            newestSounds = newestSounds
                || (ghosts.voice (i).active && !ghosts.voice (i).releasing
                    && ghosts.voice (i).voiceId == starts.back().voiceId);
        EXPECT_TRUE (newestSounds);

        if (end == End::tierOff)
            rig.params.slots[0].on = false;
        else if (end == End::tierCleared)
            rig.snapshot->tiers[0].kind = 0;
        else if (end == End::transportStop)
            rig.transport.playing = false;
        if (end == End::stepLength)
        {
            EXPECT_LE (ghosts.activeCount(), 3); // each lasts one step and its release
            continue;
        }
        rig.runSilence (0.5);
        EXPECT_EQ (ghosts.activeCount(), 0);
    }
}

//==================================================================================================
TEST (SongGridRoll, SixteenthsFollowTheStylesWeightsAndSwing)
{
    struct Case
    {
        int style;
        float roll;
    };
    const Case cases[] = { { 0, 1.0f }, { 1, 1.0f }, { 2, 1.0f }, { 1, 0.0f }, { 0, 0.5f } };
    const double swingOf[] = { 0.0, 0.22, 0.08 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.style << " roll " << c.roll);
        Rig rig;
        rig.params.mode = 1; // ROLL
        rig.params.rollStyle = c.style;
        rig.params.roll = c.roll;
        rig.params.humanize = 0.0f;
        // One guide hit at the start for the ghosts to replay.
        rig.run (withClicks ((size_t) (2 * bar + 2 * lookahead), { 100 }));

        std::vector<std::int64_t> expected;
        for (int q = 1; q < 32; ++q) // the first sixteenth after the start is left out
        {
            const float w = tier::rollWeight (c.style, q % 16);
            if (w <= 0.0f || w < 1.0f - c.roll)
                continue;
            const auto at
                = (std::int64_t) std::ceil (q * stepSamples + (q % 2 == 1 ? swingOf[c.style] : 0.0) * stepSamples);
            expected.push_back (at);
            if (c.style == 2 && w > 0.6f)
                expected.push_back (at + 18000); // the echo, three sixteenths later
        }
        std::sort (expected.begin(), expected.end());

        std::vector<std::int64_t> got;
        for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::ghostStart))
        {
            EXPECT_NEAR ((double) e.source, 100.0, 10.0); // the guide hit
            got.push_back (e.time);
        }
        ASSERT_EQ (got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR ((double) got[i], (double) expected[i], 1.0) << i;
    }
}

// The same for the roll's sixteenths over a host loop wrapping inside a block: each sounds once. The
// loop starts on the beat's second sixteenth, which the roll plays (on the beat it plays none).
TEST (SongGridRoll, AHostLoopWrappingInsideABlockPlaysEachSixteenthOnce)
{
    Rig rig;
    rig.params.mode = 1; // ROLL
    rig.params.rollStyle = 0;
    rig.params.roll = 1.0f;
    rig.params.humanize = 0.0f;
    const std::int64_t loopSamples = bar / 2; // two beats
    std::vector<size_t> clicks;
    for (std::int64_t p = 0; p < 4; ++p)
        clicks.push_back ((size_t) (p * loopSamples + 12100)); // a hit for the ghosts to replay
    const auto guide = withClicks ((size_t) (4 * loopSamples), clicks);

    std::vector<std::int64_t> times;
    for (std::int64_t pos = 0; pos < 4 * loopSamples; pos += rig.blockSize)
    {
        rig.transport.ppq = 0.25 + (double) (pos % loopSamples) / 24000.0;
        const auto n = std::min<std::int64_t> (rig.blockSize, 4 * loopSamples - pos);
        rig.run (std::vector<float> (guide.begin() + pos, guide.begin() + pos + n));
        for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::ghostStart))
            times.push_back (e.time);
    }
    ASSERT_GT (times.size(), 8u);
    std::sort (times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE (times[i] - times[i - 1], (std::int64_t) (stepSamples / 2)) << "ghost at " << times[i];
}

// A roll style chosen while the song plays: each sixteenth keeps the one ghost it has. A swing that
// grows past where the song stands inside an odd sixteenth already ghosted does not ghost it again
// at its new, later start; one that shrinks below where the song stands in an odd sixteenth still
// waiting for its swung start ghosts it there, late but once.
TEST (SongGridRoll, AStyleChosenInsideASixteenthGhostsItOnceOnTime)
{
    struct Case
    {
        int from, to;
        double at; // song position of the change, in sixteenths
        double ghost13; // where sixteenth 13's ghost starts, in sixteenths
    };
    const Case cases[] = {
        { 0, 1, 13.08, 13.0 },  { 0, 2, 13.05, 13.0 },  { 2, 1, 13.15, 13.08 }, { 1, 0, 13.08, 13.08 },
        { 1, 2, 13.15, 13.15 }, { 1, 2, 13.05, 13.08 }, { 2, 0, 13.04, 13.04 }, { 0, 1, 12.5, 13.22 },
    };
    const double swingOf[] = { 0.0, 0.22, 0.08 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.from << " to " << c.to << " at sixteenth " << c.at);
        Rig rig;
        rig.params.mode = 1; // ROLL
        rig.params.rollStyle = c.from;
        rig.params.roll = 1.0f;
        rig.params.humanize = 0.0f;
        // One guide hit at the start for the ghosts to replay.
        const auto guide = withClicks ((size_t) (bar + 2 * lookahead), { 100 });
        const auto turn = (size_t) std::lround (c.at * stepSamples);
        rig.run (std::vector<float> (guide.begin(), guide.begin() + (long) turn));
        rig.params.rollStyle = c.to;
        rig.run (std::vector<float> (guide.begin() + (long) turn, guide.end()));

        // Every sixteenth of the bar with a weight in the style it is decided in, once (the first
        // after the start is left out, and the guide hits on the downbeat).
        std::vector<int> expected;
        for (int q = 1; q < 16; ++q)
            if (tier::rollWeight (q < 13 ? c.from : c.to, q) > 0.0f)
                expected.push_back (q);
        std::vector<int> ghosted;
        std::map<int, double> shownAt; // sixteenth -> where the page shows its ghost, in sixteenths
        for (const auto& h : rig.drainHits())
            if (h.hitKind == 2 && h.beat < 4.0)
            {
                ghosted.push_back ((int) std::floor (h.beat * 4.0));
                shownAt[ghosted.back()] = h.beat * 4.0;
            }
        EXPECT_EQ (ghosted, expected);
        EXPECT_NEAR (shownAt[13], c.ghost13, 1.0 / stepSamples);
        EXPECT_NEAR (shownAt[15], 15.0 + swingOf[c.to], 1.0 / stepSamples);

        // Sixteenth 13 sounds once, where it is shown (no echo of the Hypnotic style lands there).
        std::vector<std::int64_t> starts;
        for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::ghostStart))
            if (e.time >= 12.5 * stepSamples && e.time < 14.0 * stepSamples)
                starts.push_back (e.time);
        EXPECT_EQ (starts.size(), 1u);
        for (const auto t : starts)
            EXPECT_NEAR ((double) t, c.ghost13 * stepSamples, 1.0);
    }
}

// Hypnotic echoes a strong ghost three sixteenths later: on a backbeat the echo of sixteenth 9 would
// land just after the snare on 12. It is decided at its own time, as the ghosts are, so it sounds
// only on an empty place, with the gain, pan, tone and length it always had; and one still waiting
// when the transport stops never sounds.
TEST (SongGridRoll, HypnoticEchoesSoundOnlyOnEmptyPlaces)
{
    const auto backbeat = [] (int bars)
    {
        std::vector<size_t> clicks;
        for (int b = 0; b < bars; ++b)
            for (int s : { 0, 4, 8, 12 })
                clicks.push_back ((size_t) (b * bar + s * (int) stepSamples));
        return clicks;
    };
    const auto hypnotic = []
    {
        Rig rig;
        rig.params.mode = 1; // ROLL
        rig.params.rollStyle = 2;
        rig.params.roll = 1.0f;
        rig.params.humanize = 0.0f;
        rig.params.width = 1.0f;
        return rig;
    };
    const auto window = (std::int64_t) (0.4 * stepSamples);
    {
        SCOPED_TRACE ("playing on");
        auto rig = hypnotic();
        const auto clicks = backbeat (3);
        rig.run (withClicks ((size_t) (3 * bar + 2 * lookahead), clicks));
        const auto starts = ofKind (rig.drainEvents(), tier::EventKind::ghostStart);
        ASSERT_FALSE (starts.empty());
        for (const auto& e : starts)
            for (size_t h : clicks)
                EXPECT_GT (std::abs (e.time - (std::int64_t) h), window) << "ghost at " << e.time << ", hit at " << h;

        // In every bar sixteenth 6 echoes 3 and sixteenth 9 echoes 6, on places the guide leaves empty.
        const auto at = [&] (std::int64_t time) -> const tier::EngineEvent*
        {
            for (const auto& e : starts)
                if (std::abs (e.time - time) <= 1)
                    return &e;
            return nullptr;
        };
        const auto swing = (std::int64_t) std::ceil (0.08 * stepSamples);
        for (std::int64_t b = 0; b < 3; ++b)
            for (const std::int64_t s : { 3, 6 })
            {
                SCOPED_TRACE (testing::Message() << "bar " << b << ", sixteenth " << s);
                const auto ghostTime = b * bar + s * (std::int64_t) stepSamples + (s % 2 == 1 ? swing : 0);
                const auto* ghost = at (ghostTime);
                const auto* echo = at (ghostTime + 3 * (std::int64_t) stepSamples);
                ASSERT_NE (ghost, nullptr);
                ASSERT_NE (echo, nullptr);
                EXPECT_EQ (echo->source, ghost->source);
                EXPECT_EQ (echo->gain, ghost->gain * 0.45f);
                EXPECT_EQ (echo->cutoff, ghost->cutoff * 0.6f);
                EXPECT_EQ (echo->gainL, ghost->gainR);
                EXPECT_EQ (echo->gainR, ghost->gainL);
                EXPECT_FLOAT_EQ (echo->hold, ghost->hold * 1.4f);
            }
    }
    {
        SCOPED_TRACE ("stopped before the echo of sixteenth 6 is due");
        auto rig = hypnotic();
        const int stop = 7 * (int) stepSamples;
        rig.run (withClicks ((size_t) stop, backbeat (1)));
        rig.transport.playing = false;
        // The stop reaches the output a look-ahead later and fades the ghosts out within a few ms;
        // from then on to well past the echo's place nothing may sound.
        rig.runFrames (lookahead + 2400);
        int sounding = 0;
        for (int block = 0; block < 40; ++block)
        {
            rig.runFrames (512);
            sounding += rig.engine->ghosts().activeCount();
        }
        EXPECT_EQ (sounding, 0);
    }
}

TEST (SongGridRoll, NoGhostWhereTheGuideHitsOrWithoutAHitToReplay)
{
    Rig rig;
    rig.params.mode = 1;
    rig.params.roll = 1.0f;
    rig.params.humanize = 0.0f;
    // No guide hit yet for bar 1; in bar 2 a hit right on sixteenth 5 (weight 0.7).
    rig.run (withClicks ((size_t) (2 * bar + 2 * lookahead), { (size_t) bar + 30000 }));

    const auto starts = ofKind (rig.drainEvents(), tier::EventKind::ghostStart);
    ASSERT_FALSE (starts.empty());
    for (const auto& e : starts)
    {
        EXPECT_GT (e.time, bar + 30000); // nothing before the first hit
        EXPECT_GT (std::abs (e.time - (bar + 30000)), 2400) << e.time;
    }
}

//==================================================================================================
TEST (SongGridFill, SegmentsSitAtTheEndOfEachCycle)
{
    tier::BlockParams p;
    p.fillBars = 4;
    p.fillBeats = 4.0f;
    p.fillAmount = 0.6f;
    tier::FillProgram program;
    program.count = 4;
    for (int i = 0; i < 4; ++i)
        program.segments[(size_t) i] = tier::FillSegment { (std::uint8_t) (i + 1), 0.1f * (float) i, 0.0f };

    struct Case
    {
        double beat;
        std::int64_t id;
        int op;
    };
    const Case cases[] = {
        { 0.0, -2, 0 },   { 11.99, -2, 0 }, { 12.0, 0, 1 },    { 13.0, 1, 2 },    { 14.5, 2, 3 },
        { 15.999, 3, 4 }, { 16.0, -2, 0 },  { 28.0, 1000, 1 }, { 31.5, 1003, 4 }, { -4.0, -1000, 1 },
    };
    for (const auto& c : cases)
    {
        const auto at = tier::fillPositionAt (c.beat, 4.0, p, program);
        EXPECT_EQ (at.id, c.id) << c.beat;
        EXPECT_EQ (at.segment.op, c.op) << c.beat;
        if (c.op != 0)
        {
            EXPECT_DOUBLE_EQ (at.lengthBeats, 1.0);
            EXPECT_FLOAT_EQ (at.amount, 0.6f);
        }
    }

    // Fill lengths below a quarter beat take a quarter beat; above the cycle, the whole cycle.
    p.fillBeats = 0.1f;
    EXPECT_EQ (tier::fillPositionAt (15.7, 4.0, p, program).id, -2);
    EXPECT_EQ (tier::fillPositionAt (15.82, 4.0, p, program).id, 1); // a sixteenth of a beat each
    p.fillBeats = 64.0f;
    p.fillBars = 1;
    EXPECT_EQ (tier::fillPositionAt (0.0, 4.0, p, program).id, 0);
    EXPECT_EQ (tier::fillPositionAt (3.9, 4.0, p, program).id, 3);
}

// A fill of one bar starts on the downbeat of the cycle's last bar and lasts that bar, in whatever
// meter the host plays.
TEST (SongGridFill, AOneBarFillStartsOnTheLastBarsDownbeatInAnyMeter)
{
    struct Case
    {
        int numerator, denominator;
    };
    for (const Case c : { Case { 3, 4 }, Case { 7, 8 }, Case { 4, 4 }, Case { 6, 8 } })
    {
        SCOPED_TRACE (testing::Message() << c.numerator << "/" << c.denominator);
        Rig rig;
        rig.transport.numerator = c.numerator;
        rig.transport.denominator = c.denominator;
        rig.params.mode = 2; // FILL
        rig.params.fillBars = 2;
        rig.params.fillLengthBars = 1;
        rig.params.fillAmount = 1.0f;
        rig.snapshot->fillProgram.count = 1;
        rig.snapshot->fillProgram.segments[0] = tier::FillSegment { 2, 1.0f, 0.0f };
        const double barSamples = 24000.0 * 4.0 * c.numerator / c.denominator;
        rig.runFrames ((int) (4.5 * barSamples));

        std::vector<tier::EngineEvent> fills;
        for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::trackFx))
            if (e.fxOp != 0)
                fills.push_back (e);
        ASSERT_EQ (fills.size(), 2u);
        for (size_t i = 0; i < fills.size(); ++i)
        {
            EXPECT_NEAR ((double) fills[i].time, (2.0 * (double) i + 1.0) * barSamples, 1.0) << i;
            EXPECT_NEAR ((double) fills[i].fxLength, barSamples, 1.0) << i;
        }
    }
}

TEST (SongGridFill, AfterAMeterChangeEachFillEndsOnTheHostsBarLine)
{
    // Four bars of 4/4, then another meter from beat 16: the host's bars run 16, 16 + bar, ...
    // A one-bar cycle with a fill of `fillBeats` ends on each of those bar lines when the host
    // reports its last bar start; without one the cycles stay counted from beat 0, as before.
    struct Case
    {
        int numerator, denominator;
        float fillBeats;
        bool barStartGiven;
        std::vector<double> fillStarts; // song beats from beat 16 on
    };
    const Case cases[] = {
        { 3, 4, 1.0f, true, { 18.0, 21.0, 24.0, 27.0 } },  { 6, 8, 1.0f, true, { 18.0, 21.0, 24.0, 27.0 } },
        { 7, 8, 1.0f, true, { 18.5, 22.0, 25.5 } },        { 5, 4, 2.0f, true, { 19.0, 24.0 } },
        { 3, 4, 1.0f, false, { 17.0, 20.0, 23.0, 26.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.numerator << "/" << c.denominator
                                         << (c.barStartGiven ? "" : ", no bar start"));
        Rig rig;
        rig.params.mode = 2; // FILL
        rig.params.fillBars = 1;
        rig.params.fillBeats = c.fillBeats;
        rig.params.fillAmount = 1.0f;
        rig.snapshot->fillProgram.count = 1;
        rig.snapshot->fillProgram.segments[0] = tier::FillSegment { 2, 1.0f, 0.0f };
        rig.runFrames (16 * 24000);
        rig.drainEvents();

        rig.transport.numerator = c.numerator;
        rig.transport.denominator = c.denominator;
        const double bar = 4.0 * c.numerator / c.denominator;
        const double endBeat = c.fillStarts.back() + c.fillBeats + 0.5;
        std::vector<tier::EngineEvent> fx;
        while (rig.transport.ppq < endBeat)
        {
            // The host's last bar start, as the processor turns it into where its bars fall.
            const double lastBarStart = 16.0 + std::floor ((rig.transport.ppq - 16.0) / bar + 1.0e-9) * bar;
            rig.transport.barPhase = c.barStartGiven ? tier::barPhaseOf (lastBarStart, bar) : 0.0;
            rig.runFrames (rig.blockSize);
            for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::trackFx))
                fx.push_back (e);
        }

        // The 4/4 fill before the change returns to dry at beat 16, in the first block after it.
        if (fx.empty())
        {
            ADD_FAILURE() << "no fill events";
            continue;
        }
        EXPECT_EQ (fx.front().fxOp, 0);
        EXPECT_NEAR ((double) fx.front().time, 16.0 * 24000.0, 1.0);
        fx.erase (fx.begin());

        // Each fill starts fillBeats before a bar line and the return to dry comes on it.
        EXPECT_EQ (fx.size(), 2 * c.fillStarts.size());
        for (size_t i = 0; i < c.fillStarts.size() && 2 * i + 1 < fx.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto& fill = fx[2 * i];
            const auto& dry = fx[2 * i + 1];
            EXPECT_EQ (fill.fxOp, 2);
            EXPECT_NEAR ((double) fill.time, c.fillStarts[i] * 24000.0, 1.0);
            EXPECT_NEAR ((double) fill.fxLength, c.fillBeats * 24000.0, 1.0);
            EXPECT_EQ (dry.fxOp, 0);
            EXPECT_NEAR ((double) dry.time, (c.fillStarts[i] + c.fillBeats) * 24000.0, 1.0);
            if (c.barStartGiven)
            {
                const double barsIn = (c.fillStarts[i] + c.fillBeats - 16.0) / bar;
                EXPECT_NEAR (barsIn, std::round (barsIn), 1.0e-9);
            }
        }
    }
}

TEST (SongGridFill, WholeLoopPicksBeatsByAmountAndWalksTheProgramFromAHashedStart)
{
    tier::BlockParams p;
    p.fillAll = true;
    p.fillBars = 2;
    p.seed = 17;
    tier::FillProgram program;
    program.count = 5;
    for (int i = 0; i < 5; ++i)
        program.segments[(size_t) i].op = (std::uint8_t) (i + 3);

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        p.fillAmount = 0.0f;
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ (tier::fillPositionAt (cycle * 8 + b + 0.5, 4.0, p, program).segment.op, 0);

        p.fillAmount = 1.0f;
        const auto first = tier::fillPositionAt (cycle * 8.0, 4.0, p, program);
        const auto expectedStart = (int) (tier::hashFold (tier::mixHashFinish (
                                              tier::mixHashStart ((std::uint32_t) cycle, 17u) ^ 0x206B2352u))
                                          % 7u)
            % 5;
        EXPECT_EQ (first.index, expectedStart);
        for (int b = 0; b < 8; ++b)
        {
            const auto at = tier::fillPositionAt (cycle * 8 + b + 0.25, 4.0, p, program);
            EXPECT_EQ (at.id, cycle * 1000 + b);
            EXPECT_EQ (at.index, (first.index + b) % 5);
            EXPECT_EQ (at.segment.op, at.index + 3);
            EXPECT_FLOAT_EQ (at.amount, 1.0f);
        }
    }
}

TEST (SongGridFill, TheEngineQueuesOneEventPerSegmentAndOneForTheReturnToDry)
{
    Rig rig;
    rig.params.mode = 2; // FILL
    rig.params.fillBars = 4;
    rig.params.fillBeats = 4.0f;
    rig.params.fillAmount = 0.75f;
    rig.snapshot->fillProgram.count = 4;
    for (int i = 0; i < 4; ++i)
        rig.snapshot->fillProgram.segments[(size_t) i] = tier::FillSegment { (std::uint8_t) (i + 1), 0.5f, 0.25f };
    rig.runFrames (17 * 24000);

    const auto fx = ofKind (rig.drainEvents(), tier::EventKind::trackFx);
    ASSERT_EQ (fx.size(), 6u);
    const std::int64_t times[] = { 0, 12 * 24000, 13 * 24000, 14 * 24000, 15 * 24000, 16 * 24000 };
    const int ops[] = { 0, 1, 2, 3, 4, 0 };
    for (size_t i = 0; i < fx.size(); ++i)
    {
        EXPECT_NEAR ((double) fx[i].time, (double) times[i], 1.0) << i;
        EXPECT_EQ (fx[i].fxOp, ops[i]) << i;
        EXPECT_EQ (fx[i].fxLength, 24000) << i;
        EXPECT_FLOAT_EQ (fx[i].fxAmount, 0.75f);
        EXPECT_DOUBLE_EQ (fx[i].samplesPerBar, 96000.0);
    }
    EXPECT_FLOAT_EQ (fx[2].fxA, 0.5f);
    EXPECT_FLOAT_EQ (fx[2].fxB, 0.25f);

    const auto shown = rig.drainHits();
    ASSERT_EQ (shown.size(), 4u); // the segments, not the dry events
    for (size_t i = 0; i < shown.size(); ++i)
    {
        EXPECT_EQ (shown[i].hitKind, 4);
        EXPECT_EQ (shown[i].band, i + 1);
        EXPECT_EQ (shown[i].note, i);
    }
}

//==================================================================================================
TEST (SongGridRepeat, TwoPassesOverAHostLoopRenderTheSameRollAndFill)
{
    for (const int page : { 1, 2 })
    {
        SCOPED_TRACE (page == 1 ? "roll" : "fill");
        Rig rig;
        rig.params.mode = page;
        rig.params.roll = 0.8f;
        rig.params.rollStyle = 2;
        rig.params.humanize = 1.0f;
        rig.params.width = 1.0f;
        rig.params.rollDecay = 0.6f;
        rig.params.seed = 42;
        rig.params.fillAll = true;
        rig.params.fillAmount = 0.5f;
        rig.params.fillBars = 2;
        rig.snapshot->fillProgram.count = 3;
        for (int i = 0; i < 3; ++i)
            rig.snapshot->fillProgram.segments[(size_t) i].op = (std::uint8_t) (2 * i + 1);

        // A two-bar loop of guide hits, played five times with the host jumping back to beat 0.
        const size_t loop = 2 * (size_t) bar;
        std::vector<float> pass (loop, 0.0f);
        for (double b : { 0.0, 1.5, 2.0, 3.25, 4.0, 5.0, 6.5, 7.75 })
        {
            addKick (pass, (size_t) (b * 24000.0));
            addHat (pass, (size_t) (b * 24000.0) + 12000);
        }
        std::vector<float> out;
        std::vector<std::vector<tier::EngineEvent>> events;
        for (int p = 0; p < 5; ++p)
        {
            rig.transport.ppq = 0.0;
            const auto o = rig.run (pass);
            out.insert (out.end(), o.begin(), o.end());
            events.push_back (rig.drainEvents());
        }

        // Passes 3 and 4 (their renders run a look-ahead behind) are sample for sample the same.
        // (Ghosts may sit in other voices on another pass, which changes only the order of the sum.)
        double difference = 0.0;
        for (size_t i = 0; i < loop; ++i)
            difference = std::max (difference,
                                   (double) std::abs (out[2 * loop + lookahead + i] - out[3 * loop + lookahead + i]));
        EXPECT_LT (difference, 1e-6);

        auto relative = [&] (int p, tier::EventKind kind)
        {
            std::vector<std::tuple<std::int64_t, int, float, float>> v;
            for (const auto& e : ofKind (events[(size_t) p], kind))
                v.emplace_back (e.time - (std::int64_t) (p * loop), e.fxOp, e.gain, e.pitch);
            return v;
        };
        const auto kind = page == 1 ? tier::EventKind::ghostStart : tier::EventKind::trackFx;
        EXPECT_FALSE (relative (2, kind).empty());
        EXPECT_EQ (relative (2, kind), relative (3, kind));
    }
}

//==================================================================================================
TEST (SongGridLearn, ATakeStartsAtThePatternStartAfterArmingAndLastsOnePattern)
{
    auto rig = patternRig (1);
    rig.transport.ppq = 5 * 0.25; // mid-pattern, on step 5
    auto& telemetry = rig.engine->telemetry();
    telemetry.learnState = tier::LearnState::armed;

    rig.runFrames (10 * 6000 + 3000); // up to step 15.5
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::armed);
    rig.runFrames (6000); // step 16 starts the take
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::recording);
    EXPECT_EQ (rig.engine->learnTake().startStep(), 16);
    rig.runFrames (15 * 6000); // step 31.5
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::recording);
    EXPECT_FALSE (telemetry.learnTakeDone.load());
    rig.runFrames (6000); // step 32 ends it
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::idle);
    EXPECT_TRUE (telemetry.learnTakeDone.load());
}

TEST (SongGridHash, MatchesItsDefinition)
{
    // Values worked out separately with arbitrary-precision integers masked to 32 bits.
    EXPECT_EQ (tier::mixHash (0u, 0u), 0x433882ECu);
    EXPECT_EQ (tier::mixHash (12345u, 7u), 0xC0C25CC1u);
    EXPECT_EQ (tier::mixHash (3u, 1u, 2u, 0x4823032Du), 0x3DC87DE8u);
    EXPECT_EQ (tier::mixHash ((std::uint32_t) -5, 999u, 7u, 0x4823032Du), 0x61F18C0Eu);
    EXPECT_NEAR (tier::hashUnit (0xC0C25CC1u), 0.7650951007065236, 1e-12);
    EXPECT_EQ (tier::hashFold (0xC0C25CC1u), 0xC0C3DD45u);
    EXPECT_DOUBLE_EQ (tier::hashUnit (0u), 0.0);
}

//==================================================================================================
TEST (SongGridClipGuide, EveryClipNoteOnGetsItsEnd)
{
    auto clipOf = [] (double length, std::vector<std::pair<double, double>> notes)
    {
        tier::MidiClip clip;
        clip.lengthBeats = length;
        int n = 40;
        for (const auto& [start, duration] : notes)
        {
            tier::ClipNote note;
            note.beat = start;
            note.duration = duration;
            note.note = n++;
            clip.notes.push_back (note);
        }
        return tier::buildClipEventTable (clip);
    };
    const auto loopEnd = clipOf (4.0, { { 0.0, 1.0 }, { 3.0, 1.0 } });
    const auto across = clipOf (8.0, { { 5.0, 2.0 } });
    const auto other = clipOf (4.0, { { 1.0, 0.5 } });

    enum class Script
    {
        blocksMeetTheLoopEnd,
        hostLoopJumpsMidNote,
        clipReplacedMidNote,
        guideSwitchedMidNote
    };
    for (const Script script : { Script::blocksMeetTheLoopEnd, Script::hostLoopJumpsMidNote,
                                 Script::clipReplacedMidNote, Script::guideSwitchedMidNote })
    {
        SCOPED_TRACE ((int) script);
        Rig rig;
        putSample (*rig.snapshot, 0, oneShot (220.0, 2.0, 0.5f));
        rig.params.slots[0] = liveSlot();
        rig.params.slots[0].play = 1; // Gate: the voice lasts as long as the guide note
        rig.params.guide = 3; // Clip
        // Blocks of 1/64 beat: positions add up exactly, so a block starts exactly on the loop point.
        rig.blockSize = 375;
        rig.clip = script == Script::hostLoopJumpsMidNote ? across.get() : loopEnd.get();

        if (script == Script::blocksMeetTheLoopEnd)
            for (int pass = 0; pass < 4; ++pass)
            {
                rig.transport.ppq = 4.0 * pass;
                rig.runFrames (pass < 3 ? 96000 : 24000 - 2 * lookahead + 375); // past the note at beat 12
            }
        else if (script == Script::hostLoopJumpsMidNote)
            for (int pass = 0; pass < 4; ++pass)
            {
                rig.transport.ppq = 4.0; // the host loops beats 4 to 6
                rig.runFrames (pass < 3 ? 48000 : 1000);
            }
        else
        {
            rig.transport.ppq = 2.5;
            rig.runFrames (24000); // the note at 3 starts
            if (script == Script::clipReplacedMidNote)
                rig.clip = other.get();
            else
                rig.params.guide = 1;
            rig.runFrames (24000);
        }
        rig.runFrames (2 * lookahead);

        const auto events = rig.drainEvents();
        const auto starts = ofKind (events, tier::EventKind::tierHit, 0);
        const auto ends = ofKind (events, tier::EventKind::hitEnd);
        ASSERT_FALSE (starts.empty());
        for (const auto& s : starts)
        {
            const auto end = std::find_if (ends.begin(), ends.end(), [&] (const auto& e) { return e.id == s.id; });
            if (end == ends.end())
            {
                ADD_FAILURE() << "the note started at " << s.time << " never ends";
                continue;
            }
            EXPECT_GE (end->time, s.time);
            EXPECT_LE (end->time, s.time + 48000); // no later than the note's own end
        }
        EXPECT_EQ (rig.engine->guide().heldSerial (true, 40), -1);
        EXPECT_EQ (rig.engine->guide().heldSerial (true, 41), -1);
    }
}

TEST (SongGridClipGuide, ClipNotesStartOnTheirSampleAtEveryBlockSize)
{
    // Notes on the beat and on triplets of a beat fall on whole samples at 120 BPM and 48 kHz; each
    // must start exactly there at any block size.
    tier::MidiClip clip;
    clip.lengthBeats = 4.0;
    for (int i = 0; i < 12; ++i)
    {
        tier::ClipNote note;
        note.beat = i / 3.0;
        note.duration = 0.1;
        note.note = 40 + i;
        clip.notes.push_back (note);
    }
    const auto table = tier::buildClipEventTable (clip);
    for (const int blockSize : { 61, 256, 3000 })
        for (const bool fresh : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << blockSize << (fresh ? ", positions afresh" : ""));
            Rig rig;
            putSample (*rig.snapshot, 0, oneShot (220.0, 0.05, 0.5f));
            rig.params.slots[0] = liveSlot();
            rig.params.guide = 3; // Clip
            rig.clip = table.get();
            rig.blockSize = blockSize;
            const int frames = 2 * 96000;
            const auto events = runInBlocks (rig, frames, fresh);
            const auto starts = ofKind (events, tier::EventKind::tierHit, 0);
            ASSERT_EQ (starts.size(), 24u);
            for (size_t k = 0; k < starts.size(); ++k)
                ASSERT_EQ (starts[k].time, (std::int64_t) k * 8000) << "note " << k;
        }
}

//==================================================================================================
TEST (SongGridRealtime, PatternsGapsRollFillsClipAndAHostLoopAllocateNothing)
{
    auto rig = patternRig (2);
    const auto sample = oneShot (330.0, 0.4, 0.4f);
    for (int k = 1; k < 3; ++k)
    {
        putSample (*rig.snapshot, k, sample);
        rig.snapshot->tiers[(size_t) k].steps = rig.snapshot->tiers[0].steps;
        rig.params.slots[(size_t) k] = liveSlot();
    }
    rig.params.slots[1].trig = 3; // Pattern on hits
    rig.params.slots[2].trig = 4; // Pattern in gaps
    rig.snapshot->tiers[3].kind = 2; // the track itself, on its pattern: ghosts in the gaps
    rig.snapshot->tiers[3].steps = rig.snapshot->tiers[0].steps;
    rig.params.slots[3] = liveSlot();
    rig.params.slots[3].trig = 2;
    rig.params.slots[3].play = 1;
    for (int i = 0; i < tier::maxSteps; i += 4)
        rig.snapshot->tiers[0].steps[(size_t) i].ratchets = 3;
    rig.params.swing = 0.3f;
    rig.params.roll = 1.0f;
    rig.params.rollStyle = 2;
    rig.params.humanize = 0.7f;
    rig.params.fillAll = true;
    rig.params.fillAmount = 1.0f;
    rig.snapshot->fillProgram.count = 16;
    for (int i = 0; i < 16; ++i)
        rig.snapshot->fillProgram.segments[(size_t) i].op = (std::uint8_t) (i % 12);

    tier::MidiClip clip;
    for (int i = 0; i < 16; ++i)
    {
        tier::ClipNote note;
        note.beat = 0.25 * i;
        note.duration = 0.2;
        note.note = 36 + i;
        clip.notes.push_back (note);
    }
    const auto table = tier::buildClipEventTable (clip);

    // Guide hits on three of every four sixteenths, so there are gaps to fill.
    std::vector<float> guide ((size_t) bar, 0.0f);
    for (int s = 0; s < 16; ++s)
        if (s % 4 != 3)
            addClick (guide, (size_t) (s * stepSamples));

    auto& telemetry = rig.engine->telemetry();
    rig.clip = table.get();
    int fills = 0, rolls = 0, tierVoices = 0, learnt = 0;
    std::array<float, 512> l {}, r {};
    std::optional<tiertest::ScopedAllocationCount> count;
    for (int p = 0; p < 18; ++p) // six passes to warm up, then twelve counted
    {
        if (p == 6)
            count.emplace();
        rig.params.mode = p % 3; // TIERS, ROLL, FILL
        rig.params.guide = p % 4 == 3 ? 3 : 1; // now and then the clip
        if (p % 3 == 0 && telemetry.learnState.load() == tier::LearnState::idle)
            telemetry.learnState = tier::LearnState::armed;
        rig.transport.ppq = p % 2 == 0 ? 0.0 : 8.0; // the host jumps back and forth
        for (size_t pos = 0; pos + 512 <= guide.size(); pos += 512)
        {
            std::copy (guide.begin() + (long) pos, guide.begin() + (long) pos + 512, l.begin());
            r = l;
            rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 512, rig.transport, nullptr,
                                 0, rig.params, rig.current, rig.clip);
            rig.transport.ppq += 512.0 / 24000.0;
            fills += rig.params.mode == 2 && rig.engine->fill().current().segment.op != 0 ? 1 : 0;
            rolls += rig.params.mode == 1 ? rig.engine->ghosts().activeCount() : 0;
            for (int k = 0; k < 3 && rig.params.mode == 0; ++k)
                tierVoices += rig.engine->tiers().row (k).activeCount();
        }
        learnt += telemetry.learnTakeDone.exchange (false) ? 1 : 0;
    }
    EXPECT_EQ (count->counts().allocations, 0);
    EXPECT_EQ (count->counts().frees, 0);
    EXPECT_GT (fills, 0);
    EXPECT_GT (rolls, 0);
    EXPECT_GT (tierVoices, 0);
    EXPECT_GT (learnt, 0);
}
