#include "PlaybackRig.h"

#include "dsp/OctaveFold.h"
#include "engine/PlaybackModes.h"
#include "engine/PlaybackRules.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace tiertest::playback;

namespace
{
std::vector<tier::EngineEvent> ofKind (const std::vector<tier::EngineEvent>& all, tier::EventKind kind)
{
    std::vector<tier::EngineEvent> out;
    for (const auto& e : all)
        if (e.kind == kind)
            out.push_back (e);
    return out;
}
} // namespace

TEST (PlaybackRules, PanLaw)
{
    struct Case
    {
        float pan, left, right;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0f },
        { -1.0f, std::sqrt (2.0f), 0.0f },
        { 1.0f, 0.0f, std::sqrt (2.0f) },
        { 0.5f, std::sqrt (0.5f), std::sqrt (1.5f) },
        { -0.25f, std::sqrt (1.25f), std::sqrt (0.75f) },
        { 3.0f, 0.0f, std::sqrt (2.0f) }, // clamped
        { -7.0f, std::sqrt (2.0f), 0.0f },
    };
    for (const auto& c : cases)
    {
        float l = -1.0f, r = -1.0f;
        tier::panGains (c.pan, l, r);
        EXPECT_NEAR (l, c.left, 1e-6f) << c.pan;
        EXPECT_NEAR (r, c.right, 1e-6f) << c.pan;
        EXPECT_NEAR (l * l + r * r, 2.0f, 1e-5f); // constant power
    }
}

TEST (PlaybackRules, KeyShiftTakesTheShorterWayBetweenMajorTonics)
{
    struct Case
    {
        int song, sample, shift;
    };
    const Case cases[] = {
        { 21, 0, 0 }, // A minor against C major
        { 2, 0, 2 }, // D major
        { 6, 0, 6 }, // F sharp major
        { 7, 0, -5 }, // G major
        { 0, 21, 0 }, // C major against a sample in A minor
        { 2, 21, 2 }, { 7, 21, -5 }, { 12, 0, 3 }, // C minor: its major is E flat
        { -1, 5, 0 }, // no song key
        { 4, -1, 0 }, // no sample key
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::keyShift (c.song, c.sample), c.shift) << c.song << " vs " << c.sample;
}

TEST (PlaybackRules, EffectiveKeyFoldingAndLevel)
{
    EXPECT_EQ (tier::effectiveKey (-1, 0, 14), 14);
    EXPECT_EQ (tier::effectiveKey (0, 2, -1), 0); // C, Major
    EXPECT_EQ (tier::effectiveKey (0, 5, 3), 12); // C, another scale: minor
    EXPECT_EQ (tier::effectiveKey (2, 0, 7), 2); // D, Auto with a major key detected
    EXPECT_EQ (tier::effectiveKey (2, 0, 19), 14); // D, Auto with a minor key detected
    EXPECT_EQ (tier::effectiveKey (2, 0, -1), 14); // D, Auto with nothing detected

    struct FoldCase
    {
        float d, folded;
    };
    const FoldCase folds[] = { { 14.0f, 2.0f }, { -14.0f, -2.0f }, { 6.0f, -6.0f },  { -6.0f, 6.0f }, { 7.0f, -5.0f },
                               { -7.0f, 5.0f }, { 18.0f, -6.0f },  { -18.0f, 6.0f }, { 0.4f, 0.4f } };
    for (const auto& f : folds)
        EXPECT_FLOAT_EQ (tier::foldOctaves (f.d), f.folded) << f.d;

    // The windowed fold keeps ties inside and works on any arithmetic type.
    EXPECT_DOUBLE_EQ (tier::foldOctavesWithin (6.5, 6.5), 6.5);
    EXPECT_DOUBLE_EQ (tier::foldOctavesWithin (6.6, 6.5), -5.4);
    EXPECT_DOUBLE_EQ (tier::foldOctavesWithin (-30.0, 6.5), -6.0);
    EXPECT_EQ (tier::foldOctavesWithin (19L, 7L), 7L);
    EXPECT_EQ (tier::foldOctavesWithin (-8L, 7L), 4L);

    struct LevelCase
    {
        float velocity, level;
    };
    const LevelCase levels[] = { { 0.0f, 0.35f }, { 0.5f, 0.675f }, { 1.0f, 1.0f }, { 1.6f, 1.0f }, { -1.0f, 0.35f } };
    for (const auto& l : levels)
        EXPECT_FLOAT_EQ (tier::velocityToLevel (l.velocity), l.level) << l.velocity;
}

TEST (PlaybackRules, NearestStepOfAHit)
{
    struct Case
    {
        double beat, swing;
        int index;
    };
    const Case cases[] = {
        { 0.125, 0.0, 0 }, // exactly half way: the earlier step
        { 0.126, 0.0, 1 },  { 1.0, 0.0, 4 },   { 3.99, 0.0, 0 }, // nearest is step 16, the pattern start again
        { -0.25, 0.0, 15 }, // before the start: counted from the end
        { -0.3, 0.0, 15 },  { 0.875, 0.5, 3 }, // step 3 sits at 3.5 steps with swing 0.5
        { 0.75, 0.5, 3 },   { 0.675, 0.5, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::nearestStepIndex (c.beat, 0.25, c.swing, 16), c.index) << c.beat << " swing " << c.swing;
}

TEST (HitScheduling, RatchetsSpreadOverTheStepWithNoteOffs)
{
    struct Case
    {
        int ratchets, length, play;
        float slotLength;
        bool fromHit;
        std::vector<long> offsets; // tier hit times after the hit
        std::vector<float> levels; // velocity of each, relative to step velocity x strength
        std::vector<long> noteOffs; // note-off times after the hit, empty: none
        bool carriesHitId;
    };
    const std::vector<Case> cases = {
        { 3, 2, 3, 0.5f, true, { 0, 4000, 8000 }, { 1.0f, 0.8f, 0.8f }, { 2000, 6000, 10000 }, false },
        { 4, 1, 3, 0.5f, true, { 0, 1500, 3000, 4500 }, { 1.0f, 0.8f, 0.8f, 0.8f }, { 750, 2250, 3750, 5250 }, false },
        { 1, 1, 3, 0.5f, true, { 0 }, { 1.0f }, { 3000 }, true }, // gated by the hit: half the interval (one step)
        { 1, 1, 3, 1.0f, true, { 0 }, { 1.0f }, {}, false }, // a whole Hit: id -1, no note-off
        { 1, 1, 1, 1.0f, true, { 0 }, { 1.0f }, {}, true }, // Gate at full length: the hit's end releases
        { 2, 1, 1, 1.0f, false, { 0, 3000 }, { 1.0f, 0.8f }, { 3000, 6000 }, false },
        { 1, 3, 3, 0.001f, false, { 0 }, { 1.0f }, { 192 }, false }, // at least 4 ms
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.params.slots[0] = liveSlot();
        rig.params.slots[0].play = c.play;
        rig.params.slots[0].length = c.slotLength;
        putSample (*rig.snapshot, 0, oneShot (500.0, 0.5, 0.5f));
        tier::Step step;
        step.on = 1;
        step.ratchets = (std::uint8_t) c.ratchets;
        step.length = (std::uint8_t) c.length;
        step.velocity = 0.5f;
        step.semitones = -3;
        const std::int64_t t = 100000;
        rig.engine->scheduleTierHit (0, t, 4242, 61, &step, 0.8f, tier::GridStep { 6000.0 }, c.fromHit, rig.ctx());
        const auto all = rig.drainEvents();
        const auto hits = ofKind (all, tier::EventKind::tierHit);
        const auto offs = ofKind (all, tier::EventKind::tierNoteOff);
        ASSERT_EQ (hits.size(), c.offsets.size());
        for (size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_EQ (hits[i].time - t, c.offsets[i]) << "ratchet " << i;
            EXPECT_FLOAT_EQ (hits[i].velocity, c.levels[i] * 0.5f * 0.8f);
            EXPECT_EQ (hits[i].semitones, -3);
            EXPECT_EQ (hits[i].note, 61);
            if (c.carriesHitId)
            {
                EXPECT_EQ (hits[i].id, 4242);
            }
            else if (c.play == 3 && c.slotLength >= 0.999f)
            {
                EXPECT_EQ (hits[i].id, -1);
            }
            else
            {
                EXPECT_NE (hits[i].id, 4242);
            }
        }
        ASSERT_EQ (offs.size(), c.noteOffs.size());
        for (size_t i = 0; i < offs.size(); ++i)
        {
            EXPECT_EQ (offs[i].time - t, c.noteOffs[i]) << "note-off " << i;
            EXPECT_EQ (offs[i].id, hits[i].id);
        }
    }
}

TEST (HitScheduling, IntervalToThePreviousHitSetsTheGate)
{
    struct Case
    {
        long gap; // samples since the tier's previous hit, 0: no previous hit
        long noteOff;
    };
    const Case cases[] = {
        { 0, 3000 }, // first hit: one step (6000) x length 0.5
        { 240, 480 }, // 5 ms apart: 20 ms
        { 144000, 48000 }, // 3 s apart: 2 s
        { 192000, 48000 }, // exactly 4 s: still an interval, capped at 2 s
        { 192001, 3000 }, // beyond 4 s: one step again
        { 24000, 12000 }, // half a second
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.params.slots[0] = liveSlot();
        rig.params.slots[0].length = 0.5f;
        putSample (*rig.snapshot, 0, oneShot (500.0, 0.5, 0.5f));
        const std::int64_t t = 1000000;
        if (c.gap > 0)
        {
            rig.engine->scheduleTierHit (0, t - c.gap, 1, -1, nullptr, 1.0f, tier::GridStep { 6000.0 }, true,
                                         rig.ctx());
            rig.drainEvents();
        }
        rig.engine->scheduleTierHit (0, t, 2, -1, nullptr, 1.0f, tier::GridStep { 6000.0 }, true, rig.ctx());
        const auto offs = ofKind (rig.drainEvents(), tier::EventKind::tierNoteOff);
        ASSERT_EQ (offs.size(), 1u);
        EXPECT_EQ (offs[0].time - t, c.noteOff) << "gap " << c.gap;
    }
}

TEST (HitScheduling, GuideHitsPassBandsStepsAndPagesAsTheirTiersAsk)
{
    Rig rig;
    for (int k = 0; k < 4; ++k)
    {
        rig.params.slots[(size_t) k] = liveSlot();
        putSample (*rig.snapshot, k, oneShot (500.0, 0.2, 0.5f));
    }
    rig.params.slots[0].band = 1; // low only
    rig.params.slots[1].band = 3; // high only
    rig.params.slots[2].trig = 3; // pattern on hits: step 2 only
    rig.snapshot->tiers[2].steps[2].on = 1;
    rig.params.slots[3].trig = 4; // pattern in gaps: never from a hit
    rig.runFrames (512); // the transport has been playing

    struct Case
    {
        int band;
        double beat;
        std::vector<int> tiers; // tiers that get a tier hit
    };
    const std::vector<Case> cases = {
        { 1, 0.0, { 0 } },        { 3, 0.0, { 1 } }, { 2, 0.5, { 2 } }, // beat 0.5 is step 2
        { -1, 0.5, { 0, 1, 2 } }, // a MIDI hit (no band) passes every band choice
        { -1, 0.26, { 0, 1 } }, // step 1 is off for the pattern tier
    };
    for (const auto& c : cases)
    {
        rig.drainEvents();
        rig.drainHits();
        rig.engine->onGuideHit (50000, 64, c.band, 77, c.band < 0 ? 1 : 0, 0.9f, c.beat, rig.ctx());
        std::vector<int> got;
        for (const auto& e : ofKind (rig.drainEvents(), tier::EventKind::tierHit))
            got.push_back (e.tier);
        EXPECT_EQ (got, c.tiers) << "band " << c.band << " beat " << c.beat;

        const auto hits = rig.drainHits();
        ASSERT_GE (hits.size(), 1u);
        EXPECT_EQ (hits[0].hitKind, 0);
        EXPECT_EQ (hits[0].band, c.band < 0 ? 0 : c.band);
        EXPECT_EQ (hits[0].note, 64);
        EXPECT_EQ (hits.size(), 1 + c.tiers.size()); // one tier trigger per answer
    }

    // Off the TIERS page nothing is answered, but the hit is still listed.
    rig.params.mode = 1;
    rig.engine->onGuideHit (60000, -1, 1, 78, 0, 0.9f, 1.0, rig.ctx());
    EXPECT_TRUE (ofKind (rig.drainEvents(), tier::EventKind::tierHit).empty());
    const auto hits = rig.drainHits();
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_EQ (hits[0].note, 255);
}

TEST (HitScheduling, LearnCapturesStepsOfTheTakeOnly)
{
    // A take that began at beat 4 (step 16 of sixteenths) and lasts 16 steps.
    struct Case
    {
        double beat;
        int step; // -1: not captured
    };
    struct SwungCase
    {
        double beat;
        double swing;
        int step; // -1: not captured
    };
    const SwungCase cases[] = {
        { 4.0, 0.0, 0 },
        { 4.26, 0.0, 1 },
        { 7.74, 0.0, 15 },
        { 8.0, 0.0, -1 },
        { 3.8, 0.0, -1 },
        { 5.0, 0.0, 4 },
        { NAN, 0.0, -1 },
        { 4.125, 0.0, 1 }, // halfway: the later step
        // Off-beats played swung belong to the step they sound on, also a little late.
        // (step 1 sounds at beat 4.375 at a swing of a half: straight rounding took it to step 2)
        { 4.375, 0.5, 1 },
        { 4.3825, 0.45, 1 },
        { 4.435, 0.5, 1 },
        { 4.44, 0.5, 2 },
        { 4.05, 0.5, 0 },
        { 4.1875, 0.5, 1 },
        { 7.875, 0.5, 15 },
        { 7.975, 0.5, -1 },
        { 3.99, 0.5, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::learnTakeStep (c.beat, 0.25, c.swing, { 16, 16, 0 }, 16), c.step)
            << c.beat << " swing " << c.swing;

    // The same take in a host loop from beat 2 to beat 6, which went back to beat 2 after 8 steps:
    // a hit lies as far into the take as it lies from there and goes on the step it sounds on.
    const tier::LearnTakePlace wrapped { 16, 8, 8 };
    const SwungCase wrappedCases[] = { { 2.0, 0.0, 8 }, { 1.99, 0.0, 8 }, { 3.74, 0.0, 15 }, { 3.9, 0.0, -1 } };
    for (const auto& c : wrappedCases)
        EXPECT_EQ (tier::learnTakeStep (c.beat, 0.25, c.swing, wrapped, 16), c.step) << "after the wrap: " << c.beat;

    // Guide hits reach the LEARN FIFO only while a take records, with what was heard.
    Rig rig;
    auto& telemetry = rig.engine->telemetry();
    tier::LearnCapture cap;
    const double beat = 0.25 * (double) (rig.engine->learnTake().startStep() + 3);
    rig.engine->onGuideHit (1000, 60, -1, 5, 1, 0.7f, beat, rig.ctx());
    EXPECT_FALSE (telemetry.learnFifo.pop (cap));
    telemetry.learnState.store (tier::LearnState::recording);
    rig.engine->onGuideHit (1000, 60, -1, 5, 1, 0.7f, beat, rig.ctx());
    ASSERT_TRUE (telemetry.learnFifo.pop (cap));
    EXPECT_EQ (cap.step, 3);
    EXPECT_FLOAT_EQ (cap.strength, 0.7f);
    EXPECT_FLOAT_EQ (cap.note, 60.0f);
    EXPECT_EQ (cap.fromMidi, 1);
    EXPECT_FALSE (telemetry.learnFifo.pop (cap));
}

TEST (HitScheduling, TrackItselfTiersQueueGhostNotes)
{
    Rig rig;
    rig.params.width = 0.5f;
    auto& slot = rig.params.slots[0];
    slot = liveSlot();
    slot.pan = 0.5f;
    slot.pitch = 3.0f;
    slot.gain = 0.5f;
    rig.snapshot->tiers[0].kind = 2;

    // Hit play from a hit: ratcheted ghost notes of the hit's own moment.
    tier::Step step;
    step.ratchets = 2;
    step.length = 1;
    step.semitones = 2;
    step.velocity = 1.0f;
    const double sps = 6000.0;
    rig.engine->scheduleTierHit (0, 200000, 9, -1, &step, 1.0f, tier::GridStep { sps }, true, rig.ctx());
    auto ghosts = ofKind (rig.drainEvents(), tier::EventKind::ghostStart);
    ASSERT_EQ (ghosts.size(), 2u);
    const double dur = (0.85 * 1.0 + 0.15) * 1 * sps / 48000.0 / 2.0;
    EXPECT_EQ (ghosts[0].time, 200000);
    EXPECT_EQ (ghosts[1].time, 200000 + 3000);
    EXPECT_EQ (ghosts[0].source, 200000);
    EXPECT_FLOAT_EQ (ghosts[0].pitch, 5.0f);
    EXPECT_FLOAT_EQ (ghosts[0].gain, 0.5f);
    EXPECT_FLOAT_EQ (ghosts[1].gain, 0.4f);
    EXPECT_NEAR (ghosts[0].hold, 0.6 * dur, 1e-6);
    const float p = (0.5f * 1.2f + 0.4f) * 0.5f;
    EXPECT_NEAR (ghosts[0].gainL, std::sqrt (1.0f - p), 1e-6f);
    EXPECT_NEAR (ghosts[0].gainR, std::sqrt (1.0f + p), 1e-6f);

    // On a swung odd step they share the half step left to it.
    rig.engine->scheduleTierHit (0, 250000, 12, -1, &step, 1.0f, tier::GridStep { sps, 15, 0.5 }, true, rig.ctx());
    ghosts = ofKind (rig.drainEvents(), tier::EventKind::ghostStart);
    ASSERT_EQ (ghosts.size(), 2u);
    EXPECT_EQ (ghosts[1].time - ghosts[0].time, 1500);
    EXPECT_NEAR (ghosts[0].hold, 0.6 * dur / 2.0, 1e-6);

    // Gate play: one held ghost that the hit's end releases (no note-off at full length) ...
    slot.play = 1;
    rig.engine->scheduleTierHit (0, 300000, 10, 62, nullptr, 1.0f, tier::GridStep { sps }, true, rig.ctx());
    auto all = rig.drainEvents();
    ghosts = ofKind (all, tier::EventKind::ghostStart);
    ASSERT_EQ (ghosts.size(), 1u);
    EXPECT_EQ (ghosts[0].voiceId, 10);
    EXPECT_LT (ghosts[0].hold, 0.0f);
    EXPECT_EQ (ghosts[0].followNotes, 0); // notes not followed
    EXPECT_TRUE (ofKind (all, tier::EventKind::tierNoteOff).empty());

    // ... but a pattern step has no end of its own: it gets a note-off after its length.
    rig.engine->scheduleTierHit (0, 400000, 11, -1, nullptr, 1.0f, tier::GridStep { sps }, false, rig.ctx());
    const auto offs = ofKind (rig.drainEvents(), tier::EventKind::tierNoteOff);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].id, 11);
    EXPECT_EQ (offs[0].time, 400000 + 6000);
    // A swung even step holds on until the late odd step after it starts.
    rig.engine->scheduleTierHit (0, 500000, 13, -1, &step, 1.0f, tier::GridStep { sps, 14, 0.5 }, false, rig.ctx());
    const auto swungOffs = ofKind (rig.drainEvents(), tier::EventKind::tierNoteOff);
    ASSERT_EQ (swungOffs.size(), 1u);
    EXPECT_EQ (swungOffs[0].time, 500000 + 9000);

    // The instrument never plays the track.
    Rig instrument (48000.0, true);
    instrument.params.slots[0] = slot;
    instrument.snapshot->tiers[0].kind = 2;
    instrument.engine->scheduleTierHit (0, 1000, 1, -1, nullptr, 1.0f, tier::GridStep { sps }, true, instrument.ctx());
    EXPECT_TRUE (instrument.drainEvents().empty());
}

TEST (HitScheduling, PushEventShapesAGhostNote)
{
    Rig rig;
    rig.engine->pushEvent (2, 5000, 1000, false, false, 12.0f, 0.3f, -1.0f, 900.0f, 0.1f);
    const auto e = rig.drainEvents();
    ASSERT_EQ (e.size(), 1u);
    EXPECT_EQ (e[0].kind, tier::EventKind::ghostStart);
    EXPECT_EQ (e[0].source, 1000);
    EXPECT_FLOAT_EQ (e[0].hold, 0.055f);
    EXPECT_FLOAT_EQ (e[0].release, 0.045f);
    EXPECT_EQ (e[0].length, 9600); // 0.1 s at double speed
    EXPECT_NEAR (e[0].gainL, std::sqrt (2.0f), 1e-6f);
    EXPECT_EQ (e[0].gainR, 0.0f);
    EXPECT_EQ (e[0].ghostTier, 2);
    EXPECT_EQ (e[0].resample, 0);

    rig.engine->pushEvent (0, 5000, 1000, true, false, 0.0f, 0.3f, 0.0f, 900.0f, 0.01f);
    const auto r = rig.drainEvents();
    ASSERT_EQ (r.size(), 1u);
    EXPECT_EQ (r[0].resample, 1); // reverse plays by speed
    EXPECT_FLOAT_EQ (r[0].release, 0.01f);
}

TEST (HitScheduling, LiveHitsEndWhenTheyDecayOrWhenTheNextOneStarts)
{
    Rig rig;
    rig.params.sense = 0.6f;
    rig.current = nullptr; // no tiers: only the guide hits and their ends
    // Three clicks: the first two 50 ms apart, the first soft with a slow decay (it still rings
    // when the loud second one starts), the third alone and short.
    std::vector<float> in ((size_t) (1.0 * 48000.0), 0.0f);
    addClick (in, 4800, 0.4f, 40.0);
    addClick (in, 4800 + 2400, 0.95f, 3.0);
    addClick (in, 30000, 0.9f, 3.0);
    rig.run (in); // 120 BPM at 48 kHz from beat 0: 24000 samples a beat

    std::vector<tier::TrackHit> guideHits;
    for (const auto& h : rig.drainHits())
        if (h.hitKind == 0)
            guideHits.push_back (h);
    ASSERT_EQ (guideHits.size(), 3u);
    EXPECT_NEAR (guideHits[0].beat * 24000.0, 4800.0, 4.0); // beats of the onsets, not of the dispatch
    EXPECT_NEAR (guideHits[1].beat * 24000.0, 7200.0, 4.0);
    EXPECT_NEAR (guideHits[2].beat * 24000.0, 30000.0, 4.0);

    std::vector<tier::EngineEvent> ends;
    for (const auto& e : rig.drainEvents())
        if (e.kind == tier::EventKind::hitEnd)
            ends.push_back (e);
    ASSERT_EQ (ends.size(), 3u);
    // ids in serial order; the first hit ends where the second begins
    EXPECT_EQ (ends[1].id, ends[0].id + 1);
    EXPECT_NEAR ((double) ends[0].time, 7200.0, 4.0);
    // the others end once their level has fallen under 0.22 of the peak, at least 20 ms on
    EXPECT_GT (ends[1].time, 7200 + 960);
    EXPECT_LT (ends[1].time, 7200 + 4800);
    EXPECT_GT (ends[2].time, 30000 + 960);
    EXPECT_LT (ends[2].time, 30000 + 4800);
}

namespace
{
/** Tiers 1 to 3 answer the low, mid and high band, tier 4 any band; each plays a short tone. */
void listenOnEveryBand (Rig& rig)
{
    for (int k = 0; k < 4; ++k)
    {
        rig.params.slots[(size_t) k] = liveSlot();
        rig.params.slots[(size_t) k].band = k < 3 ? k + 1 : 0;
        putSample (*rig.snapshot, k, oneShot (500.0, 0.05, 0.5f));
    }
}

/** For each guide hit the rig heard, in order, the tiers that answered it. */
std::vector<std::vector<int>> tiersAnsweringEachHit (Rig& rig)
{
    std::vector<std::vector<int>> answered;
    for (const auto& h : rig.drainHits())
    {
        if (h.hitKind == 0)
            answered.emplace_back();
        else if (h.hitKind == 1 && !answered.empty())
            answered.back().push_back (h.band);
    }
    return answered;
}
} // namespace

// Live audio through the block loop: a hat struck together with a kick or snare reaches the
// high-band tier as well, while the kick or snare keeps its own answer and a tier that takes any
// band answers the hit once.
TEST (HitScheduling, HatStruckWithADrumAlsoReachesTheHighBandTiers)
{
    Rig rig;
    listenOnEveryBand (rig);
    struct Case
    {
        const char* name;
        bool kick, snare, hat;
        std::vector<int> tiers; // tiers that answer, in tier order (a hat heard late answers last)
        double hatLateMs = 0.0; // the hat this long after the drum (after the band is decided)
        float drumGain = 1.0f;
    };
    const std::vector<Case> cases = {
        { "kick", true, false, false, { 0, 3 } },
        { "kick and hat", true, false, true, { 0, 2, 3 } },
        { "snare", false, true, false, { 1, 3 } },
        { "snare and hat", false, true, true, { 1, 2, 3 } },
        { "hat", false, false, true, { 2, 3 } },
        { "snare, hat 16 ms later", false, true, true, { 1, 2, 3 }, 16.0 },
        { "kick, hat 16 ms later", true, false, true, { 0, 2, 3 }, 16.0 },
        // A ghost stroke's own wires set the split of a snare with a hat apart; a hat that joins it
        // late is heard as the hat alone in what rose since the decision.
        { "ghost snare, hat 16 ms later", false, true, true, { 1, 2, 3 }, 16.0, 0.1f },
    };
    std::vector<float> in ((size_t) (0.3 * 48000.0 + 0.6 * 48000.0 * (double) cases.size()), 0.0f);
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const auto at = (size_t) ((0.3 + 0.6 * (double) c) * 48000.0);
        std::vector<float> drum (in.size(), 0.0f);
        if (cases[c].kick)
            addKick (drum, at);
        if (cases[c].snare)
            addSnare (drum, at);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] += cases[c].drumGain * drum[i];
        if (cases[c].hat)
            addHat (in, at + (size_t) (cases[c].hatLateMs * 48.0));
    }
    const double firstBeat = rig.transport.ppq;
    rig.run (in);
    rig.runSilence (0.2);

    // The tiers answering each hit, and when the hat's tier answered it (seconds).
    std::vector<std::vector<int>> answered;
    std::vector<double> hatAt;
    for (const auto& h : rig.drainHits())
    {
        if (h.hitKind == 0)
        {
            answered.emplace_back();
            hatAt.push_back (-1.0);
        }
        else if (h.hitKind == 1 && !answered.empty())
        {
            answered.back().push_back (h.band);
            if (h.band == 2)
                hatAt.back() = (h.beat - firstBeat) * rig.samplesPerBeat() / 48000.0;
        }
    }
    ASSERT_EQ (answered.size(), cases.size());
    for (size_t c = 0; c < cases.size(); ++c)
    {
        std::sort (answered[c].begin(), answered[c].end());
        EXPECT_EQ (answered[c], cases[c].tiers) << cases[c].name;
        // A hat heard after the band time is answered where it begins, not at the drum's onset.
        if (cases[c].hat)
        {
            EXPECT_NEAR (hatAt[c], 0.3 + 0.6 * (double) c + 0.001 * cases[c].hatLateMs, 0.002) << cases[c].name;
        }
    }
}

TEST (PlaybackModes, ResolvedWarpFallsBackWhenTheSampleCannotPlayIt)
{
    struct Case
    {
        int slotWarp, autoWarp;
        bool reverse;
        int play;
        bool tempoLoop;
        int slices;
        bool bank, tonal;
        int marks;
        tier::WarpMode expected;
    };
    using W = tier::WarpMode;
    const Case cases[] = {
        { 3, 1, false, 3, false, 1, false, true, 10, W::tones }, // Tones with pitch marks
        { 3, 1, false, 3, false, 1, false, true, 3, W::repitch }, // fewer than 4 marks: Repitch
        { 0, 3, false, 3, false, 1, false, true, 2, W::repitch }, // Auto standing for Tones, same
        { 3, 1, true, 3, false, 1, false, true, 10, W::repitch }, // reverse always Repitch
        { 4, 1, false, 3, false, 1, false, false, 0, W::complex }, // Complex stays
        { 2, 1, false, 1, true, 8, false, false, 0, W::beats }, // Beats: gated sliced tempo loop
        { 2, 1, false, 3, true, 8, false, false, 0, W::repitch }, // Beats on hits: Repitch
        { 2, 1, false, 1, false, 8, false, false, 0, W::repitch }, // gated, but not a tempo loop
        { 2, 1, false, 1, true, 1, false, false, 0, W::repitch }, // gated tempo loop of one slice
        { 5, 1, false, 3, false, 1, true, true, 10, W::slice }, // Slice with a bank, on hits
        { 5, 1, false, 3, false, 1, false, true, 10, W::tones }, // no bank: Tones for a tonal sample
        { 5, 1, false, 3, false, 1, false, false, 0, W::complex }, // and Complex otherwise
        { 5, 1, false, 1, false, 1, true, true, 10, W::tones }, // gated without a sliced tempo loop
        { 5, 1, false, 1, true, 4, true, false, 0, W::slice }, // gated sliced tempo loop with a bank
        { 5, 1, false, 3, false, 1, false, true, 2, W::repitch }, // tonal without marks: Tones, then Repitch
        { 9, 1, false, 3, false, 1, false, false, 0, W::repitch }, // out of range
    };
    for (const auto& c : cases)
    {
        auto s = oneShot (200.0, 0.1, 0.5f);
        s->autoWarp = c.autoWarp;
        s->tonal = c.tonal;
        for (int m = 0; m < c.marks; ++m)
        {
            s->pitchMarks.push_back (m * 100);
            s->markVoiced.push_back (1);
        }
        if (c.bank)
            s->shiftBank[3].assign (10, 0);
        tier::RenderTier t;
        t.kind = 1;
        t.sample = s;
        t.tempoLoop = c.tempoLoop;
        t.sliceCount = c.slices;
        tier::SlotParams slot;
        slot.play = c.play;
        slot.warp = c.slotWarp;
        slot.reverse = c.reverse;
        const auto modes = tier::resolveSlotModes (slot, t);
        EXPECT_EQ (modes.warp, c.expected) << "warp " << c.slotWarp << " play " << c.play << " marks " << c.marks;
        EXPECT_EQ (modes.slicedLoop(), c.play == 1 && (c.expected == W::beats || c.expected == W::slice));
    }
}

TEST (PlaybackModes, PlayIsTheSlotsChoiceOrWhatTheSlotHoldsPlaysByDefault)
{
    auto s = oneShot (200.0, 0.1, 0.5f);
    s->autoPlay = 1;
    tier::RenderTier sampleTier;
    sampleTier.kind = 1;
    sampleTier.sample = s;
    tier::RenderTier trackTier;
    trackTier.kind = 2;
    tier::SlotParams slot;
    slot.trig = 3;
    slot.warp = 2;

    slot.play = 0;
    EXPECT_EQ (tier::resolveSlotModes (slot, sampleTier).play, tier::PlayMode::gate); // the sample's own
    EXPECT_EQ (tier::resolveSlotModes (slot, trackTier).play, tier::PlayMode::hit); // the track: Hit
    slot.play = 2;
    EXPECT_EQ (tier::resolveSlotModes (slot, sampleTier).play, tier::PlayMode::chop);
    EXPECT_EQ (tier::resolveSlotModes (slot, trackTier).play, tier::PlayMode::chop);

    // The track plays the warp as chosen (only Repitch means anything there); an empty slot has
    // nothing to resolve.
    const auto track = tier::resolveSlotModes (slot, trackTier);
    EXPECT_EQ (track.kind, tier::TierKind::track);
    EXPECT_EQ (track.rhythm, tier::RhythmSource::patternOnHits);
    EXPECT_EQ (track.warp, tier::WarpMode::beats);
    EXPECT_FALSE (track.slicedLoop());
    const auto empty = tier::resolveSlotModes (slot, tier::RenderTier {});
    EXPECT_EQ (empty.kind, tier::TierKind::empty);
    EXPECT_FALSE (empty.slicedLoop());
}

namespace
{
/** A hat at `at` and, lateMs after it, a kick (drum 1), a snare (2) or nothing (0). */
void addHatThenDrum (std::vector<float>& v, size_t at, int drum, double lateMs)
{
    addHat (v, at);
    const auto drumAt = at + (size_t) (lateMs * 48.0);
    if (drum == 1)
        addKick (v, drumAt);
    else if (drum == 2)
        addSnare (v, drumAt);
}

/** What a counted run saw: heap calls inside the engine's process after the first second (the first
    blocks may set up what the engine keeps for good), and the most voices sounding at once. */
struct CountedRun
{
    long heapCalls = 0;
    int mostVoices = 0;
};

/** Runs the guide through the rig block by block, on the track or on the sidechain. */
CountedRun runCounted (Rig& rig, const std::vector<float>& guide, bool onSidechain)
{
    CountedRun run;
    std::vector<float> l ((size_t) rig.blockSize), r ((size_t) rig.blockSize);
    for (size_t pos = 0; pos < guide.size(); pos += (size_t) rig.blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) rig.blockSize, guide.size() - pos);
        const float* in = guide.data() + pos;
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        if (!onSidechain)
        {
            std::copy (in, in + n, l.begin());
            std::copy (in, in + n, r.begin());
        }
        {
            tiertest::ScopedAllocationCount count;
            rig.engine->process (l.data(), r.data(), onSidechain ? in : nullptr, onSidechain ? in : nullptr, l.data(),
                                 r.data(), n, rig.transport, nullptr, 0, rig.params, rig.current, rig.clip);
            if (pos >= 48000)
                run.heapCalls += (long) (count.counts().allocations + count.counts().frees);
        }
        run.mostVoices = std::max (run.mostVoices, (int) rig.engine->telemetry().activeVoiceCount.load());
        rig.collectEvents();
        rig.transport.ppq += n / rig.samplesPerBeat();
    }
    return run;
}

/** The instrument with a tier on every band and one that takes any band, fed the guide on its
    sidechain: the tiers answering each guide hit, in tier order. */
std::vector<std::vector<int>> answersToSidechain (Rig& rig, const std::vector<float>& side)
{
    rig.params.guide = (int) tier::GuideSource::sidechain;
    listenOnEveryBand (rig);
    runCounted (rig, side, true);
    auto answered = tiersAnsweringEachHit (rig);
    for (auto& tiers : answered)
        std::sort (tiers.begin(), tiers.end());
    return answered;
}
} // namespace

// The instrument hears its guide on the sidechain without look-ahead, so it answers a kick or a
// snare a moment after the onset, before a hat struck a few ms later can be heard. That hat still
// reaches the high-band tier once it is heard, also when it comes after the band time, and the
// drum keeps the answer it has without the hat; a drum without a hat brings none, and a tier that
// takes any band answers each hit once.
TEST (HitScheduling, InTheInstrumentAHatStruckJustAfterItsDrumStillReachesTheHighBandTiers)
{
    Rig rig (48000.0, true);
    struct Case
    {
        bool kick;
        double hatLateMs; // < 0: no hat
    };
    // For each drum: alone first, then with a hat struck after it, within the band time and after
    // it (the main stroke of a flam whose grace note the onset was, too soon for an onset of its own).
    const std::vector<Case> cases
        = { { true, -1.0 },  { true, 1.0 },  { true, 2.5 },  { true, 4.0 },  { true, 20.0 },  { true, 35.0 },
            { false, -1.0 }, { false, 1.0 }, { false, 2.5 }, { false, 4.0 }, { false, 20.0 }, { false, 35.0 } };
    std::vector<float> side ((size_t) (0.5 * 48000.0 + 0.6 * 48000.0 * (double) cases.size()), 0.0f);
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const auto at = (size_t) ((0.3 + 0.6 * (double) c) * 48000.0);
        if (cases[c].kick)
            addKick (side, at);
        else
            addSnare (side, at);
        if (cases[c].hatLateMs >= 0.0)
            addHat (side, at + (size_t) (cases[c].hatLateMs * 48.0));
    }

    auto answered = answersToSidechain (rig, side);
    ASSERT_EQ (answered.size(), cases.size());
    std::vector<int> alone;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        if (cases[c].hatLateMs < 0.0)
        {
            alone = answered[c];
            ASSERT_EQ (alone.size(), 2u) << c; // its drum tier and the tier of any band
            EXPECT_TRUE (alone[0] == 0 || alone[0] == 1) << c;
            EXPECT_EQ (alone[1], 3) << c;
            continue;
        }
        auto expected = alone;
        expected.insert (expected.begin() + 1, 2);
        EXPECT_EQ (answered[c], expected)
            << (cases[c].kick ? "kick" : "snare") << ", hat " << cases[c].hatLateMs << " ms later";
    }
}

// The other way round: a hat struck a few ms before its kick or snare is what the instrument hears
// at the onset, so it answers the hit as a hat. The drum still reaches its own band's tier once it
// is heard, and the hat keeps its answer; a tier that takes any band answers each hit once.
TEST (HitScheduling, InTheInstrumentADrumStruckJustAfterItsHatStillReachesItsBandsTiers)
{
    Rig rig (48000.0, true);
    struct Case
    {
        int drum; // 0 none, 1 kick, 2 snare
        double drumLateMs;
        std::vector<int> tiers;
    };
    const std::vector<Case> cases = {
        { 0, 0.0, { 2, 3 } },    { 1, 1.0, { 0, 2, 3 } }, { 1, 2.5, { 0, 2, 3 } }, { 1, 4.0, { 0, 2, 3 } },
        { 2, 1.0, { 1, 2, 3 } }, { 2, 2.5, { 1, 2, 3 } }, { 2, 4.0, { 1, 2, 3 } },
    };
    std::vector<float> side ((size_t) (0.5 * 48000.0 + 0.6 * 48000.0 * (double) cases.size()), 0.0f);
    for (size_t c = 0; c < cases.size(); ++c)
    {
        addHatThenDrum (side, (size_t) ((0.3 + 0.6 * (double) c) * 48000.0), cases[c].drum, cases[c].drumLateMs);
    }

    const auto answered = answersToSidechain (rig, side);
    ASSERT_EQ (answered.size(), cases.size());
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const char* drum = cases[c].drum == 0 ? "hat alone" : cases[c].drum == 1 ? "kick" : "snare";
        EXPECT_EQ (answered[c], cases[c].tiers) << drum << " " << cases[c].drumLateMs << " ms after the hat";
    }
}

// A kick or snare struck 10 to 35 ms behind its hat (a foot or hand behind the hat, or a sample
// whose sound begins later) comes after the band time and inside the onset detector's refractory
// span, so it gets no onset of its own: the hit was answered as a hat alone. It reaches its own
// band's tiers in both builds, the hat keeps its answer, a tier that takes any band answers once,
// a hat alone gains no drum, and no heap is touched; the effect, which hears the drum before it
// plays the hit, answers it where it begins. A drum struck about as late as the refractory span
// lasts may get an onset of its own after all: it is answered once, not twice.
TEST (HitScheduling, ADrumStruckBehindItsHatStillReachesItsBandsTiers)
{
    struct Case
    {
        int drum; // 0 none, 1 kick, 2 snare
        double drumLateMs;
    };
    std::vector<Case> cases { { 0, 0.0 } };
    for (const int drum : { 1, 2 })
        for (const double late : { 10.0, 16.0, 25.0, 35.0, 44.0, 46.0, 48.0, 50.0, 53.0 })
            cases.push_back ({ drum, late });
    const auto slotAt = [] (size_t c) { return 0.3 + 0.6 * (double) c; }; // seconds
    std::vector<float> guide ((size_t) (0.5 * 48000.0 + 0.6 * 48000.0 * (double) cases.size()), 0.0f);
    for (size_t c = 0; c < cases.size(); ++c)
    {
        addHatThenDrum (guide, (size_t) (slotAt (c) * 48000.0), cases[c].drum, cases[c].drumLateMs);
    }

    for (const bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument ? "instrument" : "effect");
        // The effect follows its track, the instrument its sidechain; the heap stays untouched while
        // the tiers sound.
        Rig rig (48000.0, instrument);
        if (instrument)
            rig.params.guide = (int) tier::GuideSource::sidechain;
        listenOnEveryBand (rig);
        const double firstBeat = rig.transport.ppq;
        const CountedRun run = runCounted (rig, guide, instrument);
        EXPECT_EQ (run.heapCalls, 0);
        EXPECT_GT (run.mostVoices, 0);

        // Per case: the guide hits heard and how often each band's tier answered them.
        std::vector<int> hits (cases.size(), 0);
        std::vector<std::array<int, 4>> answers (cases.size(), std::array<int, 4> {});
        std::vector<std::array<double, 4>> answeredAt (cases.size(), std::array<double, 4> {}); // seconds
        long slot = -1;
        for (const auto& h : rig.drainHits())
        {
            const double seconds = (h.beat - firstBeat) * rig.samplesPerBeat() / 48000.0;
            if (h.hitKind == 0)
            {
                slot = std::lround ((seconds - slotAt (0)) / 0.6);
                ASSERT_TRUE (slot >= 0 && slot < (long) cases.size()) << seconds;
                ++hits[(size_t) slot];
            }
            else if (h.hitKind == 1 && slot >= 0 && h.band < 4)
            {
                ++answers[(size_t) slot][h.band];
                answeredAt[(size_t) slot][h.band] = seconds;
            }
        }
        for (size_t c = 0; c < cases.size(); ++c)
        {
            const int drum = cases[c].drum;
            const bool joined = drum == 0 || cases[c].drumLateMs < 40.0;
            SCOPED_TRACE (std::string (drum == 0       ? "hat alone"
                                           : drum == 1 ? "kick "
                                                       : "snare ")
                          + (drum == 0 ? "" : std::to_string ((int) cases[c].drumLateMs) + " ms after the hat"));
            if (joined)
            {
                EXPECT_EQ (hits[c], 1);
            }
            EXPECT_EQ (answers[c][2], 1); // the hat
            // The effect answers the hat at its onset and the drum where the drum begins.
            if (!instrument && drum != 0 && answers[c][(size_t) drum - 1] == 1)
            {
                EXPECT_NEAR (answeredAt[c][2], slotAt (c), 0.002);
                EXPECT_NEAR (answeredAt[c][(size_t) drum - 1], slotAt (c) + 0.001 * cases[c].drumLateMs, 0.002);
            }
            EXPECT_EQ (answers[c][3], hits[c]); // the tier of any band, once per hit
            for (const int tier : { 0, 1 })
            {
                const int expected = drum == tier + 1 ? 1 : 0;
                // The instrument answers a drum's own onset at its first moment, which may name a
                // lone drum wrongly; what matters here is that no drum is answered twice.
                if (instrument && !joined)
                {
                    EXPECT_LE (answers[c][(size_t) tier], 1) << "tier " << tier;
                }
                else
                {
                    EXPECT_EQ (answers[c][(size_t) tier], expected) << "tier " << tier;
                }
            }
        }
    }
}

// A kick whose beater clicks brightly opens with as much above 1 kHz as a snare does, so a look at
// the first moment of each hit that knows only a recorded kit's attacks sends some of them to the
// snare tiers. The instrument hears every hit again once its band time has passed and learns from
// that how this guide's kicks and snares begin: after the first few, its kicks answer on the kick
// tiers at the onset, its snares stay on theirs, and learning and deciding touch no heap while the
// tiers sound.
TEST (HitScheduling, TheInstrumentLearnsHowItsGuidesKicksBegin)
{
    const auto addClickingKick = [] (std::vector<float>& v, size_t at)
    {
        addKick (v, at);
        for (size_t i = 0; i < (size_t) (0.006 * 48000.0) && at + i < v.size(); ++i)
        {
            const double t = (double) i / 48000.0;
            v[at + i] += (float) (0.35 * std::exp (-t / 0.0015) * std::sin (twoPi * 2500.0 * t));
        }
    };
    const int hits = 40; // kicks and snares by turns
    std::vector<float> side ((size_t) ((0.5 + 0.3 * hits) * 48000.0), 0.0f);
    for (int k = 0; k < hits; ++k)
    {
        const auto at = (size_t) ((0.3 + 0.3 * k) * 48000.0);
        if (k % 2 == 0)
            addClickingKick (side, at);
        else
            addSnare (side, at);
    }

    Rig rig (48000.0, true);
    rig.params.guide = (int) tier::GuideSource::sidechain;
    listenOnEveryBand (rig);
    const CountedRun run = runCounted (rig, side, true);
    EXPECT_EQ (run.heapCalls, 0);
    EXPECT_GT (run.mostVoices, 0); // the tiers sounded while it learnt

    auto answered = tiersAnsweringEachHit (rig);
    ASSERT_EQ ((int) answered.size(), hits);
    // Before the guide has taught it, the recorded kit's attacks decide, and to them a clicking
    // kick may be a snare.
    int kicksAsSnaresEarly = 0;
    for (int k = 0; k < 8; k += 2)
        kicksAsSnaresEarly += std::count (answered[(size_t) k].begin(), answered[(size_t) k].end(), 1) > 0 ? 1 : 0;
    EXPECT_GE (kicksAsSnaresEarly, 1);
    for (int k = 12; k < hits; ++k)
    {
        const auto& tiers = answered[(size_t) k];
        const int own = k % 2 == 0 ? 0 : 1;
        EXPECT_TRUE (std::count (tiers.begin(), tiers.end(), own) == 1
                     && std::count (tiers.begin(), tiers.end(), 1 - own) == 0)
            << (k % 2 == 0 ? "kick " : "snare ") << k;
    }
}

// The instrument answers a hit from its first moment. A hit that opens like a drum and only then
// shows itself a hat (a dull stick or foot sound ahead of a hat's hiss, or a hat in a dark room
// whose first moment the drums' tiers took) is heard whole once its band time has passed: the hat
// tiers then answer it too, as a drum heard late behind a hat is answered. The decision at the
// onset remembers how that hat began, so the same stroke again is a hat from its first moment.
TEST (HitScheduling, InTheInstrumentAHitHeardWholeAsAHatStillReachesTheHatTiers)
{
    const auto addDullThenHiss = [] (std::vector<float>& v, size_t at)
    {
        std::uint32_t state = 7u + (std::uint32_t) at;
        float last = 0.0f;
        for (size_t i = 0; i < (size_t) (0.2 * 48000.0) && at + i < v.size(); ++i)
        {
            const double t = (double) i / 48000.0;
            state = state * 1664525u + 1013904223u;
            const float n = (float) ((double) state / 2147483648.0 - 1.0);
            const double thud = t < 0.002 ? 0.6 * std::sin (twoPi * 400.0 * t) : 0.0;
            const double swell = std::clamp ((t - 0.001) / 0.003, 0.0, 1.0);
            v[at + i] += (float) thud + (float) (0.5 * swell * std::exp (-t / 0.04)) * (n - last);
            last = n;
        }
    };
    std::vector<float> side ((size_t) (0.5 * 48000.0 + 0.6 * 48000.0 * 6), 0.0f);
    for (int c = 0; c < 6; ++c)
        addDullThenHiss (side, (size_t) ((0.3 + 0.6 * c) * 48000.0));
    Rig rig (48000.0, true);
    const auto answered = answersToSidechain (rig, side);
    ASSERT_EQ (answered.size(), 6u);
    // The first: the drum tier the first moment chose, then the hat tier, and the tier of any band
    // once.
    ASSERT_EQ (answered[0].size(), 3u);
    EXPECT_TRUE (answered[0][0] == 0 || answered[0][0] == 1);
    EXPECT_EQ (answered[0][1], 2);
    EXPECT_EQ (answered[0][2], 3);
    // The others: the hat tier and the tier of any band, no drum.
    for (size_t c = 1; c < answered.size(); ++c)
        EXPECT_EQ (answered[c], (std::vector<int> { 2, 3 })) << c;
}

// A tier answers a guide hit at the hit's level against the guide's recent loudest (the effect
// hears the hit's first 14 ms before it answers), so accents and soft notes stay apart. The
// instrument answers at the onset, before the level is known, and keeps one full level for every
// hit; before, the first hit after silence read full and every later one the floor, 7.6 dB down.
TEST (HitScheduling, TheEffectAnswersAtTheHitsLevelTheInstrumentAtOneLevel)
{
    const float levels[] = { 0.9f, 0.9f, 0.45f, 0.225f, 0.9f };
    const double keep = std::exp (-0.5 / 2.5); // what the guide's long peak keeps after half a second
    const double strengths[] = { 1.0, 1.0, 0.5 / keep, 0.25 / (keep * keep), 1.0 };
    for (const bool instrument : { false, true })
    {
        Rig rig (48000.0, instrument);
        rig.params.dry = 0.0f;
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (500.0, 0.05, 0.5f));
        std::vector<float> guide ((size_t) (3.0 * 48000.0), 0.0f), out (guide.size());
        for (size_t k = 0; k < 5; ++k)
            addClick (guide, 4800 + k * 24000, levels[k]);
        if (instrument)
            rig.params.guide = (int) tier::GuideSource::sidechain;
        std::vector<float> l ((size_t) rig.blockSize), r ((size_t) rig.blockSize);
        for (size_t pos = 0; pos < guide.size(); pos += (size_t) rig.blockSize)
        {
            const int n = (int) std::min<size_t> ((size_t) rig.blockSize, guide.size() - pos);
            const float* in = guide.data() + pos;
            std::fill (l.begin(), l.end(), 0.0f);
            if (!instrument)
                std::copy (in, in + n, l.begin());
            std::copy (l.begin(), l.end(), r.begin());
            rig.engine->process (l.data(), r.data(), instrument ? in : nullptr, instrument ? in : nullptr, l.data(),
                                 r.data(), n, rig.transport, nullptr, 0, rig.params, rig.current, rig.clip);
            std::copy (l.begin(), l.begin() + n, out.begin() + (long) pos);
            rig.transport.ppq += n / rig.samplesPerBeat();
        }

        // Each answer's peak against the second's (a full one), as the level curve of a velocity
        // makes it. The effect's first answer also carries the track, which plays on until a tier
        // has sounded.
        const size_t latency = instrument ? 0 : 3840;
        std::vector<float> peaks;
        for (size_t k = 0; k < 5; ++k)
        {
            const size_t at = 4800 + k * 24000 + latency;
            peaks.push_back (*std::max_element (out.begin() + (long) at, out.begin() + (long) at + 2400));
        }
        for (size_t k = instrument ? 0 : 1; k < 5; ++k)
        {
            const double want = instrument ? 1.0 : tier::velocityToLevel ((float) strengths[k]);
            EXPECT_NEAR (peaks[k] / peaks[1], want, 0.03) << (instrument ? "instrument" : "effect") << ", hit " << k;
        }
    }
}

// The engine's clock starts at its first sample: a hit already sounding there is answered there,
// not dropped for an onset placed before it.
TEST (HitScheduling, AHitOnTheFirstSampleIsAnswered)
{
    for (const long at : { 0L, 1L, 2L })
    {
        Rig rig;
        rig.params.dry = 0.0f;
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (1000.0, 0.05, 0.5f));
        std::vector<float> in ((size_t) (0.5 * 48000.0), 0.0f);
        addClick (in, (size_t) at);
        rig.run (in);
        std::vector<std::int64_t> answers;
        for (const auto& e : rig.drainEvents())
            if (e.kind == tier::EventKind::tierHit)
                answers.push_back (e.time);
        EXPECT_EQ (answers, (std::vector<std::int64_t> { std::max (0L, at - 1) })) << "click at " << at;
    }
}

// Most hosts do not split a block at their loop's end: the block that crosses it carries the song
// on past the end, and the loop's first step sounds there, on time. The hit list shows each step
// where the loop plays it: every beat of the loop once a pass, the first one at the loop's start,
// none at or past the loop's end. A tier playing from the pattern lists its steps at once; one
// playing in the guide's gaps decides each step a little later, in a block the host has already
// taken back to the loop's start.
TEST (HitScheduling, AHostLoopListsItsStepsWhereTheLoopPlaysThemOnEveryPass)
{
    struct Case
    {
        double loopStart, loopEnd, bpm;
        int blockSize;
    };
    const Case cases[] = {
        { 2.0, 6.0, 120.0, 512 }, { 4.0, 8.0, 140.0, 1024 }, { 3.0, 11.0, 97.0, 512 },
        { 2.0, 6.0, 120.0, 480 }, { 1.5, 3.5, 174.0, 256 }, // a loop that starts and ends off the bar
    };
    constexpr int passes = 4;
    for (const bool instrument : { false, true })
        for (const int trig : { 2, 4 }) // Pattern, Pattern in gaps
            for (const Case& c : cases)
            {
                SCOPED_TRACE (testing::Message()
                              << (instrument ? "instrument" : "effect") << ", trig " << trig << ", loop " << c.loopStart
                              << ".." << c.loopEnd << " at " << c.bpm << " BPM, blocks of " << c.blockSize);
                Rig rig (48000.0, instrument);
                putSample (*rig.snapshot, 0, oneShot (440.0, 0.05, 0.5f));
                rig.params.slots[0] = liveSlot();
                rig.params.slots[0].trig = trig;
                for (int i = 0; i < tier::maxSteps; ++i)
                    rig.snapshot->tiers[0].steps[(size_t) i].on = i % 4 == 0 ? 1 : 0; // every beat
                rig.blockSize = c.blockSize;
                auto& t = rig.transport;
                t.bpm = c.bpm;
                t.loopKnown = t.looping = true;
                t.loopStart = c.loopStart;
                t.loopEnd = c.loopEnd;
                t.ppq = c.loopStart;

                const double loopBeats = c.loopEnd - c.loopStart;
                const auto total = (std::int64_t) (passes * loopBeats * rig.samplesPerBeat());
                const std::uint8_t kind = trig == 2 ? 1 : 2;
                std::vector<double> shown;
                for (std::int64_t pos = 0; pos < total; pos += c.blockSize)
                {
                    rig.runFrames ((int) std::min<std::int64_t> (c.blockSize, total - pos));
                    if (t.ppq >= c.loopEnd) // the host takes its next block back into the loop
                        t.ppq -= loopBeats;
                    for (const auto& h : rig.drainHits())
                        if (h.hitKind == kind && h.band == 0)
                            shown.push_back (h.beat);
                }

                std::map<int, int> perBeat;
                const double sample = 1.0 / rig.samplesPerBeat();
                for (const double beat : shown)
                {
                    EXPECT_GE (beat, c.loopStart);
                    EXPECT_LT (beat, c.loopEnd);
                    EXPECT_NEAR (beat, std::ceil (beat - 1.5 * sample), 1.5 * sample) << "not on a beat";
                    ++perBeat[(int) std::lround (beat * 2.0)];
                }
                for (double beat = std::ceil (c.loopStart); beat < c.loopEnd; beat += 1.0)
                    EXPECT_EQ (perBeat[(int) std::lround (beat * 2.0)], passes) << "beat " << beat;
            }
}

// A host whose loop is on may still play on from a place after the loop's end: the song never
// goes back, and its steps are listed where they sound.
TEST (HitScheduling, ASongPlayingOnPastAHostsLoopKeepsTheBeatsOfItsSteps)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (440.0, 0.05, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].trig = 2;
    for (int i = 0; i < tier::maxSteps; ++i)
        rig.snapshot->tiers[0].steps[(size_t) i].on = i % 4 == 0 ? 1 : 0;
    auto& t = rig.transport;
    t.loopKnown = t.looping = true;
    t.loopStart = 2.0;
    t.loopEnd = 6.0;
    t.ppq = 8.0;
    rig.runFrames (3 * 24000 + 100);
    std::vector<double> shown;
    for (const auto& h : rig.drainHits())
        if (h.hitKind == 1)
            shown.push_back (h.beat);
    ASSERT_EQ (shown.size(), 4u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR (shown[i], 8.0 + (double) i, 1.0 / 24000.0) << i;
}
