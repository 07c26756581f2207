#include "PlaybackRig.h"

#include "analysis/PitchAnalysis.h"
#include "engine/Stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

namespace
{
constexpr double rate = 48000.0;

/** A gated tier in Free rhythm on a long sample: it loops with the song while the transport plays. */
void gatedFreeTier (Rig& rig, const std::shared_ptr<tier::SampleData>& s)
{
    putSample (*rig.snapshot, 0, s);
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = 1;
    rig.params.slots[0].trig = 0;
    rig.params.slots[0].attack = 0.002f;
}

struct TierRun
{
    std::vector<float> left, right;
};

/** Renders tier 0 alone for `frames` frames in sub-blocks of `block`, the song playing from ppq. */
TierRun renderFor (Rig& rig, long frames, int block = 256, double ppq = 0.0, bool playing = true, long from = 0)
{
    TierRun run;
    tier::PositionSegment seg { 0, 1000000000, ppq, rate * 60.0 / rig.transport.bpm, 4.0, playing };
    float l[256], r[256];
    for (long done = 0; done < frames; done += block)
    {
        const int n = (int) std::min<long> (block, frames - done);
        std::fill (l, l + n, 0.0f);
        std::fill (r, r + n, 0.0f);
        rig.engine->renderTier (0, from + done, n, seg, rig.ctx(), l, r);
        run.left.insert (run.left.end(), l, l + n);
        run.right.insert (run.right.end(), r, r + n);
    }
    return run;
}

double rms (const std::vector<float>& x, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) (x.size() - from));
}

std::shared_ptr<tier::SampleData> sine (double hz, double seconds)
{
    std::vector<float> v ((size_t) (seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5f * (float) std::sin (twoPi * hz * (double) i / rate);
    return sampleOf (v);
}

const tier::Voice* loopVoice (const tier::TierVoices& row)
{
    return row.loopVoice >= 0 && row.voices[row.loopVoice].active != 0 ? &row.voices[row.loopVoice] : nullptr;
}
} // namespace

TEST (TierRender, KeyMatchAndPitchLimitSetTheLoopPitch)
{
    struct Case
    {
        int keyRoot, scale;
        float slotPitch;
        float expected;
    };
    const Case cases[] = {
        { 0, 2, 0.0f, 0.0f }, // sample in A minor, song in C major
        { 2, 2, 0.0f, 2.0f }, // D major
        { 7, 2, 0.0f, -5.0f }, // G major: 7 becomes -5
        { 9, 5, 1.0f, 1.0f }, // A in a minor scale: the sample's own key
        { 0, 2, 40.0f, 36.0f }, // +40 is limited to +36
    };
    for (const auto& c : cases)
    {
        Rig rig;
        auto s = sine (220.0, 1.0);
        s->key = 21;
        gatedFreeTier (rig, s);
        rig.params.slots[0].keyMatch = true;
        rig.params.slots[0].pitch = c.slotPitch;
        rig.params.keyRoot = c.keyRoot;
        rig.params.scale = c.scale;
        renderFor (rig, 256);
        EXPECT_FLOAT_EQ (rig.engine->tiers().row (0).pitchTarget, c.expected) << c.keyRoot;
        EXPECT_FLOAT_EQ (rig.engine->tiers().row (0).pitchNow, c.expected);
        const tier::Voice* v = loopVoice (rig.engine->tiers().row (0));
        ASSERT_NE (v, nullptr);
        EXPECT_NEAR (v->rate, std::pow (2.0, c.expected / 12.0), 1e-9);
    }
}

TEST (TierRender, ToneFilterResponse)
{
    // Expected gains of a 12 dB/octave Butterworth through the bilinear transform (cutoff prewarped).
    auto expectedDb = [] (double f, double fc, bool highPass)
    {
        const double w = std::tan (3.14159265358979 * f / rate) / std::tan (3.14159265358979 * fc / rate);
        const double w4 = std::pow (w, 4.0);
        return 10.0 * std::log10 (highPass ? w4 / (1.0 + w4) : 1.0 / (1.0 + w4));
    };
    struct Case
    {
        float tone;
        double hz;
        double expected; // dB against the unfiltered tier
        double tolerance;
    };
    const Case cases[] = {
        { 1.0f, 2000.0, expectedDb (2000.0, 2000.0, true), 0.2 }, // high-pass at 2 kHz
        { 1.0f, 200.0, expectedDb (200.0, 2000.0, true), 1.0 },
        { 1.0f, 8000.0, expectedDb (8000.0, 2000.0, true), 0.2 },
        { -1.0f, 200.0, expectedDb (200.0, 200.0, false), 0.2 }, // low-pass at 200 Hz
        { -1.0f, 2000.0, expectedDb (2000.0, 200.0, false), 1.0 },
        { -0.5f, 2000.0, expectedDb (2000.0, 2000.0, false), 0.2 }, // 20 kHz x 0.01^0.5 = 2 kHz
        { 0.005f, 200.0, 0.0, 0.01 }, // bypassed
        { -0.005f, 9000.0, 0.0, 0.01 },
    };
    for (const auto& c : cases)
    {
        double level[2];
        for (int pass = 0; pass < 2; ++pass)
        {
            Rig rig;
            gatedFreeTier (rig, sine (c.hz, 1.0));
            rig.params.slots[0].tone = pass == 0 ? 0.0f : c.tone;
            const auto run = renderFor (rig, (long) (0.4 * rate));
            level[pass] = rms (run.left, (size_t) (0.2 * rate));
        }
        ASSERT_GT (level[0], 0.1);
        EXPECT_NEAR (20.0 * std::log10 (level[1] / level[0]), c.expected, c.tolerance)
            << "tone " << c.tone << " at " << c.hz;
    }
}

TEST (TierRender, PanGainAndDisplay)
{
    Rig rig;
    gatedFreeTier (rig, sine (440.0, 1.0));
    rig.params.slots[0].pan = 1.0f;
    rig.params.slots[0].gain = 0.5f;
    const auto run = renderFor (rig, (long) (0.2 * rate));
    EXPECT_LT (rms (run.left, 4800), 1e-6);
    EXPECT_NEAR (rms (run.right, 4800), 0.5 / std::sqrt (2.0) * 0.5 * std::sqrt (2.0), 0.01);
    EXPECT_GT (rig.engine->telemetry().tierDisplayLevel[0].load(), 0.99f);
    EXPECT_GT (rig.engine->telemetry().tierDisplayPeak[0].load(), 0.3f);
    const float shown = rig.engine->telemetry().tierDisplayPosition[0].load();
    EXPECT_NEAR (shown, 0.2f, 0.01f); // 0.2 s into a 1 s region
    EXPECT_GE (rig.engine->output().lastActivity(), (long) (0.2 * rate) - 256);
}

TEST (TierRender, FreeGateOpensWithThePlayingTransportAndClosesWhenItStops)
{
    Rig rig;
    gatedFreeTier (rig, sine (440.0, 2.0));
    rig.params.slots[0].attack = 0.01f;
    rig.params.slots[0].release = 0.02f;
    renderFor (rig, 480, 480 / 4); // 10 ms: 1 - exp(-3) of the way open
    EXPECT_NEAR (rig.engine->tiers().row (0).gateLevel, 1.0 - std::exp (-3.0), 0.01);

    // Stopped: the gate closes over the release, then the row falls silent.
    renderFor (rig, (long) (0.3 * rate), 256, 0.0, false, 480);
    EXPECT_EQ (rig.engine->tiers().row (0).gateLevel, 0.0f);
    EXPECT_EQ (rig.engine->tiers().row (0).activeCount(), 0);
    EXPECT_EQ (rig.engine->telemetry().tierDisplayPosition[0].load(), -1.0f);
}

TEST (TierRender, TempoLoopIsFittedToItsBars)
{
    Rig rig;
    gatedFreeTier (rig, sine (220.0, 2.0)); // 96000 frames
    rig.snapshot->tiers[0].tempoLoop = true;
    rig.snapshot->tiers[0].loopBeats = 8.0; // two bars
    renderFor (rig, 256);
    const tier::Voice* v = loopVoice (rig.engine->tiers().row (0));
    ASSERT_NE (v, nullptr);
    EXPECT_DOUBLE_EQ (v->stretch, 0.5);
    EXPECT_DOUBLE_EQ (v->rate, 0.5);

    // It stays in step: two seconds later it is half way through the region.
    renderFor (rig, 2 * 48000, 256, 0.0, true, 256);
    v = loopVoice (rig.engine->tiers().row (0));
    ASSERT_NE (v, nullptr);
    EXPECT_NEAR (v->position, 48000.0 + 128.0, 2.0);
}

TEST (TierRender, BeatsLoopStartsEachSliceOnItsBoundary)
{
    Rig rig;
    gatedFreeTier (rig, sine (220.0, 2.0));
    auto& t = rig.snapshot->tiers[0];
    t.end = 96000;
    t.tempoLoop = true;
    t.loopBeats = 4.0; // one bar of 96000 frames at 120 BPM
    t.sliceCount = 16;
    for (int i = 0; i < 16; ++i)
        t.slices[(size_t) i] = i * 6000;
    rig.params.slots[0].warp = 2;

    std::vector<int> sliceAt;
    std::vector<int> startFrame;
    tier::PositionSegment seg { 0, 1000000000, 0.0, 24000.0, 4.0, true };
    float l[250], r[250];
    for (long pos = 0; pos < 96000; pos += 250) // sixteenths (6000) are whole multiples of 250
    {
        rig.engine->renderTier (0, pos, 250, seg, rig.ctx(), l, r);
        if (pos % 6000 == 0)
        {
            sliceAt.push_back (rig.engine->telemetry().currentSlice[0].load());
            const tier::Voice* v = loopVoice (rig.engine->tiers().row (0));
            startFrame.push_back (v != nullptr ? v->slice : -1);
        }
    }
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (sliceAt[(size_t) i], i);
        EXPECT_EQ (startFrame[(size_t) i], i);
    }
}

TEST (TierRender, LoopVoiceIsPulledIntoStepOrRestarted)
{
    struct Case
    {
        double offset;
        bool restarted;
    };
    const Case cases[] = { { 40.0, false }, { -40.0, false }, { 100.0, true }, { -100.0, true } };
    for (const auto& c : cases)
    {
        Rig rig;
        gatedFreeTier (rig, sine (220.0, 2.0));
        renderFor (rig, 2560);
        const auto& row = rig.engine->tiers().row (0);
        const int before = row.loopVoice;
        ASSERT_GE (before, 0);
        const double inStep = row.voices[before].position; // where the song is now
        // The song jumps by the offset (a drift of the voice against it by as much).
        renderFor (rig, 256, 256, c.offset / rig.samplesPerBeat(), true, 2560);
        if (c.restarted)
        {
            EXPECT_NE (row.loopVoice, before) << c.offset;
            EXPECT_EQ (row.voices[before].active, 0); // faded out within the sub-block
            EXPECT_NEAR (row.voices[row.loopVoice].position, inStep + c.offset + 256.0, 1e-6); // a new voice, in step
        }
        else
        {
            EXPECT_EQ (row.loopVoice, before) << c.offset;
            // 15 % of the error is taken back, then the voice runs on by the sub-block
            EXPECT_NEAR (row.voices[before].position, inStep + 0.15 * c.offset + 256.0, 1e-6);
        }
    }
}

TEST (TierRender, OffTheTiersPageOnlyHitVoicesPlay)
{
    Rig rig;
    gatedFreeTier (rig, sine (220.0, 2.0));
    renderFor (rig, 2560);
    const auto& row = rig.engine->tiers().row (0);
    ASSERT_GE (row.loopVoice, 0);

    // A hit voice beside the loop: the tier played a hit in Hit play for a moment.
    tier::EngineEvent e;
    e.kind = tier::EventKind::tierHit;
    e.id = 9;
    rig.params.slots[0].play = 3;
    rig.dispatch (e, 2560);
    rig.params.slots[0].play = 1;
    const tier::Voice* hit = nullptr;
    for (const auto& v : row.voices)
        if (v.active != 0 && v.noteId == 9)
            hit = &v;
    ASSERT_NE (hit, nullptr);
    ASSERT_EQ (row.activeCount(), 2);

    rig.params.mode = 1;
    renderFor (rig, 512, 256, 0.0, true, 2560);
    EXPECT_EQ (row.loopVoice, -1);
    EXPECT_EQ (row.activeCount(), 1);
    EXPECT_EQ (hit->active, 1);
    EXPECT_EQ (hit->looping, 0);
}

TEST (TierRender, AFreeLengthLoopStartsEachRepeatOnItsFirstFrame)
{
    // A gated tier in Free rhythm whose one-shot is shorter than its loop sounds again at each
    // cycle of the song position, from the sound's own first frame, wherever the host's blocks
    // and the engine's sub-blocks fall. 97 BPM puts the cycles between samples.
    struct Case
    {
        double rate;
        bool instrument;
    };
    for (const Case c : { Case { 44100.0, true }, Case { 48000.0, true }, Case { 48000.0, false } })
        for (const int block : { 1, 64, 333, 512, 4096 })
        {
            Rig rig (c.rate, c.instrument);
            rig.blockSize = block;
            rig.transport.bpm = 97.0;
            putSample (*rig.snapshot, 0, oneShot (330.0, 0.25, 0.5f, c.rate));
            rig.snapshot->tiers[0].loopBeats = 4.0;
            rig.snapshot->tiers[0].tempoLoop = false;
            rig.params.slots[0] = liveSlot();
            rig.params.slots[0].play = 1; // Gate
            rig.params.slots[0].trig = 0; // Free
            rig.params.slots[0].attack = 0.002f;

            const double cycle = 4.0 * rig.samplesPerBeat();
            const long latency = rig.engine->lookahead();
            const auto out = rig.run (std::vector<float> ((size_t) (4.3 * cycle) + (size_t) latency, 0.0f));

            std::vector<float> firstPeaks;
            for (int k = 0; k < 5; ++k)
            {
                const long from = (long) std::floor (k * cycle) - 300 + latency;
                const long start = firstAbove (out, from, from + 2000, 1.0e-6f);
                ASSERT_GE (start, 0) << "pass " << k << ", block " << block << ", " << c.rate;
                EXPECT_NEAR ((double) (start - latency), k * cycle, 1.0)
                    << "pass " << k << ", block " << block << ", " << c.rate << (c.instrument ? "" : " (effect)");
                float peak = 0.0f;
                for (long i = start; i < start + 100; ++i)
                    peak = std::max (peak, std::abs (out[(size_t) i]));
                firstPeaks.push_back (peak);
            }
            // Once the gate is open every repeat begins as loud as the sound itself.
            for (int k = 2; k < 5; ++k)
                EXPECT_NEAR (firstPeaks[(size_t) k], firstPeaks[1], 0.02f * firstPeaks[1]) << "pass " << k;
        }
}

TEST (TierRender, ALoopFittedToItsBarsTurnsWithoutADipOrAClick)
{
    // A resampled loop fitted to one bar (96000 frames, a bar at 120 BPM), its speed following the
    // song's tempo, forwards or backwards, with Start at 0 or moved in, at any host block size. Where its end runs on
    // into its start (a whole number of periods) each turn goes on with no dip at all; where it does not, the turn
    // fades instead of jumping. Either way the next pass starts as the last ends.
    struct Case
    {
        double hz, bpm;
        float startAt;
        bool reversed, endsMeet;
    };
    const Case cases[] = {
        { 500.0, 120.0, 0.0f, false, true }, { 500.0, 120.0, 0.3f, false, true }, { 500.0, 137.0, 0.0f, false, true },
        { 500.0, 96.5, 0.0f, true, true },   { 500.0, 137.0, 0.3f, true, true },  { 503.7, 120.0, 0.0f, false, false },
        { 503.7, 96.5, 0.3f, true, false },
    };
    for (const auto& c : cases)
        for (const int block : { 64, 333, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << c.hz << " Hz at " << c.bpm << " BPM, Start " << c.startAt
                                             << (c.reversed ? ", reversed" : "") << ", block " << block);
            Rig rig;
            rig.blockSize = block;
            rig.params.dry = 0.0f;
            gatedFreeTier (rig, sine (c.hz, 2.0));
            rig.snapshot->tiers[0].tempoLoop = true;
            rig.snapshot->tiers[0].loopBeats = 4.0;
            rig.transport.bpm = c.bpm;
            rig.params.slots[0].start = c.startAt;
            rig.params.slots[0].reverse = c.reversed;
            const auto out = rig.run (std::vector<float> ((size_t) (4.5 * rate), 0.0f));

            // Levels over two periods of the tone as played (about 4 ms), which a steady tone
            // holds whatever its phase.
            const double played = c.hz * c.bpm / 120.0;
            const long from = (long) (0.3 * rate), window = std::lround (2.0 * rate / played);
            double quietest = 1.0e9, loudest = 0.0;
            for (long at = from; at + window < (long) out.size(); at += window / 4)
            {
                double sum = 0.0;
                for (long i = at; i < at + window; ++i)
                    sum += (double) out[(size_t) i] * out[(size_t) i];
                const double level = std::sqrt (sum / (double) window);
                quietest = std::min (quietest, level);
                loudest = std::max (loudest, level);
            }
            ASSERT_GT (loudest, 0.1);
            const double dipDb = 20.0 * std::log10 (std::max (quietest, 1.0e-9) / loudest);
            // A turn's own fades (3 ms out, 1 ms in) dip these windows by 3 to 6 dB; a pass
            // started a sub-block late leaves up to a sub-block of silence.
            EXPECT_GT (dipDb, c.endsMeet ? -0.5 : -12.0);

            // No output step larger than the played sine's own (its largest step is 2 pi f / rate
            // of its peak); the sine is the loop's steady level.
            const double ownStep = loudest * std::sqrt (2.0) * twoPi * played / rate;
            float largest = 0.0f;
            for (long i = from; i + 1 < (long) out.size(); ++i)
                largest = std::max (largest, std::abs (out[(size_t) i + 1] - out[(size_t) i]));
            EXPECT_LT (largest, 1.15 * ownStep);
        }
}

namespace
{
/** Tier 1 loops a 220 Hz sine at 0.4 in Free rhythm and is all that is heard (the track is off). */
void sineLoopAlone (Rig& rig)
{
    rig.params.dry = 0.0f;
    gatedFreeTier (rig, sine (220.0, 4.0));
    rig.params.slots[0].gain = 0.4f;
}
} // namespace

TEST (TierRender, AStepOfTheOutputLevelOrOfAPanGlidesInsteadOfClicking)
{
    // A looping sine tier; halfway through, one setting jumps. No output sample may step further
    // than the sine itself does (its largest step is 2 pi f / rate of its amplitude).
    struct Case
    {
        const char* what;
        float outputBefore, outputAfter, panBefore, panAfter;
    };
    const Case cases[] = {
        { "output 0 to -12 dB", 0.0f, -12.0f, 0.0f, 0.0f },
        { "output -12 to +6 dB", -12.0f, 6.0f, 0.0f, 0.0f },
        { "pan hard left to hard right", 0.0f, 0.0f, -1.0f, 1.0f },
        { "pan right to centre", 0.0f, 0.0f, 0.7f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        sineLoopAlone (rig);
        rig.params.slots[0].pan = c.panBefore;
        rig.params.outputDb = c.outputBefore;

        std::vector<float> right;
        auto left = rig.run (std::vector<float> ((size_t) (0.5 * rate), 0.0f), &right);
        rig.params.slots[0].pan = c.panAfter;
        rig.params.outputDb = c.outputAfter;
        std::vector<float> right2;
        const auto left2 = rig.run (std::vector<float> ((size_t) (0.5 * rate), 0.0f), &right2);
        left.insert (left.end(), left2.begin(), left2.end());
        right.insert (right.end(), right2.begin(), right2.end());

        // The sine tier at its loudest in this run, before or after the change.
        double loudest = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
            loudest = std::max ({ loudest, (double) std::abs (left[i]), (double) std::abs (right[i]) });
        const double ownStep = loudest * twoPi * 220.0 / rate;
        double largest = 0.0;
        for (size_t i = (size_t) (0.3 * rate); i + 1 < left.size(); ++i)
            largest = std::max (
                { largest, (double) std::abs (left[i + 1] - left[i]), (double) std::abs (right[i + 1] - right[i]) });
        EXPECT_LT (largest, 1.05 * ownStep) << "loudest " << loudest;
        EXPECT_GT (loudest, 0.1);
    }
}

TEST (TierRender, MovingTheToneGlidesInsteadOfClicking)
{
    // A looping sine tier whose tone moves after 0.3 s, at once or a little every block (as a host's
    // automation sends it). No output sample may step much further than the sine itself does (a
    // filter on the move shifts the sine's phase as well, which steepens it a little; a click is
    // several times the sine's step), and where the tone ends still, the tier settles at the
    // filter's level for it.
    struct Case
    {
        const char* what;
        float from, to;
        double rampSeconds; // 0: one step
        int block = 512; // the host's block, as small as a host that splits at automation points
    };
    const Case cases[] = {
        { "flat to low-pass", 0.0f, -0.6f, 0.0 },
        { "flat to high-pass", 0.0f, 0.6f, 0.0 },
        { "high-pass to flat", 0.6f, 0.0f, 0.0 },
        { "low-pass to high-pass through flat", -1.0f, 1.0f, 0.0 },
        { "a ramp every block from high-pass to low-pass", 1.0f, -1.0f, 1.0 },
        { "a ramp every block within the low-pass", -0.2f, -1.0f, 0.5 },
        { "flat to low-pass in blocks of one sample", 0.0f, -1.0f, 0.0, 1 },
        { "flat to low-pass in blocks of four", 0.0f, -0.3f, 0.0, 4 },
    };
    // The level of a 12 dB/octave Butterworth (bilinear, prewarped) at the sine's frequency.
    auto filterGain = [] (float tone)
    {
        if (std::abs (tone) <= 0.01f)
            return 1.0;
        const double fc
            = tone > 0.0f ? 20.0 * std::pow (100.0, (double) tone) : 20000.0 * std::pow (0.01, (double) -tone);
        const double w4 = std::pow (std::tan (0.5 * twoPi * 220.0 / rate) / std::tan (0.5 * twoPi * fc / rate), 4.0);
        return std::sqrt (tone > 0.0f ? w4 / (1.0 + w4) : 1.0 / (1.0 + w4));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.blockSize = c.block;
        sineLoopAlone (rig);
        rig.params.slots[0].tone = c.from;

        std::vector<float> left, right;
        auto play = [&] (double seconds)
        {
            std::vector<float> r;
            const auto l = rig.run (std::vector<float> ((size_t) (seconds * rate), 0.0f), &r);
            left.insert (left.end(), l.begin(), l.end());
            right.insert (right.end(), r.begin(), r.end());
        };
        play (0.3);
        const double before = rms (left, (size_t) (0.2 * rate));
        const int rampBlocks = (int) (c.rampSeconds * rate / rig.blockSize);
        for (int b = 1; b <= rampBlocks; ++b)
        {
            rig.params.slots[0].tone = c.from + (c.to - c.from) * (float) b / (float) rampBlocks;
            play ((double) rig.blockSize / rate);
        }
        rig.params.slots[0].tone = c.to;
        const size_t settled = left.size() + (size_t) (0.4 * rate);
        play (0.5);

        double loudest = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
            loudest = std::max ({ loudest, (double) std::abs (left[i]), (double) std::abs (right[i]) });
        const double ownStep = loudest * twoPi * 220.0 / rate;
        double largest = 0.0;
        size_t at = 0;
        for (size_t i = (size_t) (0.25 * rate); i + 1 < left.size(); ++i)
        {
            const double step = std::max (std::abs (left[i + 1] - left[i]), std::abs (right[i + 1] - right[i]));
            if (step > largest)
            {
                largest = step;
                at = i + 1;
            }
        }
        EXPECT_LT (largest, 1.25 * ownStep) << "at sample " << at << ", loudest " << loudest;
        EXPECT_GT (loudest, 0.1);
        const double expectedRatio = filterGain (c.to) / filterGain (c.from);
        EXPECT_NEAR (rms (left, settled) / before, expectedRatio, 0.02 * expectedRatio);
    }
}

TEST (TierRender, ATierLevelSetBackSoundsExactlyAsBefore)
{
    // The level glides, and once back it must land on the level exactly: the tier then sounds as
    // one that never moved, sample for sample.
    Rig moved, still;
    sineLoopAlone (moved);
    sineLoopAlone (still);
    const std::vector<float> silence ((size_t) (0.5 * rate), 0.0f);
    moved.run (silence);
    still.run (silence);
    moved.params.slots[0].gain = 0.1f;
    moved.run (silence);
    still.run (silence);
    moved.params.slots[0].gain = 0.4f;
    moved.run (silence);
    still.run (silence);
    const auto a = moved.run (silence), b = still.run (silence);
    EXPECT_EQ (a, b);
    EXPECT_EQ (moved.engine->tiers().row (0).smoothedGain, 0.4f);
}

namespace
{
/** Two sines one after the other, 300 Hz then 400 Hz, a second each, with the pitch marks the
    sample analysis gives them (so that TONES can play them). */
std::shared_ptr<tier::SampleData> twoToneSample()
{
    std::vector<float> v ((size_t) (2.0 * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5f * (float) std::sin (twoPi * (i < (size_t) rate ? 300.0 : 400.0) * (double) i / rate);
    auto s = sampleOf (v);
    tier::analysePitch (*s, s->left);
    return s;
}
} // namespace

TEST (TierRender, AFreeLoopLongerThanItsRegionIsSilentPastTheRegionEnd)
{
    // The region is the first second (the 300 Hz part); the Free loop is four beats (two seconds).
    // Each turn plays the region and then nothing until the next turn: the trimmed 400 Hz never
    // sounds, whichever warp plays the loop.
    for (const int warp : { 1, 3 })
    {
        SCOPED_TRACE (warp == 1 ? "Repitch" : "Tones");
        Rig rig;
        gatedFreeTier (rig, twoToneSample());
        rig.snapshot->tiers[0].end = (int) rate;
        rig.snapshot->tiers[0].loopBeats = 4.0;
        rig.snapshot->tiers[0].tempoLoop = false;
        rig.params.slots[0].warp = warp;
        const auto out = renderFor (rig, (long) (4.0 * rate)).left;
        auto rmsOf = [&] (double from, double to)
        { return rms (std::vector<float> (out.begin() + (long) (from * rate), out.begin() + (long) (to * rate)), 0); };
        for (const double turn : { 0.0, 2.0 })
        {
            EXPECT_GT (rmsOf (turn + 0.1, turn + 0.9), 0.2) << "turn at " << turn << " s";
            EXPECT_LT (rmsOf (turn + 1.05, turn + 1.95), 1.0e-4) << "turn at " << turn << " s";
        }
    }
}

TEST (TierRender, ARegionEndMovedInWhileTheLoopPlaysEndsEachTurnThere)
{
    // The whole two-second sample loops over four beats (two seconds); a quarter of the way in,
    // the region's end moves to the end of the first second. The turn playing stops there and so
    // does every turn after it: the 400 Hz second half is never heard again.
    for (const int warp : { 1, 3 })
    {
        SCOPED_TRACE (warp == 1 ? "Repitch" : "Tones");
        Rig rig;
        gatedFreeTier (rig, twoToneSample());
        rig.snapshot->tiers[0].loopBeats = 4.0;
        rig.snapshot->tiers[0].tempoLoop = false;
        rig.params.slots[0].warp = warp;
        auto out = renderFor (rig, (long) (0.5 * rate)).left;
        rig.snapshot->tiers[0].end = (int) rate;
        const auto rest = renderFor (rig, (long) (3.5 * rate), 256, 0.0, true, (long) (0.5 * rate)).left;
        out.insert (out.end(), rest.begin(), rest.end());
        auto rmsOf = [&] (double from, double to)
        { return rms (std::vector<float> (out.begin() + (long) (from * rate), out.begin() + (long) (to * rate)), 0); };
        for (const double turn : { 0.0, 2.0 })
        {
            EXPECT_GT (rmsOf (turn + 0.6, turn + 0.9), 0.2) << "turn at " << turn << " s";
            EXPECT_LT (rmsOf (turn + 1.05, turn + 1.95), 1.0e-4) << "turn at " << turn << " s";
        }
    }
}

TEST (TierRender, DraggingTheRegionWhileTheLoopPlaysDoesNotClick)
{
    // A looping 220 Hz sine whose region is dragged a little every fourth sub-block, as a mouse
    // drag writes it. The loop follows the region by bending its read rate, or starts again under
    // its fade when the region left it behind: no sample steps much further than the sine does
    // (two overlapping sines, the old fading and the new rising, may at most add their steps).
    struct Case
    {
        const char* what;
        int startStep, endStep;
        bool reversed;
        bool fittedToBars = false; // a one-second loop of two beats, which goes round its region
    };
    const Case cases[] = {
        { "start dragged up by 10 frames a move", 10, 0, false },
        { "start dragged up by 40 frames a move", 40, 0, false },
        { "start dragged up by 150 frames a move", 150, 0, false },
        { "end dragged in by 40 frames a move", 0, -40, false },
        { "reversed, end dragged in by 40 frames a move", 0, -40, true },
        { "reversed, start dragged up by 40 frames a move", 40, 0, true },
        { "fitted to its bars, start dragged up by 40 frames a move", 40, 0, false, true },
        { "fitted to its bars, reversed, end dragged in by 40 frames a move", 0, -40, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        gatedFreeTier (rig, sine (220.0, c.fittedToBars ? 1.0 : 4.0));
        rig.snapshot->tiers[0].loopBeats = c.fittedToBars ? 2.0 : 8.0;
        rig.snapshot->tiers[0].tempoLoop = c.fittedToBars;
        rig.params.slots[0].reverse = c.reversed;
        auto& t = rig.snapshot->tiers[0];
        std::vector<float> out;
        const long block = 256;
        for (long done = 0; done < (long) ((c.fittedToBars ? 3.0 : 2.0) * rate); done += block)
        {
            if (done >= (long) (0.5 * rate) && (done / block) % 4 == 0)
            {
                t.start += c.startStep;
                t.end += c.endStep;
            }
            const auto part = renderFor (rig, block, 256, 0.0, true, done).left;
            out.insert (out.end(), part.begin(), part.end());
        }
        const double ownStep = 0.5 * twoPi * 220.0 / rate;
        double largest = 0.0;
        size_t at = 0;
        for (size_t i = (size_t) (0.1 * rate); i + 1 < out.size(); ++i)
            if (std::abs (out[i + 1] - out[i]) > largest)
            {
                largest = std::abs (out[i + 1] - out[i]);
                at = i + 1;
            }
        EXPECT_LT (largest, 2.0 * ownStep) << "at sample " << at;
        EXPECT_GT (rms (out, (size_t) (0.5 * rate)), 0.2);
    }
}

namespace
{
/** A sustained sine pad with the pitch marks the sample analysis gives it, so that TONES can play it. */
std::shared_ptr<tier::SampleData> markedPad (double hz, double seconds)
{
    auto s = sine (hz, seconds);
    tier::analysePitch (*s, s->left);
    return s;
}

/** The largest step from one sample to the next in x[from, to), and where it lies. */
float largestStepIn (const std::vector<float>& x, size_t from, size_t to, size_t& at)
{
    float largest = 0.0f;
    for (size_t i = from + 1; i < std::min (to, x.size()); ++i)
        if (std::abs (x[i] - x[i - 1]) > largest)
        {
            largest = std::abs (x[i] - x[i - 1]);
            at = i;
        }
    return largest;
}
} // namespace

TEST (TierRender, ANewSampleUnderAGatedLoopFadesTheOldOneOutWhileAHitStillRings)
{
    // A pad plays on every hit; the tier is then switched to a gated loop in Free rhythm while the
    // last hit still rings, and a second pad is dropped on it. The new snapshot fades out both
    // voices of the old pad; with TONES or COMPLEX both of the row's engines are then busy with a
    // fade when the loop starts again on the new pad. Whatever the block size and wherever in the
    // loop the swap falls, no sample steps much further than the pads' sines do.
    struct Case
    {
        int warp;
        float pitch; // a COMPLEX loop with no pitch plays resampled, on no unit
        bool hitRinging;
        int block;
        double swapAt; // seconds
    };
    const Case cases[] = {
        { 3, 0.0f, true, 256, 0.6 },   { 3, 0.0f, true, 256, 0.6 + 3 * 256 / rate },
        { 3, 0.0f, true, 256, 0.7 },   { 3, 0.0f, true, 64, 0.613 },
        { 3, 0.0f, true, 512, 0.66 },  { 3, 0.0f, true, 1000, 0.75 },
        { 3, 3.0f, true, 256, 0.6 },   { 3, 0.0f, false, 256, 0.6 },
        { 3, 0.0f, false, 64, 0.613 }, { 4, 3.0f, true, 256, 0.6 },
        { 4, 3.0f, true, 64, 0.613 },  { 4, 0.0f, true, 256, 0.6 },
        { 4, 3.0f, false, 256, 0.6 },  { 1, 0.0f, true, 256, 0.6 },
        { 1, 0.0f, true, 64, 0.613 },
    };
    const auto padA = markedPad (110.0, 4.0), padB = markedPad (165.0, 4.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.warp == 3       ? "Tones"
                                                 : c.warp == 4 ? "Complex"
                                                               : "Repitch")
                                         << " at " << c.pitch << " st, " << (c.hitRinging ? "a hit ringing" : "no hit")
                                         << ", blocks of " << c.block << ", new pad at " << c.swapAt << " s");
        Rig rig;
        rig.blockSize = c.block;
        if (c.warp == 4)
        {
            rig.engine->setStretchUnitFactory (tier::makeStretcher);
            rig.engine->prepare (512, false, rate);
        }
        putSample (*rig.snapshot, 0, padA);
        auto& slot = rig.params.slots[0];
        slot = liveSlot();
        slot.warp = c.warp;
        slot.pitch = c.pitch;
        std::vector<float> out;
        const auto play = [&] (double seconds)
        {
            const auto part = rig.runSilence (seconds);
            out.insert (out.end(), part.begin(), part.end());
        };
        if (c.hitRinging)
        {
            tier::EngineEvent hit;
            hit.kind = tier::EventKind::tierHit;
            hit.id = 9;
            rig.dispatch (hit, 0);
        }
        play (0.1);
        slot.play = 1; // Gate
        slot.trig = 0; // Free
        play (c.swapAt - 0.1);
        if (c.hitRinging)
        {
            int hits = 0;
            for (const auto& v : rig.engine->tiers().row (0).voices)
                hits += v.active != 0 && v.looping == 0 ? 1 : 0;
            ASSERT_EQ (hits, 1) << "the hit should still ring";
        }
        auto swapped = std::make_unique<tier::RenderSnapshot>();
        putSample (*swapped, 0, padB);
        rig.current = swapped.get();
        const size_t swap = out.size();
        play (0.4);

        size_t at = 0;
        const float before = largestStepIn (out, (size_t) (0.3 * rate), swap, at);
        const float after = largestStepIn (out, swap + (size_t) (0.2 * rate), out.size(), at);
        const float own = std::max (before, after);
        ASSERT_GT (own, 0.005f);
        const float around = largestStepIn (out, swap - 1, swap + (size_t) (0.05 * rate), at);
        EXPECT_LT (around, 2.0f * own) << "at " << (long) at - (long) swap << " frames from the swap; before " << before
                                       << ", after " << after;
        // The loop may wait for a fade, but the new pad is heard at once.
        EXPECT_GT (rms (std::vector<float> (out.begin() + (long) (swap + (size_t) (0.012 * rate)),
                                            out.begin() + (long) (swap + (size_t) (0.04 * rate))),
                        0),
                   0.2);
    }
}
