// The FILL page's effect path in the engine: track-effect events switch the segment that plays,
// and a segment's amount blends its effect with the dry track.
#include "PlaybackRig.h"

#include "engine/DelayedTrack.h"
#include "engine/TrackEffect.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

TEST (TrackEffects, SegmentsTakeOverAtTheirRenderTimeAndThePagePlaysTheTrackThroughThem)
{
    Rig rig;
    rig.params.mode = 2; // FILL
    std::vector<float> input (24000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.4f * (float) std::sin (0.01 * (double) i);

    // A segment of every op, one after the other, while the track plays; at amount 0 each one
    // leaves the dry track.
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
        fx.fxAmount = 0.0f;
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

TEST (TrackEffects, NoEffectAllocatesOnTheAudioThread)
{
    Rig rig;
    rig.params.mode = 2; // FILL
    std::vector<float> l (512), r (512);
    double phase = 0.0;
    const auto block = [&]
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = r[i] = 0.4f * (float) std::sin (phase);
            phase += twoPi * 220.0 / 48000.0;
        }
        rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 512, rig.transport, nullptr, 0,
                             rig.params, rig.current, nullptr);
        rig.transport.ppq += 512.0 / rig.samplesPerBeat();
    };
    for (int i = 0; i < 40; ++i)
        block(); // warm up: the track and the pitch tracker fill

    tiertest::ScopedAllocationCount count;
    float energy = 0.0f;
    for (int op = 1; op < tier::trackEffectOps; ++op)
    {
        tier::EngineEvent fx;
        fx.kind = tier::EventKind::trackFx;
        fx.time = rig.engine->clock() - rig.engine->lookahead();
        fx.fxOp = (std::uint8_t) op;
        fx.fxA = op == 9 ? 500.0f : 1.0f;
        fx.fxB = 0.5f;
        fx.fxLength = 24000;
        fx.fillId = op;
        fx.fxAmount = 1.0f;
        fx.samplesPerBeat = rig.samplesPerBeat();
        fx.samplesPerBar = 4.0 * rig.samplesPerBeat();
        rig.engine->insertEvent (fx);
        for (int i = 0; i < 48; ++i)
        {
            block();
            energy += std::abs (l[100]);
        }
        EXPECT_EQ (rig.engine->fill().current().segment.op, op);
    }
    EXPECT_EQ (count.counts().allocations, 0);
    EXPECT_EQ (count.counts().frees, 0);
    EXPECT_GT (energy, 1.0f); // the effects sounded
}
