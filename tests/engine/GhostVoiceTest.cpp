#include "PlaybackRig.h"

#include "engine/DelayedTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

namespace
{
tier::EngineEvent ghostAt (std::int64_t source, float hold = 0.1f, float gain = 1.0f)
{
    tier::EngineEvent e;
    e.kind = tier::EventKind::ghostStart;
    e.source = source;
    e.gain = gain;
    e.hold = hold;
    e.length = 4800;
    e.resample = 1;
    return e;
}

/** Writes a known signal into a delay line for clocks 0 .. frames-1 (the right channel inverted). */
template <typename F> void fillTrack (tier::DelayedTrack& track, std::int64_t frames, F signal)
{
    for (std::int64_t c = 0; c < frames; ++c)
        track.write (c, signal ((double) c), -signal ((double) c));
}

/** The rig's engine after `frames` samples of a signal went through it as the track. */
template <typename F> void playTrack (Rig& rig, std::int64_t frames, F signal)
{
    std::vector<float> in ((size_t) frames);
    for (std::int64_t c = 0; c < frames; ++c)
        in[(size_t) c] = signal ((double) c);
    rig.run (in);
}

double powerAt (const std::vector<float>& x, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        re += x[i] * std::cos (twoPi * hz * (double) i / rate);
        im += x[i] * std::sin (twoPi * hz * (double) i / rate);
    }
    return (re * re + im * im) / ((double) x.size() * x.size());
}

/** The active ghost started from `source`, or null. */
const tier::GhostVoice* ghostFrom (const tier::Engine& e, std::int64_t source)
{
    for (int i = 0; i < tier::ghostVoiceCount; ++i)
        if (e.ghosts().voice (i).active && e.ghosts().voice (i).source == source)
            return &e.ghosts().voice (i);
    return nullptr;
}
} // namespace

TEST (TrackReaders, CubicReadIsExactForQuadraticsAndShifterMovesPitch)
{
    tier::DelayedTrack track;
    ASSERT_TRUE (track.allocate (1 << 17, 1 << 16));
    fillTrack (track, 10000, [] (double c) { return (float) (1e-8 * (c - 5000.0) * (c - 5000.0) + 0.001 * c - 2.0); });
    for (double pos : { 100.0, 2500.25, 4999.5, 7777.875 })
    {
        float l, r;
        track.readTrackDelay (pos, l, r);
        const double expected = 1e-8 * (pos - 5000.0) * (pos - 5000.0) + 0.001 * pos - 2.0;
        EXPECT_NEAR (l, expected, 2e-5) << pos;
        EXPECT_NEAR (r, -expected, 2e-5) << pos;
    }

    // The shifter at ratio 1 is the plain read; at ratio 2 a 300 Hz track comes out at 600 Hz.
    fillTrack (track, 96000, [] (double c) { return (float) (0.5 * std::sin (twoPi * 300.0 * c / 48000.0)); });
    double phase = 0.3;
    float a, b, c, d;
    track.readTrackShifted (phase, 2208, a, b, 1234.5, 1.0);
    track.readTrackDelay (1234.5, c, d);
    EXPECT_EQ (a, c);
    EXPECT_EQ (phase, 0.0);

    for (double ratio : { 2.0, 0.5 })
    {
        std::vector<float> out;
        phase = 0.0;
        for (int i = 0; i < 24000; ++i)
        {
            float l, r;
            track.readTrackShifted (phase, 2208, l, r, 30000.0 + i, ratio);
            out.push_back (l);
        }
        const double shifted = powerAt (out, 300.0 * ratio, 48000.0);
        const double original = powerAt (out, 300.0, 48000.0);
        EXPECT_GT (shifted, 20.0 * original) << ratio;
    }

    // A silent track (the instrument's) reads 0 at whole positions, and so does time before 0.
    EXPECT_NE (track.left (5000), 0.0f);
    EXPECT_EQ (track.left (-1), 0.0f);
    track.setSilent (true);
    EXPECT_EQ (track.left (5000), 0.0f);
    EXPECT_EQ (track.right (5000), 0.0f);
}

TEST (GhostVoices, SlotChoiceStealsTheQuietestUnheldAndDropsWhenAllAreHeld)
{
    Rig rig;
    playTrack (rig, 48000, [] (double) { return 0.1f; });
    // Held ghosts belong to a live tier that is the track (else they let go when they render).
    rig.snapshot->tiers[0].kind = 2;
    rig.params.slots[0].on = true;
    const auto& e = *rig.engine;
    // 32 ghosts at rising levels; the seventh is the quietest that may go, the fourth (quieter
    // still) is held and stays.
    for (int i = 0; i < 32; ++i)
    {
        const float gain = i == 7 ? 0.1f : i == 4 ? 0.05f : 0.5f + 0.01f * (float) i;
        rig.dispatch (ghostAt (1000 + i, i == 4 ? -1.0f : 0.5f, gain), 40000);
    }
    std::vector<float> l (64), r (64);
    rig.engine->renderGhosts (40000, 64, rig.ctx(), l.data(), r.data()); // every envelope fully open
    ASSERT_EQ (e.ghosts().activeCount(), 32);
    rig.dispatch (ghostAt (9999), 40064);
    EXPECT_NE (ghostFrom (e, 9999), nullptr);
    EXPECT_EQ (ghostFrom (e, 1007), nullptr);
    EXPECT_NE (ghostFrom (e, 1004), nullptr);

    Rig held;
    playTrack (held, 48000, [] (double) { return 0.1f; });
    for (int i = 0; i < 32; ++i)
        held.dispatch (ghostAt (1000 + i, -1.0f), 40000);
    held.dispatch (ghostAt (8888), 40000);
    EXPECT_EQ (ghostFrom (*held.engine, 8888), nullptr);
    EXPECT_EQ (held.engine->ghosts().activeCount(), 32);
}

TEST (GhostVoices, ReverseGhostNeedsSixtyFourWrittenSamples)
{
    Rig rig;
    playTrack (rig, 48000, [] (double) { return 0.1f; });
    auto rev = ghostAt (48000 - 40);
    rev.reverse = 1;
    rig.dispatch (rev, 40000);
    EXPECT_EQ (rig.engine->ghosts().activeCount(), 0);

    rev.source = 48000 - 2000;
    rig.dispatch (rev, 40000);
    const auto* g = ghostFrom (*rig.engine, rev.source);
    ASSERT_NE (g, nullptr);
    EXPECT_EQ (g->length, 1998); // written end - source - 2, below the asked 4800
}

TEST (GhostVoices, ResampleGhostReplaysTheTrackAndStopsAtTheWriteHead)
{
    Rig rig;
    playTrack (rig, 20000, [] (double c) { return (float) (0.5 * std::sin (0.01 * c)); });
    auto g = ghostAt (10000, 1.0f);
    g.cutoff = 20000.0f;
    g.attack = 0.0001f; // a 16-sample attack
    rig.dispatch (g, 100000);
    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    rig.engine->renderGhosts (100000, 256, rig.ctx(), l.data(), r.data());
    // Once the attack is through, the ghost is the track from its source (through a gentle low-pass).
    for (int i = 64; i < 256; ++i)
        EXPECT_NEAR (l[(size_t) i], 0.5 * std::sin (0.01 * (10000 + i)), 0.03) << i;
    EXPECT_EQ (rig.engine->output().lastActivity(), 100000);

    // At double speed it catches up with the newest written sample and releases over 4 ms.
    auto fast = ghostAt (19000, 1.0f);
    fast.pitch = 12.0f;
    rig.dispatch (fast, 200000);
    ASSERT_NE (ghostFrom (*rig.engine, 19000), nullptr);
    int frames = 0;
    while (ghostFrom (*rig.engine, 19000) != nullptr && frames < 48000)
    {
        rig.engine->renderGhosts (200000 + frames, 256, rig.ctx(), l.data(), r.data());
        frames += 256;
    }
    EXPECT_EQ (ghostFrom (*rig.engine, 19000), nullptr);
    EXPECT_LT (frames, 500 + 1000); // ~497 samples to the head, then a 4 ms release
}

TEST (GhostVoices, FollowingGhostsRetuneToTheTarget)
{
    Rig rig;
    playTrack (rig, 48000, [] (double) { return 0.1f; });
    ASSERT_EQ (rig.engine->guide().guideNote(), 60); // no pitch tracked: the guide note counts
    struct Case
    {
        float target;
        double ratio;
    };
    const Case cases[]
        = { { 72.0f, 2.0 }, { 60.0f, 1.0 }, { 53.0f, std::pow (2.0, -7.0 / 12.0) }, { 30.0f, 0.25 }, { 100.0f, 4.0 } };
    std::int64_t source = 1000;
    for (const auto& c : cases)
    {
        auto g = ghostAt (++source, -1.0f);
        g.resample = 0;
        g.followNotes = 1;
        g.targetNote = c.target;
        rig.dispatch (g, 40000);
        const auto* ghost = ghostFrom (*rig.engine, source);
        ASSERT_NE (ghost, nullptr);
        EXPECT_NEAR (ghost->ratio, c.ratio, 1e-9) << c.target;
    }
}

TEST (GhostVoices, HeldGhostsOfTheTrackEndWithTheirNoteTheirTierOrTheStop)
{
    Rig rig;
    rig.snapshot->tiers[0].kind = 2;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].trig = 0; // Free: follows the guide's notes
    rig.params.slots[0].notes = true;
    playTrack (rig, 48000, [] (double) { return 0.1f; });
    const auto& e = *rig.engine;

    // Guide notes arrive at the render position, so the next block dispatches what they queue.
    auto now = [&] { return e.clock() - e.lookahead(); };
    auto noteAt = [&] (int note, int id)
    {
        const auto t = now();
        rig.engine->onGuideHit (t, note, -1, id, 1, 1.0f, 0.0, rig.ctx());
        rig.runFrames (512);
        return t;
    };
    auto freeGhost = [&]() -> const tier::GhostVoice*
    {
        for (int i = 0; i < tier::ghostVoiceCount; ++i)
            if (e.ghosts().voice (i).active && e.ghosts().voice (i).voiceId == -7)
                return &e.ghosts().voice (i);
        return nullptr;
    };
    auto runUntilSilent = [&]
    {
        for (int blocks = 0; freeGhost() != nullptr && blocks < 100; ++blocks)
            rig.runFrames (512);
    };

    // A first note starts the held ghost; a second note retunes it (and now holds it).
    noteAt (64, 501);
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_FLOAT_EQ (freeGhost()->targetNote, 64.0f);
    noteAt (67, 502);
    EXPECT_EQ (e.ghosts().activeCount(), 1);
    EXPECT_FLOAT_EQ (freeGhost()->targetNote, 67.0f);

    // The first note's end no longer holds it; the second's releases it.
    tier::EngineEvent end;
    end.kind = tier::EventKind::hitEnd;
    end.id = 501;
    rig.dispatch (end, now());
    EXPECT_FALSE (freeGhost()->releasing);
    end.id = 502;
    rig.dispatch (end, now());
    EXPECT_TRUE (freeGhost()->releasing);
    runUntilSilent();
    ASSERT_EQ (freeGhost(), nullptr);

    // A held ghost whose tier is switched off lets go at the next render.
    noteAt (60, 503);
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_FALSE (freeGhost()->releasing);
    rig.params.slots[0].on = false;
    rig.runFrames (256);
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_TRUE (freeGhost()->releasing);
    runUntilSilent();
    EXPECT_EQ (freeGhost(), nullptr);

    // The same for a tier that is no longer the track itself.
    rig.params.slots[0].on = true;
    noteAt (60, 504);
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_FALSE (freeGhost()->releasing);
    rig.snapshot->tiers[0].kind = 0;
    rig.runFrames (256);
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_TRUE (freeGhost()->releasing);
}
