// Cost of playback in the engine: four tiers answering a 16th-note click guide at 120 BPM, 48 kHz,
// with long pitch-marked samples so that every tier keeps its eight voices busy (and steals), in
// four set-ups: REPITCH at +7 semitones on a mono sample (as a mono file loads) and on a stereo one,
// TONES at +12 and TONES at -12. The whole engine block runs
// (look-ahead line, live hit detection, queue, voices, tier render, output stage).
// Counters: "x_realtime" is seconds of audio per second of CPU on one core (targets: 100 for
// REPITCH, 30 for TONES); "worst_block_pct" is the slowest block as a share of its real-time
// deadline (target: below 25 at 128-sample blocks), and "p999_block_pct" the 99.9th percentile,
// which a shared machine's preemptions disturb less.
//   tools/bench/bench-playback --benchmark_min_time=2

#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 8.0;

/** A 2 s voiced sample (a 240 Hz pulse with decaying harmonics) with its pitch marks and track;
    mono: both channels the same (and marked so, as the loader marks a mono file), else the right
    channel a quarter period later. */
std::shared_ptr<tier::SampleData> voicedSample (bool mono)
{
    const int frames = (int) (2.0 * rate);
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->left.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        double x = 0.0;
        for (int k = 1; k <= 12; ++k)
            x += std::pow (0.75, k) * std::cos (6.283185307179586 * k * i / 200.0);
        s->left[(size_t) i] = (float) (0.25 * x);
    }
    s->right = s->left;
    if (!mono)
        std::rotate (s->right.begin(), s->right.begin() + 50, s->right.end());
    s->monoChannels = mono;
    for (int m = 0; m < frames; m += 200)
    {
        s->pitchMarks.push_back (m);
        s->markVoiced.push_back (1);
    }
    s->pitchHop = 240;
    s->framePitch.assign ((size_t) (frames / 240 + 1), 58.5f);
    s->rootNote = 58.5f;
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

    Session (int warp, float semitones, bool mono)
    {
        engine->prepare (512, false, rate);
        const auto sample = voicedSample (mono);
        for (int k = 0; k < 4; ++k)
        {
            auto& t = snapshot->tiers[(size_t) k];
            t.kind = 1;
            t.sample = sample;
            t.end = sample->numFrames;
            t.sliceCount = 1;
            t.rootNote = 58.5f;
            auto& slot = params.slots[(size_t) k];
            slot.on = true;
            slot.trig = 1;
            slot.play = 3;
            slot.warp = warp;
            slot.pitch = semitones;
            slot.gain = 0.5f;
            slot.length = 1.0f;
            slot.attack = 0.001f;
            slot.release = 0.05f;
            slot.pan = -0.6f + 0.4f * (float) k;
            slot.tone = k == 1 ? -0.3f : 0.0f;
        }
        params.guide = 1;
        params.dry = 0.5f;
        params.sense = 0.6f;

        guide.assign ((size_t) (seconds * rate), 0.0f);
        std::uint32_t noise = 1u;
        for (size_t at = 2000; at < guide.size(); at += 6000) // sixteenths at 120 BPM
            for (size_t i = 0; i < 1200 && at + i < guide.size(); ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float n = i == 0 ? 1.0f : (float) ((double) noise / 2147483648.0 - 1.0);
                guide[at + i] = 0.8f * n * (float) std::exp (-(double) i / 150.0);
            }
    }

    std::vector<double> blockTimes;

    /** Runs the whole guide in blocks; returns the slowest block's time in seconds and keeps
        every block's time in blockTimes. */
    double run (int block)
    {
        blockTimes.clear();
        blockTimes.reserve (guide.size() / (size_t) block + 1);
        tier::BlockTransport transport;
        transport.playing = true;
        transport.bpm = 120.0;
        std::vector<float> l ((size_t) block), r ((size_t) block);
        double worst = 0.0;
        for (size_t pos = 0; pos + (size_t) block <= guide.size(); pos += (size_t) block)
        {
            std::copy (guide.begin() + (long) pos, guide.begin() + (long) pos + block, l.begin());
            std::copy (l.begin(), l.end(), r.begin());
            const auto t0 = std::chrono::steady_clock::now();
            engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, transport, nullptr, 0,
                             params, snapshot.get(), nullptr);
            const auto t1 = std::chrono::steady_clock::now();
            const double took = std::chrono::duration<double> (t1 - t0).count();
            worst = std::max (worst, took);
            blockTimes.push_back (took);
            transport.ppq += block / (rate * 0.5);
        }
        return worst;
    }
};

void playback (benchmark::State& state, int warp, float semitones, bool mono)
{
    const int block = (int) state.range (0);
    double worst = 0.0, p999 = 0.0;
    double audio = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Session session (warp, semitones, mono);
        session.run (block); // warm: every voice slot and engine has been used once
        state.ResumeTiming();
        worst = std::max (worst, session.run (block));
        audio += seconds;
        state.PauseTiming();
        auto times = session.blockTimes;
        const auto at = times.begin() + (long) ((double) times.size() * 0.999);
        std::nth_element (times.begin(), at, times.end());
        p999 = std::max (p999, *at);
        state.ResumeTiming();
    }
    const double deadline = block / rate;
    state.counters["x_realtime"] = benchmark::Counter (audio, benchmark::Counter::kIsRate);
    state.counters["worst_block_pct"] = 100.0 * worst / deadline;
    state.counters["p999_block_pct"] = 100.0 * p999 / deadline;
}
} // namespace

BENCHMARK_CAPTURE (playback, repitch_plus7, 1, 7.0f, true)
    ->Arg (512)
    ->Arg (128)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE (playback, repitch_plus7_stereo, 1, 7.0f, false)
    ->Arg (512)
    ->Arg (128)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE (playback, tones_plus12, 3, 12.0f, true)
    ->Arg (512)
    ->Arg (128)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE (playback, tones_minus12, 3, -12.0f, true)
    ->Arg (512)
    ->Arg (128)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
