#include "PlaybackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

namespace
{
tier::EngineEvent ghostAt (std::int64_t source, float hold = 0.1f)
{
    tier::EngineEvent e;
    e.kind = tier::EventKind::ghostStart;
    e.source = source;
    e.gain = 1.0f;
    e.hold = hold;
    e.length = 4800;
    e.resample = 1;
    return e;
}

/** Writes a known signal straight into the engine's delay line for clocks 0 .. frames-1. */
template <typename F> void fillTrack (tier::Engine& e, std::int64_t frames, F signal)
{
    for (std::int64_t c = 0; c < frames; ++c)
    {
        e.delayL[(size_t) (c & e.delayMask)] = signal ((double) c);
        e.delayR[(size_t) (c & e.delayMask)] = -signal ((double) c);
    }
    e.clock = frames;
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
} // namespace

TEST (TrackReaders, CubicReadIsExactForQuadraticsAndShifterMovesPitch)
{
    Rig rig;
    auto& e = *rig.engine;
    fillTrack (e, 10000, [] (double c) { return (float) (1e-8 * (c - 5000.0) * (c - 5000.0) + 0.001 * c - 2.0); });
    for (double pos : { 100.0, 2500.25, 4999.5, 7777.875 })
    {
        float l, r;
        e.readTrackDelay (pos, l, r);
        const double expected = 1e-8 * (pos - 5000.0) * (pos - 5000.0) + 0.001 * pos - 2.0;
        EXPECT_NEAR (l, expected, 2e-5) << pos;
        EXPECT_NEAR (r, -expected, 2e-5) << pos;
    }

    // The shifter at ratio 1 is the plain read; at ratio 2 a 300 Hz track comes out at 600 Hz.
    fillTrack (e, 96000, [] (double c) { return (float) (0.5 * std::sin (twoPi * 300.0 * c / 48000.0)); });
    double phase = 0.3;
    float a, b, c, d;
    e.readTrackShifted (phase, 2208, a, b, 1234.5, 1.0);
    e.readTrackDelay (1234.5, c, d);
    EXPECT_EQ (a, c);
    EXPECT_EQ (phase, 0.0);

    for (double ratio : { 2.0, 0.5 })
    {
        std::vector<float> out;
        phase = 0.0;
        for (int i = 0; i < 24000; ++i)
        {
            float l, r;
            e.readTrackShifted (phase, 2208, l, r, 30000.0 + i, ratio);
            out.push_back (l);
        }
        const double shifted = powerAt (out, 300.0 * ratio, 48000.0);
        const double original = powerAt (out, 300.0, 48000.0);
        EXPECT_GT (shifted, 20.0 * original) << ratio;
    }
}

TEST (GhostVoices, SlotChoiceStealsTheQuietestUnheldAndDropsWhenAllAreHeld)
{
    Rig rig;
    auto& e = *rig.engine;
    fillTrack (e, 48000, [] (double) { return 0.1f; });
    for (int i = 0; i < 32; ++i)
    {
        e.handleEvent (ghostAt (1000 + i), 40000, rig.params, rig.snapshot.get());
        e.ghosts[(size_t) i].envelope = 0.5f + 0.01f * (float) i;
    }
    e.ghosts[7].envelope = 0.1f;
    e.ghosts[4].envelope = 0.05f;
    e.ghosts[4].hold = -1.0f; // held ghosts are never replaced
    e.handleEvent (ghostAt (9999), 40000, rig.params, rig.snapshot.get());
    EXPECT_EQ (e.ghosts[7].source, 9999);
    EXPECT_EQ (e.ghosts[4].source, 1004);

    for (auto& g : e.ghosts)
        g.hold = -1.0f;
    e.handleEvent (ghostAt (8888), 40000, rig.params, rig.snapshot.get());
    for (const auto& g : e.ghosts)
        EXPECT_NE (g.source, 8888);
}

TEST (GhostVoices, ReverseGhostNeedsSixtyFourWrittenSamples)
{
    Rig rig;
    auto& e = *rig.engine;
    fillTrack (e, 48000, [] (double) { return 0.1f; });
    auto rev = ghostAt (48000 - 40);
    rev.reverse = 1;
    e.handleEvent (rev, 40000, rig.params, rig.snapshot.get());
    for (const auto& g : e.ghosts)
        EXPECT_FALSE (g.active);

    rev.source = 48000 - 2000;
    e.handleEvent (rev, 40000, rig.params, rig.snapshot.get());
    EXPECT_TRUE (e.ghosts[0].active);
    EXPECT_EQ (e.ghosts[0].length, 1998); // clock - source - 2, below the asked 4800
}

TEST (GhostVoices, ResampleGhostReplaysTheTrackAndStopsAtTheWriteHead)
{
    Rig rig;
    auto& e = *rig.engine;
    fillTrack (e, 20000, [] (double c) { return (float) (0.5 * std::sin (0.01 * c)); });
    auto g = ghostAt (10000, 1.0f);
    g.cutoff = 20000.0f;
    g.attack = 0.0001f; // a 16-sample attack
    e.handleEvent (g, 100000, rig.params, rig.snapshot.get());
    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    e.renderGhosts (100000, 256, rig.params, l.data(), r.data());
    // Once the attack is through, the ghost is the track from its source (through a gentle low-pass).
    for (int i = 64; i < 256; ++i)
        EXPECT_NEAR (l[(size_t) i], 0.5 * std::sin (0.01 * (10000 + i)), 0.03) << i;
    EXPECT_EQ (e.lastTierActivity, 100000);

    // At double speed it catches up with the newest written sample and releases over 4 ms.
    auto fast = ghostAt (19000, 1.0f);
    fast.pitch = 12.0f;
    e.handleEvent (fast, 200000, rig.params, rig.snapshot.get());
    tier::GhostVoice* ghost = nullptr;
    for (auto& gv : e.ghosts)
        if (gv.active && gv.source == 19000)
            ghost = &gv;
    ASSERT_NE (ghost, nullptr);
    int frames = 0;
    while (ghost->active && frames < 48000)
    {
        e.renderGhosts (200000 + frames, 256, rig.params, l.data(), r.data());
        frames += 256;
    }
    EXPECT_FALSE (ghost->active);
    EXPECT_LT (frames, 500 + 1000); // ~497 samples to the head, then a 4 ms release
}

TEST (GhostVoices, FollowingGhostsRetuneToTheTarget)
{
    Rig rig;
    auto& e = *rig.engine;
    fillTrack (e, 48000, [] (double) { return 0.1f; });
    e.guideNote = 60; // no pitch tracked: the guide note counts
    struct Case
    {
        float target;
        double ratio;
    };
    const Case cases[]
        = { { 72.0f, 2.0 }, { 60.0f, 1.0 }, { 53.0f, std::pow (2.0, -7.0 / 12.0) }, { 30.0f, 0.25 }, { 100.0f, 4.0 } };
    for (const auto& c : cases)
    {
        auto g = ghostAt (1000, -1.0f);
        g.resample = 0;
        g.followNotes = 1;
        g.targetNote = c.target;
        e.ghosts.fill (tier::GhostVoice {});
        e.handleEvent (g, 40000, rig.params, rig.snapshot.get());
        EXPECT_NEAR (e.ghosts[0].ratio, c.ratio, 1e-9) << c.target;
    }
}

TEST (GhostVoices, HeldGhostsOfTheTrackEndWithTheirNoteTheirTierOrTheStop)
{
    Rig rig;
    auto& e = *rig.engine;
    fillTrack (e, 48000, [] (double) { return 0.1f; });
    rig.snapshot->tiers[0].kind = 2;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].trig = 0; // Free: follows the guide's notes
    rig.params.slots[0].notes = true;
    e.lastSnapshot = rig.snapshot.get();

    auto dispatchDue = [&] (std::int64_t r)
    {
        while (!e.events.empty() && e.events.front().time <= r)
            e.handleEvent (e.events.popFront(), r, rig.params, rig.snapshot.get());
    };
    auto freeGhost = [&]() -> tier::GhostVoice*
    {
        for (auto& g : e.ghosts)
            if (g.active && g.voiceId == -7)
                return &g;
        return nullptr;
    };

    // A first note starts the held ghost; a second note retunes it (and now holds it).
    e.onGuideHit (40000, 64, -1, 501, 1, 1.0f, 0.0, rig.params, rig.snapshot.get());
    dispatchDue (40000);
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_FLOAT_EQ (freeGhost()->targetNote, 64.0f);
    e.onGuideHit (40100, 67, -1, 502, 1, 1.0f, 0.0, rig.params, rig.snapshot.get());
    dispatchDue (40100);
    int running = 0;
    for (const auto& g : e.ghosts)
        running += g.active ? 1 : 0;
    EXPECT_EQ (running, 1);
    EXPECT_FLOAT_EQ (freeGhost()->targetNote, 67.0f);

    // The first note's end no longer holds it; the second's releases it.
    tier::EngineEvent end;
    end.kind = tier::EventKind::hitEnd;
    end.id = 501;
    e.handleEvent (end, 40200, rig.params, rig.snapshot.get());
    EXPECT_FALSE (freeGhost()->releasing);
    end.id = 502;
    e.handleEvent (end, 40300, rig.params, rig.snapshot.get());
    EXPECT_TRUE (freeGhost()->releasing);

    // A held ghost whose tier is switched off lets go at the next render.
    e.ghosts.fill (tier::GhostVoice {});
    e.onGuideHit (50000, 60, -1, 503, 1, 1.0f, 0.0, rig.params, rig.snapshot.get());
    dispatchDue (50000);
    ASSERT_NE (freeGhost(), nullptr);
    std::vector<float> l (256), r (256);
    e.renderGhosts (50000, 256, rig.params, l.data(), r.data());
    EXPECT_FALSE (freeGhost()->releasing);
    rig.params.slots[0].on = false;
    e.renderGhosts (50256, 256, rig.params, l.data(), r.data());
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_TRUE (freeGhost()->releasing);
    int frames = 0;
    while (freeGhost() != nullptr && frames < 48000)
    {
        e.renderGhosts (50512 + frames, 256, rig.params, l.data(), r.data());
        frames += 256;
    }
    EXPECT_EQ (freeGhost(), nullptr);

    // The same for a tier that is no longer the track itself.
    rig.params.slots[0].on = true;
    e.onGuideHit (60000, 60, -1, 504, 1, 1.0f, 0.0, rig.params, rig.snapshot.get());
    dispatchDue (60000);
    ASSERT_NE (freeGhost(), nullptr);
    e.renderGhosts (60000, 256, rig.params, l.data(), r.data());
    rig.snapshot->tiers[0].kind = 0;
    e.renderGhosts (60256, 256, rig.params, l.data(), r.data());
    ASSERT_NE (freeGhost(), nullptr);
    EXPECT_TRUE (freeGhost()->releasing);
}
