// Cost of playback in the engine: four tiers answering a 16th-note click guide at 120 BPM, 48 kHz,
// with long pitch-marked samples so that every tier keeps its eight voices busy (and steals), in
// four set-ups: REPITCH at +7 semitones on a mono sample (as a mono file loads) and on a stereo one,
// TONES at +12 and TONES at -12. The whole engine block runs
// (look-ahead line, live hit detection, queue, voices, tier render, output stage).
// Counters: "x_realtime" is seconds of audio per second of CPU on one core (targets: 100 for
// REPITCH, 30 for TONES); "worst_block_pct" is the slowest block as a share of its real-time
// deadline (target: below 25 at 128-sample blocks), and "p999_block_pct" the 99.9th percentile,
// which a shared machine's preemptions disturb less.
// The song_grid pair measures what the song grid adds: the same tiers and guide played through the
// TIERS, ROLL and FILL pages in turn, once with the grid's work on (every tier on a pattern mode,
// the roll at full amount, a sixteen-segment fill program over the whole loop) and once with it
// off (the tiers on the guide, no roll, no fill); target: "on" costs at most 1.5 times "off".
//   tools/bench/bench-playback --benchmark_min_time=2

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
            tierbench::hitTier (*snapshot, params, k, sample, 58.5f, warp, semitones, 0.05f);
            params.slots[(size_t) k].tone = k == 1 ? -0.3f : 0.0f;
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

    /** Sets the song grid's work on or off; on, the tiers play their patterns (plain with swing and
        ratchets, on the guide's hits, in its gaps, and the track itself in the gaps), the roll
        plays every weighted sixteenth with echoes and the fill program covers the whole loop. The
        guide leaves every fourth sixteenth out, so there are gaps to play in. */
    void setSongGrid (bool on)
    {
        for (size_t at = 2000 + 3 * 6000; at < guide.size(); at += 4 * 6000)
            std::fill (guide.begin() + (long) at, guide.begin() + (long) std::min (guide.size(), at + 1200), 0.0f);

        const int modes[] = { 2, 3, 4, 2 };
        for (int k = 0; k < 4; ++k)
        {
            params.slots[(size_t) k].trig = on ? modes[k] : 1;
            auto& steps = snapshot->tiers[(size_t) k].steps;
            for (int i = 0; i < tier::maxSteps; ++i)
            {
                steps[(size_t) i].on = 1;
                steps[(size_t) i].ratchets = (std::uint8_t) (k == 0 && i % 4 == 0 ? 3 : 1);
                steps[(size_t) i].semitones = (std::int8_t) (i % 5);
            }
        }
        // The fourth tier is the track itself.
        snapshot->tiers[3] = tier::RenderTier {};
        snapshot->tiers[3].kind = 2;
        snapshot->tiers[3].steps = snapshot->tiers[0].steps;
        params.slots[3].play = 1;

        params.swing = 0.3f;
        params.roll = on ? 1.0f : 0.0f;
        params.rollStyle = on ? 2 : 0;
        params.humanize = 0.6f;
        params.width = 0.8f;
        params.rollDecay = 0.5f;
        params.fillAll = on;
        params.fillAmount = on ? 1.0f : 0.0f;
        params.fillBars = 1;
        snapshot->fillProgram.count = 16;
        for (int i = 0; i < 16; ++i)
            snapshot->fillProgram.segments[(size_t) i] = tier::FillSegment { (std::uint8_t) (1 + i % 11), 0.5f, 0.5f };
    }

    std::vector<double> blockTimes;

    /** Runs the whole guide in blocks; returns the slowest block's time in seconds and keeps
        every block's time in blockTimes. */
    double run (int block)
    {
        blockTimes = tierbench::timeBlocks (*engine, guide, block, params, snapshot.get(), rate);
        return blockTimes.empty() ? 0.0 : *std::max_element (blockTimes.begin(), blockTimes.end());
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
void songGrid (benchmark::State& state, bool on)
{
    const int block = (int) state.range (0);
    double audio = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Session session (1, 7.0f, true);
        session.setSongGrid (on);
        for (int page = 0; page < 3; ++page) // warm
        {
            session.params.mode = page;
            session.run (block);
        }
        state.ResumeTiming();
        for (int page = 0; page < 3; ++page)
        {
            session.params.mode = page;
            session.run (block);
            audio += seconds;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter (audio, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (songGrid, off, false)->Arg (512)->Arg (128)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (songGrid, on, true)->Arg (512)->Arg (128)->Unit (benchmark::kMillisecond)->UseRealTime();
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
