#include "PlaybackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

namespace
{
tier::EngineEvent tierHit (int tier, int id, int note = -1, float velocity = 1.0f, int semitones = 0)
{
    tier::EngineEvent e;
    e.kind = tier::EventKind::tierHit;
    e.tier = (std::uint8_t) tier;
    e.id = id;
    e.note = note;
    e.velocity = velocity;
    e.semitones = (std::int8_t) semitones;
    return e;
}

/** A 4000-frame sample on tier 0 cut into `slices` equal slices. */
void slicedTier (Rig& rig, int slices, int play)
{
    std::vector<float> audio (4000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * (float) std::sin (0.04 * (double) i);
    putSample (*rig.snapshot, 0, sampleOf (audio));
    auto& t = rig.snapshot->tiers[0];
    t.sliceCount = slices;
    for (int i = 0; i < slices; ++i)
        t.slices[(size_t) i] = i * 4000 / slices;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = play;
}

/** The most recently started voice of a row (largest noteId among active, not fading voices). */
const tier::Voice* newest (const tier::TierVoices& row)
{
    const tier::Voice* best = nullptr;
    for (const auto& v : row.voices)
        if (v.active != 0 && v.fadeCountdown == 0 && (best == nullptr || v.noteId > best->noteId))
            best = &v;
    return best;
}

void setPlayingHistory (tier::Engine& e, double ppq = 0.0)
{
    e.positionHistory[0] = tier::PositionSegment { 0, 1000000000, ppq, 24000.0, 4.0, true };
    e.historyCount = 1;
    e.historyWrite = 1;
}
} // namespace

TEST (EventDispatch, ChopPicksSlicesByOrder)
{
    struct Case
    {
        int order, slices;
        std::vector<int> notes; // one hit per entry
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        { 0, 4, { -1, -1, -1, -1, -1, -1 }, { 0, 1, 2, 3, 0, 1 } }, // in order
        { 2, 8, { 62, 57, 60, 75, 48, 61 }, { 2, 5, 0, 7, 4, 1 } }, // by note, root 60
        { 2, 8, { -1, -1, 62 }, { 0, 1, 2 } }, // no note: in order
        { 7, 3, { -1, -1, -1, -1 }, { 0, 1, 2, 0 } }, // unknown order: in order
    };
    for (const auto& c : cases)
    {
        Rig rig;
        slicedTier (rig, c.slices, 2);
        rig.params.slots[0].order = c.order;
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            rig.engine->handleEvent (tierHit (0, 100 + (int) i, c.notes[i]), 1000 + (long) i, rig.params,
                                     rig.snapshot.get());
            const tier::Voice* v = newest (rig.engine->rows[0]);
            ASSERT_NE (v, nullptr);
            EXPECT_EQ (v->slice, c.expected[i]) << "order " << c.order << " hit " << i;
            EXPECT_EQ (rig.engine->currentSlice[0].load(), c.expected[i]);
            EXPECT_EQ (v->start, c.expected[i] * 4000 / c.slices);
            const int end = c.expected[i] + 1 < c.slices ? (c.expected[i] + 1) * 4000 / c.slices : 4000;
            EXPECT_EQ (v->end, end);
            EXPECT_EQ (v->noteId, 100 + (int) i);
        }
    }
}

TEST (EventDispatch, ChopBySongPositionAndRandomOrder)
{
    {
        Rig rig;
        slicedTier (rig, 4, 2);
        rig.params.slots[0].order = 1;
        setPlayingHistory (*rig.engine);
        // loop of 4 beats; at beat 2.4 the phase is 0.6: frame 2400 lies in slice 2
        struct Case
        {
            double beat;
            int slice;
        };
        const Case cases[] = { { 2.4, 2 }, { 0.1, 0 }, { 3.99, 3 }, { 5.2, 1 } };
        for (const auto& c : cases)
        {
            rig.engine->handleEvent (tierHit (0, 5), (std::int64_t) (c.beat * 24000.0), rig.params, rig.snapshot.get());
            EXPECT_EQ (rig.engine->currentSlice[0].load(), c.slice) << c.beat;
        }
    }

    auto randomRun = [] (int seed)
    {
        Rig rig;
        slicedTier (rig, 8, 2);
        rig.params.slots[0].order = 3;
        rig.params.seed = seed;
        std::vector<int> picks;
        for (int i = 0; i < 16; ++i)
        {
            rig.engine->handleEvent (tierHit (0, i), 1000 + i, rig.params, rig.snapshot.get());
            picks.push_back (rig.engine->currentSlice[0].load());
        }
        return picks;
    };
    const auto a = randomRun (7);
    EXPECT_EQ (a, randomRun (7)); // repeats exactly
    EXPECT_NE (a, randomRun (8)); // and depends on the seed
    int distinct = 0;
    for (int s = 0; s < 8; ++s)
        distinct += std::count (a.begin(), a.end(), s) > 0 ? 1 : 0;
    for (int s : a)
        EXPECT_TRUE (s >= 0 && s < 8);
    EXPECT_GE (distinct, 4);
}

TEST (EventDispatch, HitLevelAndPitchFollowVelocityKeyAndNotes)
{
    struct Case
    {
        float velocity;
        int note, semitones;
        float slotPitch;
        bool notes, fold, keyMatch;
        int keyRoot, sampleKey;
        float expectedGain, expectedSemitones, expectedTarget;
    };
    const Case cases[] = {
        { 0.0f, -1, 0, 0.0f, false, false, false, -1, -1, 0.35f, 0.0f, -1.0f },
        { 0.5f, -1, 0, 0.0f, false, false, false, -1, -1, 0.675f, 0.0f, -1.0f },
        { 1.0f, -1, 0, 0.0f, false, false, false, -1, -1, 1.0f, 0.0f, -1.0f },
        { 1.4f, -1, 0, 0.0f, false, false, false, -1, -1, 1.0f, 0.0f, -1.0f },
        { 1.0f, -1, 1, 0.5f, false, false, true, 2, 0, 1.0f, 3.5f, -1.0f }, // D major song, C major sample: +2
        { 1.0f, -1, 0, 0.0f, false, false, true, 7, 0, 1.0f, -5.0f, -1.0f }, // G major: -5
        { 1.0f, 74, 0, 0.0f, true, true, false, -1, -1, 1.0f, 2.0f, 60.0f }, // follow with fold: +2, not +14
        { 1.0f, 74, 0, 0.0f, true, false, false, -1, -1, 1.0f, 14.0f, 60.0f },
        { 1.0f, 74, 0, 30.0f, true, false, false, -1, -1, 1.0f, 36.0f, 60.0f }, // clamped
        { 1.0f, 74, 0, 0.0f, false, false, true, 7, 0, 1.0f, -5.0f, -1.0f }, // notes off: key match instead
    };
    for (const auto& c : cases)
    {
        Rig rig;
        putSample (*rig.snapshot, 0, oneShot (300.0, 0.2, 0.5f));
        const_cast<tier::SampleData&> (*rig.snapshot->tiers[0].sample).key = c.sampleKey;
        rig.params.slots[0] = liveSlot();
        auto& slot = rig.params.slots[0];
        slot.pitch = c.slotPitch;
        slot.notes = c.notes;
        slot.fold = c.fold;
        slot.keyMatch = c.keyMatch;
        rig.params.keyRoot = c.keyRoot;
        rig.params.scale = 2;
        rig.engine->handleEvent (tierHit (0, 3, c.note, c.velocity, c.semitones), 500, rig.params, rig.snapshot.get());
        const tier::Voice* v = newest (rig.engine->rows[0]);
        ASSERT_NE (v, nullptr);
        EXPECT_FLOAT_EQ (v->gain, c.expectedGain) << "velocity " << c.velocity;
        EXPECT_FLOAT_EQ (v->semitones, c.expectedSemitones) << "note " << c.note << " key " << c.keyRoot;
        EXPECT_FLOAT_EQ (v->targetNote, c.expectedTarget);
        EXPECT_EQ (rig.engine->lastTierActivity, 500);
    }
}

TEST (EventDispatch, FollowedNotesFallBackToTheLatestGuideNote)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.2, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].notes = true;
    rig.engine->noteHits[0] = tier::NoteHit { 900, 67 };
    rig.engine->noteHits[1] = tier::NoteHit { 1300, 70 }; // later than the render time + 3 ms
    rig.engine->noteHitCount = 2;
    rig.engine->handleEvent (tierHit (0, 3, -1), 1000, rig.params, rig.snapshot.get());
    const tier::Voice* v = newest (rig.engine->rows[0]);
    ASSERT_NE (v, nullptr);
    EXPECT_FLOAT_EQ (v->semitones, 7.0f);
}

TEST (EventDispatch, ComplexHitWithoutPitchPlaysRepitchAndOnlyRealShiftsCutThePrevious)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.5, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].warp = 4;
    auto& row = rig.engine->rows[0];
    rig.engine->handleEvent (tierHit (0, 1), 100, rig.params, rig.snapshot.get());
    rig.engine->handleEvent (tierHit (0, 2), 200, rig.params, rig.snapshot.get());
    EXPECT_EQ (row.activeCount(), 2);
    EXPECT_EQ (row.voices[0].fadeCountdown, 0); // pitch 0: plays as REPITCH, overlapping

    rig.params.slots[0].pitch = 0.5f;
    rig.engine->handleEvent (tierHit (0, 3), 300, rig.params, rig.snapshot.get());
    EXPECT_GT (row.voices[0].fadeCountdown, 0); // a shifted COMPLEX hit cuts the tier's previous hits
    EXPECT_GT (row.voices[1].fadeCountdown, 0);
    const tier::Voice* v = newest (row);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->noteId, 3);
}

TEST (EventDispatch, HitsIgnoredWithoutAPlayableLiveTier)
{
    struct Case
    {
        bool on;
        int mode;
        int regionEnd;
        bool withSnapshot;
    };
    const Case cases[]
        = { { false, 0, 9600, true }, { true, 1, 9600, true }, { true, 0, 15, true }, { true, 0, 9600, false } };
    for (const auto& c : cases)
    {
        Rig rig;
        putSample (*rig.snapshot, 0, oneShot (300.0, 0.2, 0.5f));
        rig.snapshot->tiers[0].end = c.regionEnd;
        rig.params.slots[0] = liveSlot();
        rig.params.slots[0].on = c.on;
        rig.params.mode = c.mode;
        rig.engine->handleEvent (tierHit (0, 3), 100, rig.params, c.withSnapshot ? rig.snapshot.get() : nullptr);
        EXPECT_EQ (rig.engine->rows[0].activeCount(), 0);
    }
}

TEST (EventDispatch, GateHoldsIdsAndSetsPitchWithoutStartingAVoice)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.5, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = 1;
    rig.params.slots[0].pitch = 2.0f;
    auto& row = rig.engine->rows[0];
    for (int id = 10; id < 20; ++id)
        rig.engine->handleEvent (tierHit (0, id, -1, 0.5f), 100, rig.params, rig.snapshot.get());
    EXPECT_EQ (row.activeCount(), 0);
    EXPECT_EQ (row.heldCount, 8); // at most eight held
    EXPECT_FLOAT_EQ (row.heldLevel, 0.675f);
    EXPECT_FLOAT_EQ (row.pitchTarget, 2.0f);
    EXPECT_FLOAT_EQ (row.pitchNow, 2.0f);

    tier::EngineEvent off;
    off.kind = tier::EventKind::tierNoteOff;
    off.tier = 0;
    off.id = 12;
    rig.engine->handleEvent (off, 200, rig.params, rig.snapshot.get());
    EXPECT_EQ (row.heldCount, 7);
    for (int i = 0; i < row.heldCount; ++i)
        EXPECT_NE (row.heldIds[i], 12);

    tier::EngineEvent end;
    end.kind = tier::EventKind::hitEnd;
    end.id = 15;
    rig.engine->handleEvent (end, 200, rig.params, rig.snapshot.get());
    EXPECT_EQ (row.heldCount, 6);

    // With glide the pitch target moves but the loop's current pitch waits for the render.
    rig.params.slots[0].glide = 0.1f;
    rig.params.slots[0].pitch = 7.0f;
    rig.engine->handleEvent (tierHit (0, 30), 300, rig.params, rig.snapshot.get());
    EXPECT_FLOAT_EQ (row.pitchTarget, 7.0f);
    EXPECT_FLOAT_EQ (row.pitchNow, 2.0f);
}

TEST (EventDispatch, GateReferencePitchIsTheMedianOfTheVoicedTrackUnderThePlayPosition)
{
    Rig rig;
    auto s = oneShot (300.0, 2.0, 0.5f);
    s->pitchHop = 240;
    s->framePitch.assign (400, -1.0f);
    for (int f = 0; f < 400; ++f)
        s->framePitch[(size_t) f] = f < 200 ? 57.0f : 64.0f;
    s->rootNote = 50.0f;
    putSample (*rig.snapshot, 0, s);
    rig.snapshot->tiers[0].rootNote = 50.0f;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = 1;
    rig.params.slots[0].notes = true;
    setPlayingHistory (*rig.engine);
    rig.snapshot->tiers[0].loopBeats = 4.0;

    // Phase 0.1 of the 96000-frame region is frame 9600 (pitch frames 40 .. 70): reference 57.
    rig.engine->handleEvent (tierHit (0, 1, 60), (std::int64_t) (0.4 * 24000), rig.params, rig.snapshot.get());
    EXPECT_FLOAT_EQ (rig.engine->rows[0].pitchTarget, 3.0f);
    EXPECT_FLOAT_EQ (rig.engine->rows[0].loopTargetNote, 57.0f);
    // Phase 0.75 lies in the part at 64.
    rig.engine->handleEvent (tierHit (0, 2, 60), (std::int64_t) (3.0 * 24000), rig.params, rig.snapshot.get());
    EXPECT_FLOAT_EQ (rig.engine->rows[0].pitchTarget, -4.0f);
    // Unvoiced there: the root note is the reference.
    s->framePitch.assign (400, -1.0f);
    rig.engine->handleEvent (tierHit (0, 3, 60), (std::int64_t) (3.0 * 24000), rig.params, rig.snapshot.get());
    EXPECT_FLOAT_EQ (rig.engine->rows[0].pitchTarget, 10.0f);
}

TEST (EventDispatch, StopReleasesEverythingAndDropsStartsQueuedBeforeIt)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.5, 0.5f));
    rig.params.slots[0] = liveSlot();
    auto& e = *rig.engine;
    e.handleEvent (tierHit (0, 1), 100, rig.params, rig.snapshot.get());
    auto& row = e.rows[0];
    row.heldCount = 2;
    row.gateLevel = 0.5f;
    tier::Voice* loop = e.startVoice (0, rig.snapshot->tiers[0].sample.get(), rig.params.slots[0], 1, 0, 0.0f, -1.0f,
                                      1.0f, 1.0, 20000, -1, true, -1);
    ASSERT_NE (loop, nullptr);
    e.ghosts[3].active = true;
    e.ghosts[3].hold = -1.0f;
    e.ghosts[3].envelope = 1.0f;

    // A ratchet and a ghost note queued before the stop, a hit queued after it.
    tier::EngineEvent early = tierHit (0, 5);
    early.time = 5000;
    e.insertEvent (early);
    tier::EngineEvent ghost;
    ghost.kind = tier::EventKind::ghostStart;
    ghost.time = 6000;
    e.insertEvent (ghost);
    tier::EngineEvent stop;
    stop.kind = tier::EventKind::stopAll;
    stop.time = 1000;
    e.insertEvent (stop);
    tier::EngineEvent later = tierHit (0, 6);
    later.time = 7000;
    e.insertEvent (later);

    const tier::EngineEvent due = e.events.popFront();
    ASSERT_EQ (due.kind, tier::EventKind::stopAll);
    e.handleEvent (due, 1000, rig.params, rig.snapshot.get());

    ASSERT_EQ (e.events.size(), 1);
    EXPECT_EQ (e.events.front().id, 6);
    EXPECT_TRUE (e.ghosts[3].releasing);
    EXPECT_FLOAT_EQ (e.ghosts[3].releaseCoef, (float) std::exp (-6.9 / (0.012 * 48000.0)));
    EXPECT_EQ (row.heldCount, 0);
    EXPECT_EQ (row.gateLevel, 0.0f);
    EXPECT_EQ (row.loopVoice, -1);
    EXPECT_EQ (loop->looping, 0);
    EXPECT_FLOAT_EQ (loop->gain, 0.5f); // the gate it was heard through
    for (const auto& v : row.voices)
    {
        if (v.active != 0)
        {
            EXPECT_EQ (v.fadeCountdown, v.fadeFrames);
        }
    }

    // Everything has faded out within the 3 ms fade.
    float l[256] {}, r[256] {};
    for (auto& v : row.voices)
        e.renderVoice (0, v, 256, l, r, 0.0f, 0.0f);
    EXPECT_EQ (row.activeCount(), 0);
}
