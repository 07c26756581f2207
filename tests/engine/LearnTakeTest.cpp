// The LEARN take window on the pattern grid: when an armed take starts recording, when it ends, and
// that the guide hits of exactly that window reach the LEARN FIFO.
#include "engine/LearnTake.h"
#include "analysis/MidiClip.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace
{
using tier::LearnState;

struct Window
{
    std::atomic<LearnState> state { LearnState::idle };
    std::atomic<bool> done { false };
    tier::LearnTakePlace take;

    void step (std::int64_t s, int length) { tier::advanceLearnTake (state, done, take, s, length); }
    void close (int length) { tier::closeLearnTake (state, done, take, length); }
};
} // namespace

TEST (LearnTake, ArmedTakeWaitsForThePatternStartAndLastsOnePattern)
{
    Window w;
    w.state = LearnState::armed;
    // Armed in the middle of the second pass of a 16-step pattern: nothing until step 32.
    for (std::int64_t s = 21; s < 32; ++s)
    {
        w.step (s, 16);
        ASSERT_EQ (w.state.load(), LearnState::armed) << s;
    }
    w.step (32, 16);
    EXPECT_EQ (w.state.load(), LearnState::recording);
    EXPECT_EQ (w.take.startStep, 32);
    for (std::int64_t s = 33; s < 48; ++s)
    {
        w.step (s, 16);
        ASSERT_EQ (w.state.load(), LearnState::recording) << s;
    }
    w.close (16);
    EXPECT_EQ (w.state.load(), LearnState::recording) << "closed before its last step was played";
    EXPECT_FALSE (w.done.load());
    // Step 48 is the next pattern's: the take holds no more hits and ends when it is closed.
    w.step (48, 16);
    EXPECT_EQ (w.take.played, 16);
    EXPECT_EQ (w.state.load(), LearnState::recording);
    EXPECT_FALSE (w.done.load());
    w.close (16);
    EXPECT_EQ (w.state.load(), LearnState::idle);
    EXPECT_TRUE (w.done.load());

    // Once idle, later pattern starts begin nothing.
    w.done = false;
    w.step (64, 16);
    EXPECT_EQ (w.state.load(), LearnState::idle);
    EXPECT_FALSE (w.done.load());
}

TEST (LearnTake, PatternStartIsFoundBeforeTheSongStartAndOnOddLengths)
{
    // A 12-step pattern: the pattern starts at every multiple of 12, also before the song's start.
    Window w;
    w.state = LearnState::armed;
    w.step (-13, 12);
    EXPECT_EQ (w.state.load(), LearnState::armed);
    w.step (-12, 12);
    EXPECT_EQ (w.state.load(), LearnState::recording);
    w.step (-1, 12);
    w.step (0, 12);
    EXPECT_FALSE (w.done.load());
    // Not closed after its pattern was played, it ends at the next step.
    w.step (1, 12);
    EXPECT_TRUE (w.done.load());
    EXPECT_EQ (w.state.load(), LearnState::idle);

    // A jump far past the end (a locate) has played the whole pattern.
    Window j;
    j.state = LearnState::armed;
    j.step (0, 16);
    j.step (200, 16);
    j.close (16);
    EXPECT_TRUE (j.done.load());
}

TEST (LearnTake, SwungOddStepsBeginLate)
{
    struct Case
    {
        double beat, swing;
        std::int64_t step;
    };
    // Sixteenths (0.25 beat): with swing 0.5 step 3 begins at 3.5 steps, not at 3.
    const Case cases[] = { { 0.75, 0.0, 3 }, { 0.75, 0.5, 2 },  { 0.874, 0.5, 2 }, { 0.875, 0.5, 3 },
                           { 0.5, 0.5, 2 },  { -0.1, 0.0, -1 }, { 4.0, 0.3, 16 } };
    for (const auto& c : cases)
        EXPECT_EQ (tier::swungStepAt (c.beat, 0.25, c.swing), c.step) << c.beat << " swing " << c.swing;
}

TEST (LearnTake, AStepsSpanHoldsOnlyPositionsOfThatStep)
{
    // The per-sample followers skip the exact lookup inside a step's span: every position the span
    // holds must be one the lookup gives that step for, right up to the swung edges, and the span
    // must hold most of the step (else it saves nothing). Positions walk in steps of 1/6000 of a
    // step (a sixteenth at 120 BPM, 48 kHz) and jump far along the song.
    const double swings[] = { 0.0, 0.3, 0.5, 0.99 };
    const double starts[] = { -3.0, 0.0, 1.0e6 + 1.0 };
    for (double swing : swings)
        for (double start : starts)
        {
            std::int64_t held = 0, positions = 0;
            for (int i = 0; i < 4 * 6000; ++i)
            {
                const double x = start + i / 6000.0;
                const auto exact = tier::swungStepAt (x, 1.0, swing);
                const auto span = tier::SwungStepSpan::of (exact, swing);
                // The span of the neighbouring steps must not claim this position either.
                for (std::int64_t other = exact - 2; other <= exact + 2; ++other)
                {
                    if (other != exact)
                    {
                        ASSERT_FALSE (tier::SwungStepSpan::of (other, swing).holds (x, swing))
                            << x << " swing " << swing << " held by step " << other;
                    }
                }
                held += span.holds (x, swing) ? 1 : 0;
                ++positions;
                EXPECT_FALSE (span.holds (x, swing + 0.1)) << "a changed swing must look the step up again";
            }
            EXPECT_GT (held, positions * 99 / 100) << "swing " << swing << " from " << start;
        }
    // A swing the span cannot describe leaves it empty: the exact lookup decides.
    EXPECT_FALSE (tier::SwungStepSpan::of (4, 1.5).holds (4.5, 1.5));
    EXPECT_FALSE (tier::SwungStepSpan::of (5, -0.2).holds (5.5, -0.2));
}

namespace
{
/** An engine playing from song beat `startBeat` with a snapshot of a 16-step pattern. */
struct PlayingRig
{
    std::unique_ptr<tier::Engine> engine = std::make_unique<tier::Engine>();
    tier::BlockParams params;
    tier::BlockTransport transport;
    tier::RenderSnapshot snapshot;
    static constexpr int blockSize = 480; // 1/50 of a beat at 120 BPM and 48 kHz

    double startBeat;
    int blocksPlayed = 0;

    explicit PlayingRig (double start)
        : startBeat (start)
    {
        engine->prepare (blockSize, false, 48000.0);
        transport.playing = true;
        transport.ppq = startBeat;
    }

    /** Plays one block of silence; `midi` holds the host notes of the block. */
    void playBlock (std::vector<tier::HostMidiEvent> midi = {})
    {
        std::vector<float> l (blockSize), r (blockSize);
        engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), blockSize, transport, midi.data(),
                         (int) midi.size(), params, &snapshot, nullptr);
        // Counted from the start in whole samples, so block starts land exactly on beats.
        transport.ppq = startBeat + (double) (++blocksPlayed * blockSize) / 24000.0;
    }

    /** Plays silence until the song reaches `beat`. */
    void playTo (double beat)
    {
        while (transport.ppq < beat - 1e-9)
            playBlock();
    }

    /** Plays to `beat`, then one block that starts with a note-on. */
    void noteAt (double beat, int note, float velocity)
    {
        playTo (beat);
        playBlock ({ { 0, note, velocity, true } });
    }

    tier::EngineTelemetry& telemetry() { return engine->telemetry(); }

    /** The pattern steps of the hits the take sent, in order. */
    std::vector<int> takenSteps()
    {
        std::vector<int> steps;
        tier::LearnCapture capture;
        while (telemetry().learnFifo.pop (capture))
            steps.push_back (capture.step);
        return steps;
    }
};
} // namespace

TEST (LearnTake, EngineRecordsOnePatternOfGuideHitsAfterArming)
{
    // Armed at beat 1.5 (step 6 of a 16-step pattern of sixteenths): the take holds the hits
    // nearest the steps of beats 4 to 8, from half a step before beat 4 to half a step before 8.
    PlayingRig rig (1.5);
    rig.params.guide = 2; // host MIDI
    rig.telemetry().learnState = LearnState::armed;

    // A note at beat 3 comes before the take and is not captured.
    rig.noteAt (3.0, 40, 0.8f);
    rig.playTo (3.86);
    EXPECT_EQ (rig.telemetry().learnState.load(), LearnState::armed);

    // A note on the take's first step belongs to it; notes at beats 5 and 7.5 land on take steps 4
    // and 14.
    rig.noteAt (4.0, 36, 0.9f);
    EXPECT_EQ (rig.telemetry().learnState.load(), LearnState::recording);
    EXPECT_EQ (rig.engine->learnTake().startStep(), 16);
    rig.noteAt (5.0, 50, 1.0f);
    rig.noteAt (7.5, 62, 0.5f);
    rig.playTo (7.98);
    EXPECT_EQ (rig.telemetry().learnState.load(), LearnState::recording);
    EXPECT_FALSE (rig.telemetry().learnTakeDone.load());
    rig.playTo (8.02);
    EXPECT_EQ (rig.telemetry().learnState.load(), LearnState::idle);
    EXPECT_TRUE (rig.telemetry().learnTakeDone.load());

    std::vector<tier::LearnCapture> captured;
    tier::LearnCapture c;
    while (rig.telemetry().learnFifo.pop (c))
        captured.push_back (c);
    ASSERT_EQ (captured.size(), 3u);
    EXPECT_EQ (captured[0].step, 0);
    EXPECT_FLOAT_EQ (captured[0].note, 36.0f);
    EXPECT_EQ (captured[1].step, 4);
    EXPECT_FLOAT_EQ (captured[1].note, 50.0f);
    EXPECT_EQ (captured[1].fromMidi, 1);
    EXPECT_EQ (captured[2].step, 14);
    EXPECT_FLOAT_EQ (captured[2].note, 62.0f);
    EXPECT_LT (captured[2].strength, captured[1].strength);
}

namespace
{
/** Short decaying noise bursts, loud enough for the guide's onsets, on the given sixteenths of a
    track at 120 BPM and 48 kHz. */
void addNoiseBursts (std::vector<float>& track, const std::vector<int>& steps)
{
    std::uint32_t seed = 1;
    for (int s : steps)
        for (int i = 0; i < 4800; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
            track[(size_t) (s * 6000 + i)] = 0.8f * noise * std::exp (-(float) i / 480.0f);
        }
}
} // namespace

TEST (LearnTake, ATakeHoldsTheHitsNearestItsStepsUnderSwing)
{
    // Armed at beat 1.5, a take of a 16-step pattern holds the hits nearest the steps from beat 4
    // up to beat 8. Its edges lie halfway between the pattern's last step and its first: half a
    // step before beat 4 and beat 8 without swing, three quarters of a step with a swing of a half,
    // which sounds the odd last step half a step late. A note just before an edge is the pass
    // before's last step, just after it the first step of the pass it opens.
    struct Case
    {
        double beat, swing;
        int step; // -1: not in the take
    };
    const Case cases[] = {
        { 3.874, 0.0, -1 }, { 3.876, 0.0, 0 }, { 7.874, 0.0, 15 }, { 7.876, 0.0, -1 },
        { 3.935, 0.5, -1 }, { 3.94, 0.5, 0 },  { 7.935, 0.5, 15 }, { 7.94, 0.5, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note at beat " << c.beat << ", swing " << c.swing);
        PlayingRig rig (1.5);
        rig.params.guide = 2; // host MIDI
        rig.params.swing = (float) c.swing;
        rig.telemetry().learnState = LearnState::armed;
        const auto at = (int) std::lround ((c.beat - rig.startBeat) * 24000.0);
        rig.playTo (rig.startBeat + (double) (at / PlayingRig::blockSize * PlayingRig::blockSize) / 24000.0);
        rig.playBlock ({ { at % PlayingRig::blockSize, 36, 0.8f, true } });
        rig.playTo (8.5);
        EXPECT_TRUE (rig.telemetry().learnTakeDone.load());

        EXPECT_EQ (rig.takenSteps(), c.step < 0 ? std::vector<int> {} : std::vector<int> { c.step });
    }
}

TEST (LearnTake, TheSwingTurnedUpDuringATakeLosesNoStep)
{
    // A kick on every eighth of the take (beats 4 to 8); the swing is turned up at a block start
    // inside the take. Turned up just past the point where one step becomes the nearest, it takes
    // the nearest step back under a song that went on: the take must not count that as a loop's
    // wrap and end two steps early, losing its last kicks.
    struct Case
    {
        double at, from, to;
    };
    const Case cases[] = {
        { 5.14, 0.0, 0.5 }, { 5.16, 0.0, 0.5 }, { 5.16, 0.2, 0.5 }, { 5.4, 0.0, 0.5 },
        { 5.12, 0.0, 0.5 }, { 5.2, 0.0, 0.5 },  { 5.16, 0.5, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "swing " << c.from << " -> " << c.to << " at beat " << c.at);
        PlayingRig rig (1.5);
        rig.params.guide = 2; // host MIDI
        rig.params.swing = (float) c.from;
        rig.telemetry().learnState = LearnState::armed;
        for (double beat = 4.0; beat < 8.0; beat += 0.5)
        {
            if (beat > c.at && rig.params.swing == (float) c.from)
            {
                rig.playTo (c.at);
                rig.params.swing = (float) c.to;
            }
            rig.noteAt (beat, 36, 0.8f);
        }
        rig.playTo (8.5);
        EXPECT_TRUE (rig.telemetry().learnTakeDone.load());

        EXPECT_EQ (rig.takenSteps(), (std::vector<int> { 0, 2, 4, 6, 8, 10, 12, 14 }));
    }
}

TEST (LearnTake, AHitPlayedJustBeforeTheHostJumpsIsWrittenWhereItWasPlayed)
{
    // An audio guide plays a kick on steps 0, 4, 8 and 14 of a bar at 120 BPM; the take runs from
    // step 0. A few ms after the last hit (before its sound has been heard out and answered) the
    // host jumps, at the first of its blocks that starts then; the track is silent from there on.
    // A host that does not tell its loop may have carried the block before a jump back past a
    // loop's end, so a hit in that block is not taken for one played before the jump; a host that
    // says it is not looping has only jumped.
    struct Case
    {
        const char* what;
        int jumpAfterMs;
        double jumpTo; // song beat
        int block = 480;
        bool saysItDoesNotLoop = false;
    };
    const Case cases[] = {
        { "back to beat 2, 20 ms after the hit", 20, 2.0 },
        { "back to beat 2, 30 ms after the hit", 30, 2.0 },
        { "back to beat 1, 20 ms after the hit", 20, 1.0 },
        { "forward to beat 3.75, 10 ms after the hit", 10, 3.75 },
        { "no jump", 0, -1.0 },
        { "back to beat 1.5 in the next block of 4096, the host not looping", 1, 1.5, 4096, true },
    };
    const std::vector<int> hitSteps { 0, 4, 8, 14 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int block = c.block;
        auto engine = std::make_unique<tier::Engine>();
        engine->prepare (block, false, 48000.0);
        tier::BlockParams params;
        params.guide = 1; // the track
        params.sense = 0.5f;
        tier::RenderSnapshot snapshot;
        engine->telemetry().learnState = LearnState::armed;

        // The guide: short noise bursts, silent after the jump.
        const std::int64_t lastHit = 14 * 6000;
        const std::int64_t jumpAt = c.jumpTo < 0.0 ? -1 : (lastHit + c.jumpAfterMs * 48 + block - 1) / block * block;
        std::vector<float> track (4 * 96000, 0.0f);
        addNoiseBursts (track, hitSteps);
        if (jumpAt >= 0)
            std::fill (track.begin() + jumpAt, track.end(), 0.0f);

        std::vector<tier::LearnCapture> captured;
        double ppq = 0.0;
        for (std::int64_t at = 0; at + block <= (std::int64_t) track.size(); at += block)
        {
            if (at == jumpAt)
                ppq = c.jumpTo;
            tier::BlockTransport transport;
            transport.playing = true;
            transport.ppq = ppq;
            transport.loopKnown = c.saysItDoesNotLoop;
            transport.loopEnd = 4.0;
            std::vector<float> l (track.begin() + at, track.begin() + at + block), r = l;
            engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, transport, nullptr, 0,
                             params, &snapshot, nullptr);
            ppq += block / 24000.0;
            tier::LearnCapture capture;
            while (engine->telemetry().learnFifo.pop (capture))
                captured.push_back (capture);
        }
        ASSERT_TRUE (engine->telemetry().learnTakeDone.load());
        std::vector<int> steps;
        for (const auto& capture : captured)
            steps.push_back (capture.step);
        EXPECT_EQ (steps, hitSteps);
    }
}

TEST (LearnTake, AnAudioHitLateOnTheLastStepIsHeardBeforeTheTakeEnds)
{
    // An audio guide at 120 BPM with a swing of a half plays its last step (15, which sounds half
    // a step late) a little later still, just before the halfway point to the next pattern's first
    // step. Its onset is known a few ms later, when no more hits belong to the take: the take stays
    // open long enough to write it on step 15.
    constexpr int block = 480;
    auto engine = std::make_unique<tier::Engine>();
    engine->prepare (block, false, 48000.0);
    tier::BlockParams params;
    params.guide = 1; // the track
    params.sense = 0.5f;
    params.swing = 0.5f;
    tier::RenderSnapshot snapshot;
    engine->telemetry().learnState = LearnState::armed;

    std::vector<float> track (2 * 96000, 0.0f), late (track.size(), 0.0f);
    addNoiseBursts (track, { 0, 4, 8 });
    addNoiseBursts (late, { 0 });
    // Step 15 at 15.74 steps; the take holds hits up to 15.75.
    const auto lastAt = (std::ptrdiff_t) std::lround (15.74 * 6000);
    std::copy (late.begin(), late.begin() + 4800, track.begin() + lastAt);

    std::vector<int> steps;
    for (std::int64_t at = 0; at + block <= (std::int64_t) track.size(); at += block)
    {
        tier::BlockTransport transport;
        transport.playing = true;
        transport.ppq = (double) at / 24000.0;
        std::vector<float> l (track.begin() + at, track.begin() + at + block), r = l;
        engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, transport, nullptr, 0, params,
                         &snapshot, nullptr);
        tier::LearnCapture capture;
        while (engine->telemetry().learnFifo.pop (capture))
            steps.push_back (capture.step);
    }
    EXPECT_TRUE (engine->telemetry().learnTakeDone.load());
    EXPECT_EQ (steps, (std::vector<int> { 0, 4, 8, 15 }));
}

TEST (LearnTake, AHitInABlockCarriedPastTheLoopsEndIsWrittenOnTheLoopsStart)
{
    // A host loops two beats (steps 0 to 7 of a 16-step pattern) in blocks of 512, which do not
    // end on the loop's end: the block that crosses it is reported at song positions past the end
    // while the loop's start plays in it. The guide's kicks on steps 0 and 4 of every pass are
    // written on steps 0 and 4, never on step 8, which the loop does not hold, whether the host
    // tells its loop or not.
    constexpr int block = 512;
    constexpr std::int64_t loopSamples = 48000; // two beats at 120 BPM
    std::vector<float> pass ((size_t) loopSamples, 0.0f);
    addNoiseBursts (pass, { 0, 4 });

    for (const bool tellsItsLoop : { true, false })
    {
        SCOPED_TRACE (tellsItsLoop ? "the host tells its loop" : "the host tells nothing of its loop");
        auto engine = std::make_unique<tier::Engine>();
        engine->prepare (block, false, 48000.0);
        tier::BlockParams params;
        params.guide = 1;
        params.sense = 0.5f;
        tier::RenderSnapshot snapshot;
        engine->telemetry().learnState = LearnState::armed;

        std::vector<tier::LearnCapture> captured;
        for (std::int64_t at = 0; at < 8 * loopSamples && !engine->telemetry().learnTakeDone.load(); at += block)
        {
            tier::BlockTransport transport;
            transport.playing = true;
            transport.ppq = (double) (at % loopSamples) / 24000.0;
            transport.loopKnown = transport.looping = tellsItsLoop;
            transport.loopEnd = 2.0;
            std::vector<float> l (block);
            for (int i = 0; i < block; ++i)
                l[(size_t) i] = pass[(size_t) ((at + i) % loopSamples)];
            auto r = l;
            engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, transport, nullptr, 0,
                             params, &snapshot, nullptr);
            tier::LearnCapture capture;
            while (engine->telemetry().learnFifo.pop (capture))
                captured.push_back (capture);
        }
        ASSERT_TRUE (engine->telemetry().learnTakeDone.load());
        ASSERT_GE (captured.size(), 3u);
        for (const auto& capture : captured)
            EXPECT_TRUE (capture.step == 0 || capture.step == 4) << "step " << capture.step;
    }
}

TEST (LearnTake, OnlyTheTiersPageStartsATake)
{
    PlayingRig rig (0.5);
    rig.params.mode = 2; // FILL page
    rig.telemetry().learnState = LearnState::armed;
    rig.playTo (4.5);
    EXPECT_EQ (rig.telemetry().learnState.load(), LearnState::armed);

    rig.params.mode = 0;
    rig.playTo (8.5);
    EXPECT_EQ (rig.telemetry().learnState.load(), LearnState::recording);
    EXPECT_EQ (rig.engine->learnTake().startStep(), 32);
}

namespace
{
/** A host playing a loop of `loopBeats` from `loopStart` (no loop when 0) at 120 BPM and 48 kHz in
    blocks of `blockSize`, with a host MIDI note on every sixteenth the loop holds. The host gives
    each block the song position of its first sample only: a block that runs past the loop's end
    carries the song past it, as hosts that do not split their blocks there do. Each note's number
    names the song step it sounds on. */
struct LoopingHost
{
    static constexpr int samplesPerStep = 6000;
    static constexpr int firstNote = 36;

    double loopStart, loopBeats;
    int blockSize;
    std::unique_ptr<tier::Engine> engine = std::make_unique<tier::Engine>();
    tier::BlockParams params;
    tier::RenderSnapshot snapshot;
    std::int64_t played = 0; // samples since the transport started

    LoopingHost (double start, double beats, int block, int patternLength)
        : loopStart (start)
        , loopBeats (beats)
        , blockSize (block)
    {
        engine->prepare (blockSize, false, 48000.0);
        params.guide = 2; // host MIDI
        snapshot.pattern.length = patternLength;
    }

    /** Where the song is `at` samples after the start, in sixteenths. */
    std::int64_t songStepAt (std::int64_t at) const
    {
        std::int64_t steps = at / samplesPerStep;
        if (loopBeats > 0.0)
            steps %= (std::int64_t) std::lround (loopBeats * 4.0);
        return (std::int64_t) std::lround (loopStart * 4.0) + steps;
    }

    void playBlock()
    {
        std::vector<tier::HostMidiEvent> midi;
        for (int i = 0; i < blockSize; ++i)
        {
            const std::int64_t at = played + i;
            const int note = firstNote + (int) songStepAt (at);
            if (at % samplesPerStep == 0)
                midi.push_back ({ i, note, 0.8f, true });
            else if (at % samplesPerStep == samplesPerStep / 2)
                midi.push_back ({ i, note, 0.0f, false });
        }
        tier::BlockTransport transport;
        transport.playing = true;
        const double beats = (double) played / 24000.0;
        transport.ppq = loopStart + (loopBeats > 0.0 ? std::fmod (beats, loopBeats) : beats);
        std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);
        engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), blockSize, transport, midi.data(),
                         (int) midi.size(), params, &snapshot, nullptr);
        played += blockSize;
    }
};
} // namespace

TEST (LearnTake, ATakeInAHostLoopLastsOnePatternAndHoldsEveryStepOfTheLoop)
{
    struct Case
    {
        const char* name;
        double loopStart, loopBeats;
        int blockSize, length;
    };
    // A bar is 96000 samples: blocks of 480 end exactly at the loop's end, blocks of 512 run past it.
    const Case cases[] = {
        { "one-bar loop, blocks split at its end", 0.0, 4.0, 480, 16 },
        { "one-bar loop, a block runs past its end", 0.0, 4.0, 512, 16 },
        { "one-bar loop from beat 2, split at its end", 2.0, 4.0, 480, 16 },
        { "one-bar loop from beat 2, a block runs past its end", 2.0, 4.0, 512, 16 },
        { "one-bar loop, two-bar pattern", 0.0, 4.0, 480, 32 },
        { "no loop", 0.0, 0.0, 480, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopingHost host (c.loopStart, c.loopBeats, c.blockSize, c.length);
        auto& telemetry = host.engine->telemetry();
        telemetry.learnState = LearnState::armed;

        std::int64_t began = -1, ended = -1;
        std::vector<tier::LearnCapture> captured;
        while (ended < 0 && host.played < 5 * 96000 * 2)
        {
            host.playBlock();
            if (began < 0 && telemetry.learnState.load() == LearnState::recording)
                began = host.played - c.blockSize;
            if (telemetry.learnTakeDone.load())
                ended = host.played;
            tier::LearnCapture capture;
            while (telemetry.learnFifo.pop (capture))
                captured.push_back (capture);
        }
        if (began < 0 || ended < 0)
        {
            ADD_FAILURE() << (began < 0 ? "the take never began" : "the take never ended");
            continue;
        }
        // One pattern of played steps, give or take the blocks it began and ended in, and the half
        // step before its first step and after its last one.
        const std::int64_t patternSamples = (std::int64_t) c.length * LoopingHost::samplesPerStep;
        EXPECT_LE (ended - began, patternSamples + LoopingHost::samplesPerStep + 2 * c.blockSize);
        EXPECT_GE (ended - began, patternSamples - LoopingHost::samplesPerStep);

        // Every step the loop holds is written on its place in the pattern, and no more hits than
        // one pattern of steps.
        std::set<int> expected, places;
        const int loopSteps = c.loopBeats > 0.0 ? (int) (c.loopBeats * 4.0) : c.length;
        for (int k = 0; k < loopSteps; ++k)
            expected.insert (((int) (c.loopStart * 4.0) + k) % c.length);
        EXPECT_LE (captured.size(), (size_t) c.length);
        for (const auto& capture : captured)
        {
            const int songStep = (int) capture.note - LoopingHost::firstNote;
            EXPECT_EQ (capture.step, songStep % c.length) << "note of song step " << songStep;
            places.insert (capture.step);
        }
        EXPECT_EQ (places, expected);
    }
}

TEST (LearnTake, ATakeHoldsOnePassOfTheChosenGuideWhateverPageItRunsOn)
{
    // The track plays snares on the off-beats (steps 2, 6, 10, 14) while the chosen guide plays
    // kicks (note 36) on the beats. The take is armed at the song's start; during it the page goes
    // to ROLL or FILL, which follow the track, and comes back to TIERS. The take holds only the
    // chosen guide's hits heard on TIERS, and ends one pattern after it began wherever the page
    // is. In a one-bar host loop whose second pass plays snares (note 38) on the off-beats, a
    // detour across the loop's wrap must not bring the second pass into the take.
    using tier::GuideSource;
    constexpr int block = 480;
    constexpr std::int64_t bar = 96000; // 120 BPM, 48 kHz
    struct Case
    {
        const char* what;
        GuideSource guide;
        int page; // 1 ROLL, 2 FILL
        double leaveAt, backAt; // song beats counted from the start, not from the loop's
        bool loop;
        std::set<int> expected;
    };
    const Case cases[] = {
        { "sidechain, ROLL", GuideSource::sidechain, 1, 1.2, 2.8, false, { 0, 4, 12 } },
        { "sidechain, FILL", GuideSource::sidechain, 2, 1.2, 2.8, false, { 0, 4, 12 } },
        { "MIDI clip, ROLL", GuideSource::clip, 1, 1.2, 2.8, false, { 0, 4, 12 } },
        { "MIDI clip, FILL", GuideSource::clip, 2, 1.2, 2.8, false, { 0, 4, 12 } },
        { "host MIDI, ROLL", GuideSource::midiIn, 1, 1.2, 2.8, false, { 0, 4, 12 } },
        { "host MIDI, FILL", GuideSource::midiIn, 2, 1.2, 2.8, false, { 0, 4, 12 } },
        { "host MIDI in a loop, ROLL into the second pass", GuideSource::midiIn, 1, 1.2, 6.8, true, { 0, 4 } },
        { "host MIDI in a loop, FILL into the third pass", GuideSource::midiIn, 2, 1.2, 8.4, true, { 0, 4 } },
    };
    const std::set<int> guideSteps { 0, 4, 8, 12 };

    std::vector<float> snares ((size_t) bar, 0.0f), kicks ((size_t) bar, 0.0f);
    addNoiseBursts (snares, { 2, 6, 10, 14 });
    addNoiseBursts (kicks, { 0, 4, 8, 12 });
    tier::MidiClip clip;
    for (int beat = 0; beat < 4; ++beat)
        clip.notes.push_back ({ (double) beat, 0.1, 0.8f, 1.0f, 36 });
    const auto clipTable = tier::buildClipEventTable (clip);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = std::make_unique<tier::Engine>();
        engine->prepare (block, false, 48000.0);
        tier::BlockParams params;
        params.guide = (std::int32_t) c.guide;
        params.sense = 0.5f;
        tier::RenderSnapshot snapshot;
        auto& telemetry = engine->telemetry();
        telemetry.learnState = LearnState::armed;

        std::vector<tier::LearnCapture> captured;
        double endedAt = -1.0;
        for (std::int64_t at = 0; at < 3 * bar; at += block)
        {
            const double beat = (double) at / 24000.0;
            params.mode = beat >= c.leaveAt && beat < c.backAt ? c.page : 0;
            const std::int64_t inBar = at % bar;
            const bool secondPass = c.loop && (at / bar) % 2 == 1;

            tier::BlockTransport transport;
            transport.playing = true;
            transport.ppq = c.loop ? (double) inBar / 24000.0 : beat;
            transport.loopKnown = transport.looping = c.loop;
            transport.loopEnd = c.loop ? 4.0 : 0.0;

            std::vector<tier::HostMidiEvent> midi;
            if (c.guide == GuideSource::midiIn)
                for (int step = secondPass ? 2 : 0; step < 16; step += 4)
                {
                    const std::int64_t on = step * 6000, off = on + 2400;
                    if (on >= inBar && on < inBar + block)
                        midi.push_back ({ (int) (on - inBar), secondPass ? 38 : 36, 0.8f, true });
                    if (off >= inBar && off < inBar + block)
                        midi.push_back ({ (int) (off - inBar), secondPass ? 38 : 36, 0.0f, false });
                }
            std::vector<float> l (snares.begin() + inBar, snares.begin() + inBar + block), r = l;
            std::vector<float> side (kicks.begin() + inBar, kicks.begin() + inBar + block);
            engine->process (l.data(), r.data(), c.guide == GuideSource::sidechain ? side.data() : nullptr, nullptr,
                             l.data(), r.data(), block, transport, midi.data(), (int) midi.size(), params, &snapshot,
                             c.guide == GuideSource::clip ? clipTable.get() : nullptr);
            tier::LearnCapture capture;
            while (telemetry.learnFifo.pop (capture))
                captured.push_back (capture);
            if (endedAt < 0.0 && telemetry.learnTakeDone.load())
                endedAt = (double) (at + block) / 24000.0;
        }

        // One pattern long, also when it ends away from TIERS.
        EXPECT_GE (endedAt, 4.0);
        EXPECT_LE (endedAt, 4.0 + 2.0 * block / 24000.0);
        // Only the chosen guide's hits of the first pass, each once: no more hits than that pass
        // played, so the count the musician is told stays true.
        std::set<int> steps;
        for (const auto& capture : captured)
        {
            EXPECT_TRUE (guideSteps.count (capture.step) > 0)
                << "a hit the guide did not play, on step " << capture.step;
            if (c.guide != GuideSource::sidechain)
            {
                EXPECT_FLOAT_EQ (capture.note, 36.0f) << "on step " << capture.step;
            }
            steps.insert (capture.step);
        }
        EXPECT_EQ (steps, c.expected);
        EXPECT_EQ (captured.size(), c.expected.size());
    }
}
