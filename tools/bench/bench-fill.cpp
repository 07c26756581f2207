// Cost of the FILL page's track effects in the engine: 4 s of a guide (a 16th-note click over a
// 220 Hz tone) at 120 BPM, 48 kHz, 512-sample blocks, the whole engine block running (look-ahead
// line, live analysis, queue, output stage), in two set-ups rendered in turn: idle plays the FILL
// page with no segment (the dry track), the fill starts a segment on every beat, cycling through
// the eleven effects as the song grid would. Counters: "idle_x_realtime" and "fill_x_realtime"
// are seconds of audio per second on one core (each set-up's fastest pass), "fill_cost_ratio"
// the fill's time over the idle one (target: at most 1.3). "singleEffect/op" shows each effect's
// own cost in ns per sample.
//   tools/bench/bench-fill

#include "engine/DelayedTrack.h"
#include "engine/Engine.h"
#include "engine/FillEffectPlayer.h"
#include "engine/TrackEffect.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 4.0;
constexpr int block = 512;

std::vector<float> guideSignal()
{
    std::vector<float> guide ((size_t) (seconds * rate));
    std::uint32_t noise = 1u;
    for (size_t i = 0; i < guide.size(); ++i)
        guide[i] = 0.2f * (float) std::sin (6.283185307179586 * 220.0 * (double) i / rate);
    for (size_t at = 2000; at < guide.size(); at += 6000)
        for (size_t i = 0; i < 1200 && at + i < guide.size(); ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const float n = i == 0 ? 1.0f : (float) ((double) noise / 2147483648.0 - 1.0);
            guide[at + i] += 0.6f * n * (float) std::exp (-(double) i / 150.0);
        }
    return guide;
}

/** Runs the guide through a freshly prepared engine on the FILL page; with effects, a segment of
    the next effect starts on every beat. */
void render (const std::vector<float>& guide, bool effects)
{
    auto engine = std::make_unique<tier::Engine>();
    engine->prepare (block, false, rate);
    tier::BlockParams params;
    params.mode = 2; // FILL
    params.guide = 1;
    params.mix = 1.0f;
    params.dry = 1.0f;
    tier::BlockTransport transport;
    transport.playing = true;
    transport.bpm = 120.0;
    const double beat = rate * 0.5;

    std::vector<float> l ((size_t) block), r ((size_t) block);
    std::int64_t nextBeat = engine->lookahead();
    int op = 1;
    for (size_t pos = 0; pos + (size_t) block <= guide.size(); pos += (size_t) block)
    {
        // The song grid queues a segment's event a look-ahead before the delayed track gets there.
        if (effects && engine->clock() + block > nextBeat)
        {
            tier::EngineEvent e;
            e.kind = tier::EventKind::trackFx;
            e.time = nextBeat - engine->lookahead();
            e.fxOp = (std::uint8_t) op;
            e.fxA = op == 9 ? 300.0f : (op == 3 ? 0.0f : 1.0f + (float) (op % 3));
            e.fxB = op == 3 ? -12.0f : 0.3f;
            e.fxLength = (std::int64_t) beat;
            e.fillId = nextBeat;
            e.fxAmount = 1.0f;
            e.samplesPerBeat = beat;
            e.samplesPerBar = 4.0 * beat;
            engine->insertEvent (e);
            nextBeat += (std::int64_t) beat;
            op = op % (tier::trackEffectOps - 1) + 1;
        }
        std::copy (guide.begin() + (long) pos, guide.begin() + (long) pos + block, l.begin());
        std::copy (l.begin(), l.end(), r.begin());
        engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, transport, nullptr, 0, params,
                         nullptr, nullptr);
        benchmark::DoNotOptimize (l.data());
        transport.ppq += block / beat;
    }
}

/** Renders the idle page and the fill in turn, each from a fresh engine, and keeps each one's
    fastest pass: on a shared machine the fastest pass is the one least disturbed by others. */
void fillPage (benchmark::State& state)
{
    const auto guide = guideSignal();
    double idleBest = 1.0e30, fillBest = 1.0e30;
    const auto timed = [&guide] (bool effects)
    {
        const auto t0 = std::chrono::steady_clock::now();
        render (guide, effects);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    };
    bool idleFirst = true;
    for (auto _ : state)
    {
        // Alternating which goes first keeps a slow spell of the machine from favouring one.
        if (idleFirst)
            idleBest = std::min (idleBest, timed (false));
        fillBest = std::min (fillBest, timed (true));
        if (!idleFirst)
            idleBest = std::min (idleBest, timed (false));
        idleFirst = !idleFirst;
    }
    state.counters["idle_x_realtime"] = seconds / idleBest;
    state.counters["fill_x_realtime"] = seconds / fillBest;
    state.counters["fill_cost_ratio"] = fillBest / idleBest;
}

/** One effect alone through the fill path over one second of a written track: where the fill's
    cost goes. */
void singleEffect (benchmark::State& state)
{
    const int op = (int) state.range (0);
    tier::DelayedTrack track;
    track.allocate (1 << 19, 1 << 19);
    const auto guide = guideSignal();
    for (std::int64_t c = 0; c < (1 << 19) - 1; ++c)
        track.write (c, guide[(size_t) c % guide.size()], guide[(size_t) c % guide.size()]);
    tier::FillEffectPlayer player;
    player.prepare (rate);
    const tier::TrackFxInput input { track, 3840, nullptr };
    std::vector<float> l (256), r (256);
    const std::int64_t from = 200000, frames = 48000;
    for (auto _ : state)
    {
        tier::EngineEvent e;
        e.kind = tier::EventKind::trackFx;
        e.fxOp = (std::uint8_t) op;
        e.fxA = op == 9 ? 300.0f : 1.0f;
        e.fxB = op == 3 ? -12.0f : 0.3f;
        e.fxLength = frames;
        e.fxAmount = 1.0f;
        e.samplesPerBeat = 24000.0;
        e.samplesPerBar = 96000.0;
        player.start (e, from);
        for (std::int64_t t = from; t < from + frames; t += 256)
        {
            player.render (input, t, 256, l.data(), r.data());
            benchmark::DoNotOptimize (l.data());
        }
    }
    state.counters["ns_per_sample"] = benchmark::Counter (
        (double) frames * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (singleEffect)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);
BENCHMARK (fillPage)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (6.0);

BENCHMARK_MAIN();
