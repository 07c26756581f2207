// The FILL page's effect path: track-effect events switch the segment that plays, and the path
// plays the delayed track through the segment's effect.
#include "PlaybackRig.h"

#include "engine/DelayedTrack.h"
#include "engine/TrackEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

TEST (TrackEffects, EveryOpHasAnEffectAndEachPlaysTheDelayedTrack)
{
    tier::DelayedTrack track;
    ASSERT_TRUE (track.allocate (1 << 12, 1 << 10));
    for (int c = 0; c < 1000; ++c)
        track.write (c, 0.001f * (float) c, -0.002f * (float) c);

    for (int op = 0; op < tier::trackEffectOps; ++op)
    {
        SCOPED_TRACE (op);
        auto effect = tier::makeTrackEffect (op);
        ASSERT_NE (effect, nullptr);
        effect->prepare (48000.0);
        tier::TrackFxState state;
        state.active = true;
        state.segment.op = (std::uint8_t) op;
        effect->reset (state);
        float l[64], r[64];
        effect->process (track, state, 500, 64, l, r);
        for (int j = 0; j < 64; ++j)
        {
            ASSERT_EQ (l[j], track.left (500 + j)) << j;
            ASSERT_EQ (r[j], track.right (500 + j)) << j;
        }
        EXPECT_EQ (effect->ringOutFrames(), 0);
    }
}

TEST (TrackEffects, SegmentsTakeOverAtTheirRenderTimeAndThePagePlaysTheTrackThroughThem)
{
    Rig rig;
    rig.params.mode = 2; // FILL
    // Stopped, so that the song grid queues no segments of its own between the ones sent here.
    rig.transport.playing = false;
    std::vector<float> input (24000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.4f * (float) std::sin (0.01 * (double) i);

    // A segment of every op, one after the other, while the track plays.
    std::vector<float> out;
    for (int op = 1; op < tier::trackEffectOps; ++op)
    {
        tier::EngineEvent fx;
        fx.kind = tier::EventKind::trackFx;
        fx.time = rig.engine->clock() - rig.engine->lookahead();
        fx.fxOp = (std::uint8_t) op;
        fx.fxA = 0.1f * (float) op;
        fx.fxB = -0.5f;
        fx.fxLength = 1000;
        fx.fillId = 77 + op;
        fx.fxAmount = 0.7f;
        rig.engine->insertEvent (fx);
        const auto from = (long) rig.engine->clock();
        const auto part = rig.run (std::vector<float> (input.begin() + from, input.begin() + from + 2048));
        out.insert (out.end(), part.begin(), part.end());

        const auto& segment = rig.engine->fill().current();
        EXPECT_TRUE (segment.active);
        EXPECT_EQ (segment.segment.op, op);
        EXPECT_FLOAT_EQ (segment.segment.a, 0.1f * (float) op);
        EXPECT_EQ (segment.start, fx.time);
        EXPECT_EQ (segment.length, 1000);
        EXPECT_EQ (segment.fillId, 77 + op);
    }
    for (size_t i = 3840; i < out.size(); ++i)
        ASSERT_NEAR (out[i], input[i - 3840], 1e-6f) << i;
}
