// Cost of the COMPLEX voice's stretch units and of the pitch-shift bank, at 48 kHz.
//
//   ten_units: ten units of one engine (sharing its turn ledger) sounding at once (chord loops at
//     -7..+7 semitones, rates 0.8..1.25, half of them with formant compensation), 256-frame
//     blocks, the same 2 s played 12 times from the same starts. "x_realtime" is seconds of
//     audio per second of CPU for all ten together (target: above 1); "worst_block_pct" the
//     slowest block of all ten as a share of its 5.33 ms deadline (target: below 50),
//     "p999_block_pct" the 99.9th percentile. Block costs are the
//     thread's CPU time, so that other processes do not count; their cache traffic and the
//     hypervisor still do, so "worst_least_block_pct" takes each block's least time over the 12
//     plays before the slowest: the cost of the work itself. "most_units_working" is the largest
//     number of units that handed source to Rubber Band in one block (each pays for a whole hop
//     of about 512 frames there). The _restarts variant restarts one unit (a loop jumping to the
//     song position) every 32 blocks. What the worst block (by its least time) held:
//     "worst_units" units handed source over in it, "worst_handovers" hand-overs in all (a unit
//     needing two hops in one block hands over twice), "worst_formant_handovers" of them by
//     formant-compensated units (about a third dearer); "most_handovers" is the largest number
//     of hand-overs in any block.
//   one_unit / plain_rubberband: one unit against a Rubber Band real-time stretcher (same
//     engine, window and options, transposing by itself) fed the same audio in the same blocks:
//     the difference is the unit's own overhead (source view, transposing reader, bookkeeping).
//   start: one start and the first block after it, for rates and transpositions.
//   shift_bank: the pitch-shift bank of a 30 s stereo tonal loop, wall time. Run it on two cores:
//     taskset -c 0,1 tools/bench/bench-stretch --benchmark_filter=shift_bank
//
//   tools/bench/bench-stretch --benchmark_min_time=2

#include "analysis/PitchShiftBankBuilder.h"
#include "analysis/SampleData.h"
#include "engine/StretchTurns.h"
#include "engine/Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr double deadline = block / rate;
constexpr double twoPi = 6.283185307179586476925286766559;

/** CPU seconds of the calling thread: block costs without the preemptions of a shared machine. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** A stereo loop of four chords (harmonic tones, 1 s each), slightly different per channel. */
std::shared_ptr<tier::SampleData> chordLoop (double seconds)
{
    static const double chords[4][3] = {
        { 261.63, 329.63, 392.0 }, { 220.0, 261.63, 329.63 }, { 174.61, 220.0, 261.63 }, { 196.0, 246.94, 293.66 }
    };
    const auto frames = (std::size_t) (seconds * rate);
    auto s = std::make_shared<tier::SampleData>();
    s->rate = rate;
    s->numFrames = (std::int32_t) frames;
    s->left.resize (frames);
    s->right.resize (frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        const auto& chord = chords[(i / (std::size_t) rate) % 4];
        double l = 0.0, r = 0.0;
        for (const double f : chord)
            for (int h = 1; h <= 8; ++h)
            {
                l += std::sin (twoPi * h * f * t) / h;
                r += std::sin (twoPi * h * f * t + 0.3 * h) / h;
            }
        s->left[i] = (float) (0.05 * l);
        s->right[i] = (float) (0.05 * r);
    }
    s->rootNote = 60.0f;
    s->tonal = true;
    s->bars = 4.0;
    return s;
}

struct Setting
{
    double rate;
    float semitones;
    bool compensation;
};

const Setting tenSettings[10] = { { 1.0, 0.0f, false },  { 0.8, -7.0f, true },  { 1.25, 7.0f, true },
                                  { 0.9, 4.0f, false },  { 1.1, -5.0f, true },  { 1.0, 2.0f, false },
                                  { 0.95, -2.0f, true }, { 1.05, 5.0f, false }, { 0.85, -3.0f, true },
                                  { 1.2, 3.0f, false } };

void tenUnits (benchmark::State& state, bool restarts)
{
    const auto sample = chordLoop (8.0);
    // One engine's units, sharing its ledger.
    const auto turns = std::make_shared<tier::StretchTurns>();
    std::vector<std::unique_ptr<tier::Stretcher>> units;
    for (int u = 0; u < 10; ++u)
    {
        units.push_back (std::make_unique<tier::Stretcher> (turns));
        units.back()->prepare (rate, block);
    }
    std::vector<float> left (block), right (block);
    struct Work
    {
        int units = 0, handOvers = 0, formantHandOvers = 0;
    };
    const auto renderAll = [&] (std::int64_t time, Work* work)
    {
        for (int u = 0; u < 10; ++u)
        {
            const Setting& s = tenSettings[u];
            units[(std::size_t) u]->render (left.data(), right.data(), block, s.compensation, s.rate, s.semitones, 0.0f,
                                            time);
            const int h = units[(std::size_t) u]->handOversInLastRender();
            if (work != nullptr && h > 0)
            {
                ++work->units;
                work->handOvers += h;
                work->formantHandOvers += s.compensation ? h : 0;
            }
            benchmark::DoNotOptimize (left.data());
        }
    };

    // Every iteration plays the same blocks from the same starts, so each block's least time over
    // the iterations is what its work costs without the machine's interruptions.
    const int blocks = (int) (2.0 * rate / block);
    std::vector<double> times, least ((std::size_t) blocks, 1.0e9);
    std::vector<Work> work ((std::size_t) blocks); // the same in every play
    double audio = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int u = 0; u < 10; ++u)
            units[(std::size_t) u]->start (sample.get(), 0, sample->numFrames, 4800.0 * u, tenSettings[u].rate,
                                           sample->numFrames);
        // The first block after a start does the start's work (see "start"): play past it first.
        for (int b = 0; b < 8; ++b)
            renderAll (b * block, nullptr);
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b)
        {
            const double t0 = threadSeconds();
            if (restarts && b % 32 == 0)
            {
                auto& unit = *units[(std::size_t) ((b / 32) % 10)];
                unit.start (sample.get(), 0, sample->numFrames, unit.position() + 1000.0, 1.0, sample->numFrames);
            }
            Work w;
            renderAll ((8 + b) * block, &w);
            const double t = threadSeconds() - t0;
            times.push_back (t);
            least[(std::size_t) b] = std::min (least[(std::size_t) b], t);
            work[(std::size_t) b] = w;
        }
        audio += blocks * deadline;
    }
    std::sort (times.begin(), times.end());
    state.counters["x_realtime"] = benchmark::Counter (audio, benchmark::Counter::kIsRate);
    state.counters["worst_block_pct"] = 100.0 * times.back() / deadline;
    auto percentile
        = [&] (double q) { return 100.0 * times[(std::size_t) (q * (double) (times.size() - 1))] / deadline; };
    state.counters["p999_block_pct"] = percentile (0.999);
    state.counters["p99_block_pct"] = percentile (0.99);
    state.counters["median_block_pct"] = percentile (0.5);
    const auto worst = (std::size_t) (std::max_element (least.begin(), least.end()) - least.begin());
    state.counters["worst_least_block_pct"] = 100.0 * least[worst] / deadline;
    const auto most = [&] (int Work::*field)
    {
        int m = 0;
        for (const Work& w : work)
            m = std::max (m, w.*field);
        return m;
    };
    state.counters["most_units_working"] = most (&Work::units);
    state.counters["most_handovers"] = most (&Work::handOvers);
    state.counters["worst_units"] = work[worst].units;
    state.counters["worst_handovers"] = work[worst].handOvers;
    state.counters["worst_formant_handovers"] = work[worst].formantHandOvers;
}

BENCHMARK_CAPTURE (tenUnits, ten_units, false)->Iterations (12)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tenUnits, ten_units_restarts, true)->Iterations (12)->Unit (benchmark::kMillisecond);

void oneUnit (benchmark::State& state)
{
    const auto semitones = (float) state.range (0);
    const auto sample = chordLoop (8.0);
    tier::Stretcher unit;
    unit.prepare (rate, block);
    unit.start (sample.get(), 0, sample->numFrames, 0.0, 1.1, sample->numFrames);
    std::vector<float> left (block), right (block);
    std::int64_t clock = 0;
    double audio = 0.0;
    for (auto _ : state)
    {
        unit.render (left.data(), right.data(), block, true, 1.1, semitones, 0.0f, clock);
        clock += block;
        benchmark::DoNotOptimize (left.data());
        audio += deadline;
    }
    state.counters["x_realtime"] = benchmark::Counter (audio, benchmark::Counter::kIsRate);
}

BENCHMARK (oneUnit)->Name ("one_unit")->Arg (4)->Arg (-4)->Arg (0);

// The same engine and options, transposing and compensating formants by itself (as the unit does,
// only when it transposes), fed from the loop in 64..1024-frame portions until a 256-frame block
// is ready.
void plainRubberBand (benchmark::State& state)
{
    using RubberBand::RubberBandStretcher;
    const double pitch = std::exp2 ((double) state.range (0) / 12.0);
    const auto sample = chordLoop (8.0);
    RubberBandStretcher stretcher (
        (std::size_t) rate, 2,
        RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
            | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionChannelsTogether
            | RubberBandStretcher::OptionThreadingNever
            | (pitch != 1.0 ? RubberBandStretcher::OptionFormantPreserved : RubberBandStretcher::OptionFormantShifted),
        1.0 / 1.1, pitch);
    stretcher.setMaxProcessSize (1024);
    std::vector<float> left (block), right (block);
    std::size_t next = 0;
    const auto frames = (std::size_t) sample->numFrames;
    double audio = 0.0;
    for (auto _ : state)
    {
        while (stretcher.available() < block)
        {
            const auto n = std::min<std::size_t> (std::clamp<std::size_t> (stretcher.getSamplesRequired(), 64, 1024),
                                                  frames - next);
            const float* in[2] = { sample->left.data() + next, sample->right.data() + next };
            stretcher.process (in, n, false);
            next = (next + n) % frames;
            if (frames - next < 1024)
                next = 0;
        }
        float* out[2] = { left.data(), right.data() };
        stretcher.retrieve (out, block);
        benchmark::DoNotOptimize (left.data());
        audio += deadline;
    }
    state.counters["x_realtime"] = benchmark::Counter (audio, benchmark::Counter::kIsRate);
}

BENCHMARK (plainRubberBand)->Name ("plain_rubberband")->Arg (4)->Arg (-4)->Arg (0);

void start (benchmark::State& state)
{
    const double r = (double) state.range (0) / 100.0;
    const auto semitones = (float) state.range (1);
    const auto sample = chordLoop (8.0);
    tier::Stretcher unit;
    unit.prepare (rate, block);
    std::vector<float> left (block), right (block);
    double worst = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        unit.start (sample.get(), 0, sample->numFrames, 96000.0, r, sample->numFrames);
        unit.render (left.data(), right.data(), block, true, r, semitones, 0.0f, 0);
        worst = std::max (worst, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["worst_block_pct"] = 100.0 * worst / deadline;
}

BENCHMARK (start)
    ->Args ({ 100, 0 })
    ->Args ({ 100, 7 })
    ->Args ({ 100, -7 })
    ->Args ({ 200, 0 })
    ->Args ({ 50, 0 })
    ->Args ({ 800, 0 })
    ->Args ({ 800, -24 })
    ->Unit (benchmark::kMicrosecond);

void shiftBank (benchmark::State& state)
{
    const auto loop = chordLoop (30.0);
    for (auto _ : state)
    {
        tier::SampleData s = *loop;
        const auto t0 = std::chrono::steady_clock::now();
        tier::buildShiftBank (s);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (s.shiftBank[0].data());
    }
}

BENCHMARK (shiftBank)->Name ("shift_bank")->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
