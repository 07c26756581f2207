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

/** Plays one block of silence at song position ppq, so that render times from 0 on lie in a
    playing transport segment that starts there (24000 samples a beat). */
void startPlayingAt (Rig& rig, double ppq = 0.0)
{
    rig.transport.ppq = ppq;
    rig.runFrames (512);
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
            rig.dispatch (tierHit (0, 100 + (int) i, c.notes[i]), 1000 + (long) i);
            const tier::Voice* v = newest (rig.engine->tiers().row (0));
            ASSERT_NE (v, nullptr);
            EXPECT_EQ (v->slice, c.expected[i]) << "order " << c.order << " hit " << i;
            EXPECT_EQ (rig.engine->telemetry().currentSlice[0].load(), c.expected[i]);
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
        startPlayingAt (rig);
        // loop of 4 beats; at beat 2.4 the phase is 0.6: frame 2400 lies in slice 2
        struct Case
        {
            double beat;
            int slice;
        };
        const Case cases[] = { { 2.4, 2 }, { 0.1, 0 }, { 3.99, 3 }, { 5.2, 1 } };
        for (const auto& c : cases)
        {
            rig.dispatch (tierHit (0, 5), (std::int64_t) (c.beat * 24000.0));
            EXPECT_EQ (rig.engine->telemetry().currentSlice[0].load(), c.slice) << c.beat;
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
            rig.dispatch (tierHit (0, i), 1000 + i);
            picks.push_back (rig.engine->telemetry().currentSlice[0].load());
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
        rig.dispatch (tierHit (0, 3, c.note, c.velocity, c.semitones), 500);
        const tier::Voice* v = newest (rig.engine->tiers().row (0));
        ASSERT_NE (v, nullptr);
        EXPECT_FLOAT_EQ (v->gain, c.expectedGain) << "velocity " << c.velocity;
        EXPECT_FLOAT_EQ (v->semitones, c.expectedSemitones) << "note " << c.note << " key " << c.keyRoot;
        EXPECT_FLOAT_EQ (v->targetNote, c.expectedTarget);
        EXPECT_EQ (rig.engine->output().lastActivity(), 500);
    }
}

TEST (EventDispatch, FollowedNotesFallBackToTheLatestGuideNote)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.2, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].notes = true;
    const auto noTiers = rig.engine->contextFor (rig.params, nullptr); // guide notes heard, nothing answered
    rig.engine->onGuideHit (900, 67, -1, 1, 1, 1.0f, 0.0, noTiers);
    rig.engine->onGuideHit (1300, 70, -1, 2, 1, 1.0f, 0.0, noTiers); // later than the render time + 3 ms
    rig.dispatch (tierHit (0, 3, -1), 1000);
    const tier::Voice* v = newest (rig.engine->tiers().row (0));
    ASSERT_NE (v, nullptr);
    EXPECT_FLOAT_EQ (v->semitones, 7.0f);
}

TEST (EventDispatch, ComplexHitWithoutPitchPlaysRepitchAndOnlyRealShiftsCutThePrevious)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.5, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].warp = 4;
    const auto& row = rig.engine->tiers().row (0);
    rig.dispatch (tierHit (0, 1), 100);
    rig.dispatch (tierHit (0, 2), 200);
    EXPECT_EQ (row.activeCount(), 2);
    EXPECT_EQ (row.voices[0].fadeCountdown, 0); // pitch 0: plays as REPITCH, overlapping

    rig.params.slots[0].pitch = 0.5f;
    rig.dispatch (tierHit (0, 3), 300);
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
        rig.engine->handleEvent (tierHit (0, 3), 100,
                                 rig.engine->contextFor (rig.params, c.withSnapshot ? rig.snapshot.get() : nullptr));
        EXPECT_EQ (rig.engine->tiers().row (0).activeCount(), 0);
    }
}

TEST (EventDispatch, GateHoldsIdsAndSetsPitchWithoutStartingAVoice)
{
    Rig rig;
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.5, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = 1;
    rig.params.slots[0].pitch = 2.0f;
    const auto& row = rig.engine->tiers().row (0);
    for (int id = 10; id < 20; ++id)
        rig.dispatch (tierHit (0, id, -1, 0.5f), 100);
    EXPECT_EQ (row.activeCount(), 0);
    EXPECT_EQ (row.heldCount, 8); // at most eight held
    EXPECT_FLOAT_EQ (row.heldLevel, 0.675f);
    EXPECT_FLOAT_EQ (row.pitchTarget, 2.0f);
    EXPECT_FLOAT_EQ (row.pitchNow, 2.0f);

    tier::EngineEvent off;
    off.kind = tier::EventKind::tierNoteOff;
    off.tier = 0;
    off.id = 12;
    rig.dispatch (off, 200);
    EXPECT_EQ (row.heldCount, 7);
    for (int i = 0; i < row.heldCount; ++i)
        EXPECT_NE (row.heldIds[i], 12);

    tier::EngineEvent end;
    end.kind = tier::EventKind::hitEnd;
    end.id = 15;
    rig.dispatch (end, 200);
    EXPECT_EQ (row.heldCount, 6);

    // With glide the pitch target moves but the loop's current pitch waits for the render.
    rig.params.slots[0].glide = 0.1f;
    rig.params.slots[0].pitch = 7.0f;
    rig.dispatch (tierHit (0, 30), 300);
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
    startPlayingAt (rig);
    rig.snapshot->tiers[0].loopBeats = 4.0;

    // Phase 0.1 of the 96000-frame region is frame 9600 (pitch frames 40 .. 70): reference 57.
    rig.dispatch (tierHit (0, 1, 60), (std::int64_t) (0.4 * 24000));
    EXPECT_FLOAT_EQ (rig.engine->tiers().row (0).pitchTarget, 3.0f);
    EXPECT_FLOAT_EQ (rig.engine->tiers().row (0).loopTargetNote, 57.0f);
    // Phase 0.75 lies in the part at 64.
    rig.dispatch (tierHit (0, 2, 60), (std::int64_t) (3.0 * 24000));
    EXPECT_FLOAT_EQ (rig.engine->tiers().row (0).pitchTarget, -4.0f);
    // Unvoiced there: the root note is the reference.
    s->framePitch.assign (400, -1.0f);
    rig.dispatch (tierHit (0, 3, 60), (std::int64_t) (3.0 * 24000));
    EXPECT_FLOAT_EQ (rig.engine->tiers().row (0).pitchTarget, 10.0f);
}

TEST (EventDispatch, StopReleasesEverythingAndDropsStartsQueuedBeforeIt)
{
    Rig rig;
    const auto sample = oneShot (300.0, 0.5, 0.5f);
    putSample (*rig.snapshot, 0, sample);
    putSample (*rig.snapshot, 1, sample);
    rig.params.slots[0] = liveSlot();
    rig.params.slots[1] = liveSlot();
    rig.params.slots[1].play = 1; // Gate: a held hit opens the looping voice
    rig.params.slots[1].attack = 0.02f;
    const auto& e = *rig.engine;
    const auto& hitRow = e.tiers().row (0);
    const auto& gateRow = e.tiers().row (1);

    // A hit voice on tier 0; on tier 1 two held hits and a loop that has sounded for a while, its
    // gate part open.
    rig.dispatch (tierHit (0, 1), 100);
    rig.dispatch (tierHit (1, 2), 100);
    rig.dispatch (tierHit (1, 3), 100);
    std::vector<float> l (256), r (256);
    for (int k = 0; k < 2; ++k)
        rig.engine->renderTier (1, 100 + 256 * k, 256, tier::PositionSegment {}, rig.ctx(), l.data(), r.data());
    ASSERT_EQ (gateRow.heldCount, 2);
    ASSERT_GE (gateRow.loopVoice, 0);
    const tier::Voice& loop = gateRow.voices[gateRow.loopVoice];
    const float gate = gateRow.gateLevel;
    ASSERT_GT (gate, 0.1f);
    ASSERT_LT (gate, 0.9f);

    // A held ghost of the track.
    tier::EngineEvent held;
    held.kind = tier::EventKind::ghostStart;
    held.hold = -1.0f;
    held.voiceId = 40;
    rig.dispatch (held, 100);
    ASSERT_EQ (e.ghosts().activeCount(), 1);

    // A ratchet and a ghost note queued before the stop, a hit queued after it.
    tier::EngineEvent early = tierHit (0, 5);
    early.time = 5000;
    rig.engine->insertEvent (early);
    tier::EngineEvent ghost;
    ghost.kind = tier::EventKind::ghostStart;
    ghost.time = 6000;
    rig.engine->insertEvent (ghost);
    tier::EngineEvent stop;
    stop.kind = tier::EventKind::stopAll;
    stop.time = 1000;
    rig.engine->insertEvent (stop);
    tier::EngineEvent later = tierHit (0, 6);
    later.time = 7000;
    rig.engine->insertEvent (later);

    const tier::EngineEvent due = e.queue().front();
    ASSERT_EQ (due.kind, tier::EventKind::stopAll);
    rig.dispatch (due, 1000);

    // What remains queued: the stop itself (the block loop pops it) and the hit queued after it.
    ASSERT_EQ (e.queue().size(), 2);
    EXPECT_EQ (e.queue()[0].kind, tier::EventKind::stopAll);
    EXPECT_EQ (e.queue()[1].id, 6);
    for (int i = 0; i < tier::ghostVoiceCount; ++i)
    {
        const auto& g = e.ghosts().voice (i);
        if (g.active)
        {
            EXPECT_TRUE (g.releasing);
            EXPECT_FLOAT_EQ (g.releaseCoef, (float) std::exp (-6.9 / (0.012 * 48000.0)));
        }
    }
    EXPECT_EQ (gateRow.heldCount, 0);
    EXPECT_EQ (gateRow.gateLevel, 0.0f);
    EXPECT_EQ (gateRow.loopVoice, -1);
    EXPECT_EQ (loop.looping, 0);
    EXPECT_FLOAT_EQ (loop.gain, gate); // the gate it was heard through
    for (const auto* row : { &hitRow, &gateRow })
        for (const auto& v : row->voices)
            if (v.active != 0)
            {
                EXPECT_EQ (v.fadeCountdown, v.fadeFrames);
            }

    // Everything has faded out within the 3 ms fade.
    for (int k = 0; k < 2; ++k)
        rig.engine->renderTier (k, 1000, 256, tier::PositionSegment {}, rig.ctx(), l.data(), r.data());
    EXPECT_EQ (hitRow.activeCount(), 0);
    EXPECT_EQ (gateRow.activeCount(), 0);
}

TEST (EventDispatch, AFreeGatedLoopFollowingNotesMovesToEachGuideNoteWithoutBeingHeld)
{
    // The transport holds a Free gate open; a guide note only retunes it, where it follows notes
    // and is not a loop cut at its slices (a drum loop running in time keeps its pitch).
    struct Case
    {
        const char* what;
        int play, warp;
        bool notes, sliced;
        float expectedPitch; // semitones after the guide plays E4 over an A3 loop
        double expectedHz; // what the tier sounds then; 0 for silence
    };
    const std::vector<Case> cases = {
        { "gated loop following notes", 1, 1, true, false, 7.0f, 220.0 * std::pow (2.0, 7.0 / 12.0) },
        { "gated loop not following notes", 1, 1, false, false, 0.0f, 220.0 },
        { "loop cut at its slices", 1, 2, true, true, 0.0f, 220.0 },
        { "free hit tier", 3, 1, true, false, 0.0f, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        std::vector<float> audio ((size_t) (4.0 * rig.rate));
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.5f * (float) std::sin (twoPi * 220.0 * (double) i / rig.rate);
        auto s = sampleOf (audio);
        s->rootNote = 57.0f;
        putSample (*rig.snapshot, 0, s);
        auto& t = rig.snapshot->tiers[0];
        t.loopBeats = 8.0;
        if (c.sliced)
        {
            t.tempoLoop = true;
            t.sliceCount = 4;
            for (int i = 0; i < 4; ++i)
                t.slices[(size_t) i] = i * (int) audio.size() / 4;
        }
        rig.params.slots[0] = liveSlot();
        rig.params.slots[0].trig = 0;
        rig.params.slots[0].play = c.play;
        rig.params.slots[0].warp = c.warp;
        rig.params.slots[0].notes = c.notes;
        rig.runSilence (0.2); // past the look-ahead: the loop is running

        const auto& e = *rig.engine;
        rig.engine->onGuideHit (e.clock() - e.lookahead(), 64, -1, 1, 1, 1.0f, 0.0, rig.ctx());
        rig.runFrames (512);
        const auto out = rig.runSilence (0.25);
        const auto& row = e.tiers().row (0);
        EXPECT_EQ (row.heldCount, 0);
        if (c.play == 1)
        {
            EXPECT_FLOAT_EQ (row.pitchTarget, c.expectedPitch);
        }

        // Count rising zero crossings over the last 0.2 s.
        int crossings = 0;
        double energy = 0.0;
        const size_t from = out.size() - (size_t) (0.2 * rig.rate);
        for (size_t i = from; i < out.size(); ++i)
        {
            energy += (double) out[i] * out[i];
            if (i > from && out[i - 1] < 0.0f && out[i] >= 0.0f)
                ++crossings;
        }
        if (c.expectedHz == 0.0)
        {
            EXPECT_LT (energy, 1e-9);
        }
        else
        {
            EXPECT_NEAR (crossings / 0.2, c.expectedHz, 10.0);
        }
    }
}
