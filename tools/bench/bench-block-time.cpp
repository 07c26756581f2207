// Worst block time of the whole engine per host block size, at 48 kHz with four tiers sounding.
// A host gives the plug-in one block's duration to render it; work that runs once in a while (the
// pitch tracker's analysis, the key estimate) must not land whole in one small block. The guide is
// a sung-like tone with a click on every eighth note at 120 BPM, so the pitch tracker finds a
// pitch (its full analysis runs) and every tier keeps answering.
// The same guide runs five times; each block's time is the least it took over the runs, which is
// the work of the block itself (a block preempted by another process of a busy machine takes
// longer in one run only).
// Counters per block size, as shares of the block's deadline: "worst_block_pct" the slowest block
// (targets: below 50 at 32 frames, below 25 at 128), "p999_block_pct" the 99.9th percentile,
// "mean_block_pct" the mean, and "worst_wall_pct" the slowest single block as measured, which on a
// loaded machine shows its scheduler more than the engine.
//   tools/bench/bench-block-time --benchmark_min_time=1

#include "BenchEngine.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 6.0;
constexpr double twoPi = 6.283185307179586;

/** A 1 s one-shot: a 220 Hz tone with a few harmonics, decaying. */
std::shared_ptr<tier::SampleData> oneShot()
{
    const int frames = (int) rate;
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->left.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        s->left[(size_t) i]
            = (float) (0.3 * std::exp (-t / 0.4) * (std::sin (twoPi * 220.0 * t) + 0.4 * std::sin (twoPi * 440.0 * t)));
    }
    s->right = s->left;
    s->rate = s->sourceRate = rate;
    s->framePitch.assign (1, -1.0f);
    s->autoPlay = 3;
    s->autoWarp = 1;
    return s;
}

struct Session
{
    std::unique_ptr<tier::Engine> engine = std::make_unique<tier::Engine>();
    std::unique_ptr<tier::RenderSnapshot> snapshot = std::make_unique<tier::RenderSnapshot>();
    tier::BlockParams params;
    std::vector<float> guide;
    std::vector<double> blockTimes;

    Session()
    {
        engine->prepare (512, false, rate);
        const auto sample = oneShot();
        for (int k = 0; k < 4; ++k)
            tierbench::hitTier (*snapshot, params, k, sample, 57.0f, 1, (float) (k * 3), 0.3f);
        params.guide = 1;
        params.dry = 0.5f;
        params.sense = 0.6f;

        guide.assign ((size_t) (seconds * rate), 0.0f);
        for (size_t i = 0; i < guide.size(); ++i)
        {
            const double t = (double) i / rate;
            const double hz = 196.0 * std::pow (2.0, std::floor (t * 2.0) / 12.0); // a new note every half second
            guide[i] = (float) (0.25 * std::sin (twoPi * hz * t));
        }
        std::uint32_t noise = 1u;
        for (size_t at = 1000; at < guide.size(); at += 12000) // eighths at 120 BPM
            for (size_t i = 0; i < 1200 && at + i < guide.size(); ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float n = i == 0 ? 1.0f : (float) ((double) noise / 2147483648.0 - 1.0);
                guide[at + i] += 0.6f * n * (float) std::exp (-(double) i / 150.0);
            }
    }

    /** Runs the whole guide in blocks, keeping every block's time in blockTimes. */
    void run (int block) { blockTimes = tierbench::timeBlocks (*engine, guide, block, params, snapshot.get(), rate); }
};

void blockTime (benchmark::State& state)
{
    const int block = (int) state.range (0);
    constexpr int repeats = 5;
    double wallWorst = 0.0, worst = 0.0, p999 = 0.0, sum = 0.0;
    std::size_t blocks = 0;
    for (auto _ : state)
    {
        // The engine does the same work for the same guide every time: the least time a block took
        // over a few runs is what its own work needs, free of the machine's other threads.
        std::vector<double> least;
        for (int r = 0; r < repeats; ++r)
        {
            state.PauseTiming();
            Session session;
            session.run (block); // warm: every voice slot has been used once
            state.ResumeTiming();
            session.run (block);
            state.PauseTiming();
            if (least.empty())
                least = session.blockTimes;
            for (std::size_t i = 0; i < least.size(); ++i)
            {
                least[i] = std::min (least[i], session.blockTimes[i]);
                wallWorst = std::max (wallWorst, session.blockTimes[i]);
            }
            state.ResumeTiming();
        }
        state.PauseTiming();
        for (const double t : least)
        {
            worst = std::max (worst, t);
            sum += t;
        }
        blocks += least.size();
        const auto at = least.begin() + (long) ((double) least.size() * 0.999);
        std::nth_element (least.begin(), at, least.end());
        p999 = std::max (p999, *at);
        state.ResumeTiming();
    }
    const double deadline = block / rate;
    state.counters["worst_block_pct"] = 100.0 * worst / deadline;
    state.counters["p999_block_pct"] = 100.0 * p999 / deadline;
    state.counters["mean_block_pct"] = blocks > 0 ? 100.0 * sum / (double) blocks / deadline : 0.0;
    state.counters["worst_wall_pct"] = 100.0 * wallWorst / deadline;
}
} // namespace

BENCHMARK (blockTime)
    ->Arg (32)
    ->Arg (64)
    ->Arg (128)
    ->Arg (256)
    ->Arg (512)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
