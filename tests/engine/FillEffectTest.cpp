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
    // Stopped, so that the song grid queues no segments of its own between the ones sent here.
    rig.transport.playing = false;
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
    // Stopped, so that the song grid queues no segments of its own between the ones sent here.
    rig.transport.playing = false;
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

TEST (TrackEffects, ThroughTheEngineNoEffectPlaysAudioNotYetWrittenAtSlowTemposAndShortBars)
{
    // The left input carries its own clock and the right a constant, so left/right of an output
    // sample tells where the effect read it. After the delay line has gone round once, a read
    // beyond what is written finds a clock a whole line old. At 8 kHz the line is short enough to
    // fill quickly.
    struct Meter
    {
        double bpm, beatsPerBar;
    };
    for (const Meter m : { Meter { 40.0, 3.0 }, Meter { 40.0, 3.5 }, Meter { 40.0, 4.0 } })
    {
        SCOPED_TRACE (m.beatsPerBar);
        Rig rig (8000.0);
        rig.params.mode = 2; // FILL
        rig.transport.bpm = m.bpm;
        rig.transport.numerator = (int) (m.beatsPerBar * 2.0);
        rig.transport.denominator = 8;
        const double beat = 8000.0 * 60.0 / m.bpm, bar = beat * m.beatsPerBar;
        const std::int64_t la = rig.engine->lookahead();
        constexpr double codeScale = 0.5 / 2097152.0, weight = 0.25;

        std::vector<float> l (256), r (256);
        std::vector<float> outL, outR;
        const auto runTo = [&] (std::int64_t end, bool keep)
        {
            while (rig.engine->clock() < end)
            {
                const std::int64_t c0 = rig.engine->clock();
                for (int j = 0; j < 256; ++j)
                {
                    l[(size_t) j] = (float) ((double) (c0 + j) * codeScale);
                    r[(size_t) j] = (float) weight;
                }
                rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 256, rig.transport,
                                     nullptr, 0, rig.params, rig.current, nullptr);
                rig.transport.ppq += 256.0 / beat;
                if (keep)
                {
                    outL.insert (outL.end(), l.begin(), l.end());
                    outR.insert (outR.end(), r.begin(), r.end());
                }
            }
        };
        const std::int64_t lineFrames = rig.engine->track().frames();
        runTo (lineFrames + 2 * (std::int64_t) bar, false);

        // CHOP in every order and GLITCH pieces of several fills, a bar each, back to back.
        std::vector<std::int64_t> starts;
        std::int64_t at = rig.engine->clock() + 2048;
        const std::int64_t firstOut = rig.engine->clock();
        for (int k = 0; k < 12; ++k)
        {
            tier::EngineEvent fx;
            fx.kind = tier::EventKind::trackFx;
            fx.time = at;
            fx.fxOp = (std::uint8_t) (k < 6 ? 6 : 11);
            fx.fxA = (float) k;
            fx.fxLength = (std::int64_t) bar;
            fx.fillId = 1000 * k + 3;
            fx.fxAmount = 1.0f;
            fx.samplesPerBeat = beat;
            fx.samplesPerBar = bar;
            ASSERT_TRUE (rig.engine->insertEvent (fx));
            starts.push_back (at);
            at += (std::int64_t) bar;
        }
        runTo (at + la, true);

        int checked = 0;
        for (size_t i = 0; i < outL.size(); ++i)
        {
            const std::int64_t now = firstOut + (std::int64_t) i - la; // render time
            if (now < starts.front() || outR[i] < 0.2f * (float) weight)
                continue;
            size_t s = 0;
            while (s + 1 < starts.size() && starts[s + 1] <= now)
                ++s;
            // While a segment fades in, the one before it still sounds.
            const std::int64_t from = (s > 0 && now - starts[s] <= 40) ? starts[s - 1] : starts[s];
            const double readAt = (double) outL[i] / (double) outR[i] * weight / codeScale;
            ASSERT_GE (readAt, (double) from - bar - 2.0) << "segment " << s << " at " << now - starts[s];
            ASSERT_LE (readAt, (double) (now + la) + 0.5) << "segment " << s << " at " << now - starts[s];
            ++checked;
        }
        EXPECT_GT (checked, (int) (6 * bar));
    }
}

TEST (TrackEffects, ReNoteTakesAKeyChangeAtTheSameSampleAtEveryBlockSize)
{
    // A tonal track in C major, then in F# major: RE-NOTE snaps to the key the guide shows, and the
    // input runs a whole host block ahead of the output, so the change must not land wherever the
    // host's block happens to end.
    const double rate = 48000.0;
    std::vector<float> input ((size_t) (12.0 * rate));
    const double cMajor[] = { 261.63, 329.63, 392.0, 523.25 }, fSharpMajor[] = { 369.99, 466.16, 554.37, 739.99 };
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto note = (size_t) ((double) i / (0.25 * rate)) % 4;
        const double hz = i < input.size() / 2 ? cMajor[note] : fSharpMajor[note];
        input[i] = 0.3f * (float) std::sin (2.0 * 3.14159265358979323846 * hz * (double) i / rate);
    }
    std::vector<std::vector<float>> outs;
    std::vector<int> keysBefore, keysAfter;
    for (const int blockSize : { 64, 3001 })
    {
        Rig rig;
        rig.blockSize = blockSize;
        rig.params.mode = 2; // FILL
        rig.params.fillBars = 1;
        rig.params.fillBeats = 4.0f;
        rig.params.fillAmount = 1.0f;
        rig.snapshot->fillProgram.count = 1;
        rig.snapshot->fillProgram.segments[0] = tier::FillSegment { 5, 0.0f, 0.0f }; // RE-NOTE
        outs.push_back (rig.run (std::vector<float> (input.begin(), input.begin() + (long) input.size() / 2)));
        keysBefore.push_back (rig.engine->guide().detectedKey());
        const auto rest = rig.run (std::vector<float> (input.begin() + (long) input.size() / 2, input.end()));
        outs.back().insert (outs.back().end(), rest.begin(), rest.end());
        keysAfter.push_back (rig.engine->guide().detectedKey());
    }
    ASSERT_EQ (keysBefore[0], 0); // C major
    ASSERT_EQ (keysAfter[0], 6); // F# major
    ASSERT_EQ (outs[0].size(), outs[1].size());
    for (size_t i = 0; i < outs[0].size(); ++i)
        ASSERT_EQ (outs[0][i], outs[1][i]) << i;
}
