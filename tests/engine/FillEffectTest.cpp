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

namespace
{
/** A host session on the FILL page: a one-bar fill at the end of every four bars with one segment,
    a steady level on the track (so the output shows only what the effect does to it) and a
    scripted play head. The script gets the song beat the next block starts on and may move it or
    stop; it returns the most samples the block may hold (a host that splits its block at a loop's
    end). */
struct FillSession
{
    static constexpr float level = 0.5f;
    Rig rig;
    std::vector<float> out; // left output
    std::vector<double> beats; // the song beat of each input sample, NaN while stopped
    std::vector<tier::EngineEvent> events;

    explicit FillSession (const tier::FillSegment& segment)
    {
        rig.params.mode = 2; // FILL
        rig.params.fillBars = 4;
        rig.params.fillLengthBars = 1;
        rig.params.fillAmount = 1.0f;
        rig.snapshot->fillProgram.count = 1;
        rig.snapshot->fillProgram.segments[0] = segment;
    }

    template <typename Script> void run (int frames, Script&& script)
    {
        double song = 0.0;
        while ((int) out.size() < frames)
        {
            bool playing = true;
            const int most = script (song, playing);
            const int n = std::min ({ rig.blockSize, most, frames - (int) out.size() });
            rig.transport.ppq = song;
            rig.transport.playing = playing;
            const auto o = rig.run (std::vector<float> ((size_t) n, level));
            out.insert (out.end(), o.begin(), o.end());
            for (int i = 0; i < n; ++i)
                beats.push_back (playing ? song + i / rig.samplesPerBeat() : std::nan (""));
            if (playing)
                song += n / rig.samplesPerBeat();
            const auto some = rig.drainEvents();
            events.insert (events.end(), some.begin(), some.end());
        }
    }

    /** The song beat an output sample plays (NaN while stopped or before the start). */
    double beatOfOutput (size_t i) const
    {
        const auto la = (size_t) rig.engine->lookahead();
        return i >= la ? beats[i - la] : std::nan ("");
    }

    int segmentStarts() const
    {
        return (int) std::count_if (events.begin(), events.end(),
                                    [] (const tier::EngineEvent& e)
                                    { return e.kind == tier::EventKind::trackFx && e.fxOp != 0; });
    }
};

/** Samples of a block from beat `song` up to (not past) `beat`, or any number when that is behind. */
int samplesUntil (double song, double beat, double samplesPerBeat)
{
    const double left = (beat - song) * samplesPerBeat;
    return left > 0.5 ? (int) std::ceil (left - 1.0e-6) : 1 << 20;
}
} // namespace

// A host loop over a fill, a locate into it and a restart inside it: after the landing the fill
// sounds as it does at that song position when the song plays straight through, on every pass.
// Whether the host splits its block at the loop's end or carries the song past it, each pass
// starts the segment once.
TEST (TrackEffects, ASegmentTheSongLandsInsidePlaysFromItsPlaceOnEveryPass)
{
    enum Script
    {
        splitLoop,
        carriedLoop,
        jump,
        restart
    };
    struct Case
    {
        const char* name;
        tier::FillSegment segment;
        Script script;
        double from, to; // the loop; the jump (at `from` the song moves to `to`); the stop (at `from`)
        int starts; // segment starts queued in all: one per pass
    };
    const Case cases[] = {
        { "reverse, split loop over the fill bar", { 2, 1.0f, 0.0f }, splitLoop, 12.0, 16.0, 3 },
        { "tape stop, split loop over the fill bar", { 7, 0.0f, 0.0f }, splitLoop, 12.0, 16.0, 3 },
        { "gate, split loop inside the fill bar", { 8, 1.0f, 0.0f }, splitLoop, 13.0, 15.0, 3 },
        { "reverse, carried loop over the fill bar", { 2, 1.0f, 0.0f }, carriedLoop, 12.0, 16.0, 3 },
        { "gate, carried loop inside the fill bar", { 8, 1.0f, 0.0f }, carriedLoop, 13.0, 15.0, 3 },
        { "gate, jump into the fill bar", { 8, 0.0f, 0.0f }, jump, 6.0, 14.1, 1 },
        { "reverse, restart inside the fill bar", { 2, 1.0f, 0.0f }, restart, 13.5, 0.0, 2 },
        { "gate, restart inside the fill bar", { 8, 0.0f, 0.0f }, restart, 13.6, 0.0, 2 },
    };

    // The fill bar played straight through, as each case should sound at the same song beat.
    const auto straight = [] (const tier::FillSegment& segment)
    {
        FillSession s (segment);
        s.run (17 * 24000 + 3840, [] (double, bool&) { return 1 << 20; });
        return s.out;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reference = straight (c.segment);
        FillSession s (c.segment);
        const double spb = s.rig.samplesPerBeat();
        bool jumped = false;
        int stoppedBlocks = 0;
        const int passes = 3;
        const double loopBeats = c.to - c.from;
        const int frames = c.script == jump ? (int) ((c.from + 20.0 - c.to) * spb)
            : c.script == restart           ? (int) (18.0 * spb)
                                            : (int) ((c.from + passes * loopBeats) * spb);
        s.run (frames,
               [&] (double& song, bool& playing)
               {
                   switch (c.script)
                   {
                   case splitLoop:
                       // The block before ended on the loop's end: the song lands on its start.
                       if (song >= c.to - 1.0e-6)
                           song = c.from;
                       return song >= c.from - 1.0e-9 ? samplesUntil (song, c.to, spb) : 1 << 20;
                   case carriedLoop:
                       if (song >= c.to)
                           song = c.from + (song - c.to);
                       return 1 << 20;
                   case jump:
                       if (!jumped && song >= c.from)
                       {
                           song = c.to;
                           jumped = true;
                       }
                       return 1 << 20;
                   case restart:
                       if (song >= c.from && stoppedBlocks < 40)
                       {
                           playing = false;
                           ++stoppedBlocks;
                       }
                       return samplesUntil (song, c.from, spb);
                   }
                   return 1 << 20;
               });

        EXPECT_EQ (s.segmentStarts(), c.starts);

        // Each output sample of the fill bar against the straight run at its song beat, leaving
        // out the 10 ms after a landing where the previous segment fades out and the effect settles.
        int compared = 0;
        double worst = 0.0, worstBeat = 0.0;
        size_t settledFrom = 0;
        for (size_t i = 1; i < s.out.size(); ++i)
        {
            const double b = s.beatOfOutput (i), before = s.beatOfOutput (i - 1);
            if (std::isnan (b))
                continue;
            if (std::isnan (before) || std::abs (b - before - 1.0 / spb) > 1.0e-6)
                settledFrom = i + 480;
            if (i < settledFrom || b < 12.0 || b >= 16.0)
                continue;
            const auto r = (size_t) (std::llround (b * spb) + s.rig.engine->lookahead());
            const double d = std::abs ((double) s.out[i] - (double) reference[r]);
            if (d > worst)
            {
                worst = d;
                worstBeat = b;
            }
            ++compared;
        }
        EXPECT_GT (compared, (int) spb);
        EXPECT_LT (worst, 0.01) << "at beat " << worstBeat;
    }
}

// A tempo step or ramp inside a fill segment: the effect keeps to the host's beats, so it ends
// with the song's end of the segment (no silence left before the track returns, no effect cut
// short) and a gate opens and closes on the host's sixteenths. A ramp queues the segment again
// only now and then.
TEST (TrackEffects, ASegmentKeepsToTheHostsBeatsWhenTheTempoChanges)
{
    enum Tempo
    {
        stepAt14_5, // 120 to 90 BPM at beat 14.5
        rampDown, // 120 to 80 BPM over beats 0 to 16
        rampUp // 90 to 150 BPM over beats 0 to 16
    };
    struct Case
    {
        const char* name;
        tier::FillSegment segment;
        Tempo tempo;
        double quietFrom, quietTo; // where the effect falls quiet before the bar's end (0: a gate)
        int mostStarts; // segment starts queued in all
    };
    const Case cases[] = {
        { "reverse, tempo step", { 2, 1.0f, 0.0f }, stepAt14_5, 15.985, 16.0, 2 },
        { "reverse, ramp down", { 2, 1.0f, 0.0f }, rampDown, 15.985, 16.0, 40 },
        { "tape stop, tempo step", { 7, 0.0f, 0.0f }, stepAt14_5, 15.95, 15.975, 2 },
        { "tape stop, ramp down", { 7, 0.0f, 0.0f }, rampDown, 15.95, 15.975, 40 },
        { "tape stop, ramp up", { 7, 0.0f, 0.0f }, rampUp, 15.95, 15.975, 40 },
        { "gate, tempo step", { 8, 1.0f, 0.0f }, stepAt14_5, 0.0, 0.0, 2 },
        { "gate, ramp down", { 8, 1.0f, 0.0f }, rampDown, 0.0, 0.0, 40 },
    };
    constexpr std::uint8_t gateBroken[16] = { 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FillSession s (c.segment);
        auto& bpm = s.rig.transport.bpm;
        const auto tempoAt = [&c] (double song)
        {
            switch (c.tempo)
            {
            case stepAt14_5:
                return song >= 14.5 - 1.0e-9 ? 90.0 : 120.0;
            case rampDown:
                return 120.0 - std::min (1.0, song / 16.0) * 40.0;
            case rampUp:
                return 90.0 + std::min (1.0, song / 16.0) * 60.0;
            }
            return 120.0;
        };
        s.run (16 * 36000 + 12000,
               [&] (double song, bool&)
               {
                   bpm = tempoAt (song);
                   return c.tempo == stepAt14_5 && song < 14.5 ? samplesUntil (song, 14.5, 48000.0 * 60.0 / bpm)
                                                               : 1 << 20;
               });
        EXPECT_GE (s.segmentStarts(), 1);
        EXPECT_LE (s.segmentStarts(), c.mostStarts);

        if (c.quietTo > 0.0)
        {
            // The song beat after the last loud sample of the bar.
            double quiet = 12.0;
            for (size_t i = 0; i < s.out.size(); ++i)
            {
                const double b = s.beatOfOutput (i);
                if (b >= 12.0 && b < 16.0 && std::abs (s.out[i]) >= 0.1f * FillSession::level)
                    quiet = s.beatOfOutput (i + 1);
            }
            EXPECT_GE (quiet, c.quietFrom);
            EXPECT_LE (quiet, c.quietTo);
        }
        else
        {
            // In the middle half of each of the host's sixteenths the gate is fully open or shut.
            int checked = 0, wrong = 0;
            double firstWrong = 0.0;
            for (size_t i = 0; i < s.out.size(); ++i)
            {
                const double b = s.beatOfOutput (i);
                if (!(b >= 12.0 && b < 16.0))
                    continue;
                const double sixteenths = (b - 12.0) * 4.0;
                const double into = sixteenths - std::floor (sixteenths);
                if (into < 0.25 || into > 0.75)
                    continue;
                const float open = gateBroken[(size_t) sixteenths % 16] != 0 ? FillSession::level : 0.0f;
                ++checked;
                if (std::abs (s.out[i] - open) > 0.02f && wrong++ == 0)
                    firstWrong = b;
            }
            EXPECT_GT (checked, 40000);
            EXPECT_EQ (wrong, 0) << "first at beat " << firstWrong;
        }
    }
}

// A host whose position steps back by a few samples across a segment's end (its rounding, or a
// ritardando it works out inside its blocks) carries on: the segment is not started again, so no
// restarted effect and no second pair of crossfades clicks there.
TEST (TrackEffects, APositionSteppingBackAcrossASegmentsEndCarriesOn)
{
    const tier::FillSegment segments[] = { { 2, 1.0f, 0.0f }, { 1, 2.0f, 0.0f }, { 3, 12.0f, 0.0f } };
    for (const auto& segment : segments)
    {
        SCOPED_TRACE ((int) segment.op);
        FillSession straight (segment);
        straight.run (17 * 24000 + 3840, [] (double, bool&) { return 1 << 20; });

        FillSession s (segment);
        const double spb = s.rig.samplesPerBeat();
        bool ahead = false, back = false;
        s.run (17 * 24000 + 3840,
               [&] (double& song, bool&)
               {
                   // The block that ends on the fill's end starts 3 samples late and runs past it;
                   // the next starts 2 samples before it.
                   if (!ahead && song >= 16.0 - 512.0 / spb - 1.0e-9)
                   {
                       song += 3.0 / spb;
                       ahead = true;
                   }
                   else if (ahead && !back)
                   {
                       song = 16.0 - 2.0 / spb;
                       back = true;
                   }
                   return 1 << 20;
               });

        EXPECT_EQ (s.segmentStarts(), 1);
        const auto largestStep = [] (const std::vector<float>& out, size_t from, size_t to)
        {
            float worst = 0.0f;
            for (size_t i = from; i < to && i < out.size(); ++i)
                worst = std::max (worst, std::abs (out[i] - out[i - 1]));
            return worst;
        };
        const auto end = (size_t) (16 * 24000 + s.rig.engine->lookahead());
        EXPECT_LT (largestStep (s.out, end - 2400, end + 2400),
                   largestStep (straight.out, end - 2400, end + 2400) + 0.01f);
    }
}
