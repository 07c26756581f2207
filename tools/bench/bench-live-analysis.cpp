// Cost of the live analysis that runs on every input sample of the guide on the audio thread: the
// band meter (with one band decision per hit), the onset detector and the pitch tracker, alone and
// together, on 10 s of a synthetic drum loop at 48 kHz. "per_sample" is CPU time per input sample;
// "x_realtime" is seconds of guide analysed per second of CPU time.

#include "dsp/BandMeter.h"
#include "dsp/OnsetDetector.h"
#include "dsp/PitchTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 10.0;

/** Kick, snare and hat at 120 BPM, hats on every eighth, with a quiet bass line under them. */
const std::vector<float>& guide()
{
    // Built once, on the first call. Each benchmark calls guide() before its timed loop, so the
    // synthesis is never timed.
    static const std::vector<float> g = []
    {
        std::vector<float> v ((std::size_t) (seconds * rate), 0.0f);
        std::uint32_t noise = 1u;
        // Unsigned arithmetic wraps modulo 2^32, and dividing by 2^31 and subtracting 1 maps the
        // result to -1 up to just below 1. The fixed seed gives the same signal on every run; the
        // first value is 1015568748 / 2147483648 - 1, about -0.527.
        const auto next = [&noise]
        {
            noise = noise * 1664525u + 1013904223u;
            return (float) ((double) noise / 2147483648.0 - 1.0);
        };
        // 12000 samples, so the 480000-sample guide holds exactly 40 steps: kicks on steps 0, 4, 8
        // and snares on 2, 6, 10. A repeated pass therefore carries the pattern on without a
        // break.
        const auto eighth = (std::size_t) (0.25 * rate);
        for (std::size_t at = 0, e = 0; at < v.size(); at += eighth, ++e)
        {
            float last = 0.0f;
            // A hit lasts 9600 of the step's 12000 samples, so hits never overlap and the last
            // 2400 samples carry the bass alone.
            for (std::size_t i = 0; i < (std::size_t) (0.2 * rate) && at + i < v.size(); ++i)
            {
                const double t = (double) i / rate;
                const float n = next();
                // Subtracting the previous noise value weakens the low frequencies, which keeps
                // the hat bright beside the kick and snare.
                float x = 0.15f * (n - last) * (float) std::exp (-t / 0.02); // hat
                last = n;
                if (e % 4 == 0)
                    x += 0.8f * (float) (std::exp (-t / 0.15) * std::sin (6.2831853 * 55.0 * t)); // kick
                if (e % 4 == 2)
                    x += 0.5f * (float) std::exp (-t / 0.06)
                        * (0.6f * next() + 0.4f * (float) std::sin (6.2831853 * 190.0 * t));
                v[at + i] += x;
            }
        }
        // The phase follows the absolute index, so the bass runs unbroken under the hits. 82.4 Hz
        // makes 824 whole cycles in 10 s, so it also joins up when the guide repeats.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] += 0.1f * (float) std::sin (6.2831853 * 82.4 * (double) i / rate);
        return v;
    }();
    return g;
}

void report (benchmark::State& state)
{
    // Each iteration is one full pass. If a pass took 50 ms of CPU time, per_sample would be 0.05
    // / 480000 s, about 104 ns, and x_realtime 10 / 0.05 = 200.
    const double samples = (double) guide().size() * (double) state.iterations();
    state.counters["per_sample"]
        = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
}

void BandMeterWithDecisions (benchmark::State& state)
{
    const auto& g = guide();
    auto meter = std::make_unique<tier::BandMeter>();
    tier::prepareBandMeter (*meter, rate);
    // 6000 samples, so decisions fall on a fixed schedule, 80 per pass: one at each hit's start
    // and one midway to the next. Their number doesn't depend on an onset detector.
    const auto decisionEvery = (std::size_t) (0.125 * rate);
    int bands = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < g.size(); ++i)
        {
            tier::updateBands (*meter, g[i]);
            if (i % decisionEvery == 0)
            {
                const auto decision = tier::classifyHit (*meter, 672);
                bands += decision.band + (decision.withHat ? 1 : 0);
            }
        }
    }
    // Using the sum keeps the compiler from dropping the decisions as unused work.
    benchmark::DoNotOptimize (bands);
    report (state);
}

void OnsetDetector (benchmark::State& state)
{
    const auto& g = guide();
    auto detector = std::make_unique<tier::OnsetDetector>();
    tier::prepareOnsetDetector (*detector, rate);
    // The position runs on across passes, as the detector's state does, so the detector sees one
    // continuous stream instead of time jumping back.
    std::int64_t position = 0, found = 0;
    for (auto _ : state)
        for (const float x : g)
        {
            std::int64_t onset = 0;
            float strength = 0.0f;
            found += tier::detectOnset (*detector, position++, onset, strength, x, 0.6f) ? 1 : 0;
        }
    benchmark::DoNotOptimize (found);
    report (state);
}

void PitchTracker (benchmark::State& state)
{
    const auto& g = guide();
    auto tracker = std::make_unique<tier::PitchTracker>();
    tier::preparePitchTracker (*tracker, rate);
    std::int64_t position = 0;
    for (auto _ : state)
        for (const float x : g)
            tier::pushPitchSample (*tracker, x, position++);
    benchmark::DoNotOptimize (tracker->pitch);
    report (state);
}

void AllThree (benchmark::State& state)
{
    const auto& g = guide();
    auto meter = std::make_unique<tier::BandMeter>();
    auto detector = std::make_unique<tier::OnsetDetector>();
    auto tracker = std::make_unique<tier::PitchTracker>();
    tier::prepareBandMeter (*meter, rate);
    tier::prepareOnsetDetector (*detector, rate);
    tier::preparePitchTracker (*tracker, rate);
    std::int64_t position = 0;
    int bands = 0;
    for (auto _ : state)
        for (const float x : g)
        {
            tier::updateBands (*meter, x);
            // Detector and tracker must get the same position for a sample, so it advances only at
            // the end of the loop body.
            tier::pushPitchSample (*tracker, x, position);
            std::int64_t onset = 0;
            float strength = 0.0f;
            // Here the decisions follow the detected onsets. The meter has already taken in the
            // current sample, and position - onset tells it how many samples ago the hit began.
            if (tier::detectOnset (*detector, position, onset, strength, x, 0.6f))
                bands += tier::classifyHit (*meter, position - onset).band;
            ++position;
        }
    benchmark::DoNotOptimize (bands);
    report (state);
}
} // namespace

BENCHMARK (BandMeterWithDecisions)->Unit (benchmark::kMillisecond);
BENCHMARK (OnsetDetector)->Unit (benchmark::kMillisecond);
BENCHMARK (PitchTracker)->Unit (benchmark::kMillisecond);
BENCHMARK (AllThree)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
