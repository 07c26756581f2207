// Cost of the offline musical analysis: the pitch track (with pitch marks, voicing and root note)
// and the key of a 30 s stereo tonal sample at 48 kHz, on one core. The "x_realtime" counter is
// seconds of audio analysed per second of CPU time; the target is at least 20.

#include "analysis/AnalyseSample.h"
#include "analysis/KeyTempoClass.h"
#include "analysis/PitchAnalysis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 30.0;

/** A 30 s stereo progression of four-voice chords (1 s each) in saw-like tones with a little
    vibrato, each voice panned differently, so the channels differ and every frame is pitched. */
struct TonalMaterial
{
    juce::AudioBuffer<float> stereo;
    std::vector<float> mono;

    TonalMaterial()
    {
        const int frames = static_cast<int> (seconds * rate);
        stereo.setSize (2, frames);
        stereo.clear();
        static constexpr int progression[4][4]
            = { { 48, 60, 64, 67 }, { 45, 57, 60, 64 }, { 41, 53, 57, 60 }, { 43, 55, 59, 62 } };
        const int chordFrames = static_cast<int> (rate);
        for (int start = 0, chord = 0; start < frames; start += chordFrames, chord = (chord + 1) % 4)
            for (int voice = 0; voice < 4; ++voice)
            {
                const double f = 440.0 * std::pow (2.0, (progression[chord][voice] - 69.0) / 12.0);
                const float pan = 0.2f + 0.2f * voice;
                double phase = 0.0;
                for (int i = 0; i < chordFrames && start + i < frames; ++i)
                {
                    const double t = i / rate;
                    phase += f * std::pow (2.0, 0.003 * std::sin (6.2831853 * 5.0 * t)) / rate;
                    phase -= std::floor (phase);
                    double v = 0.0;
                    for (int h = 1; h <= 8; ++h)
                        v += std::sin (6.2831853 * h * phase) / h;
                    const double env = std::min (1.0, std::min (t / 0.01, (chordFrames - i) / (0.01 * rate)));
                    const float s = static_cast<float> (0.08 * env * v);
                    stereo.addSample (0, start + i, s * (1.0f - pan));
                    stereo.addSample (1, start + i, s * pan);
                }
            }
        mono.resize (static_cast<std::size_t> (frames));
        for (int i = 0; i < frames; ++i)
            mono[static_cast<std::size_t> (i)] = (stereo.getSample (0, i) + stereo.getSample (1, i)) * 0.5f;
    }

    tier::SampleData record() const
    {
        tier::SampleData s;
        s.name = "tonal progression";
        s.rate = rate;
        s.numFrames = static_cast<std::int32_t> (mono.size());
        for (const float v : mono)
            s.peak = std::max (s.peak, std::abs (v));
        s.voicedFraction = 1.0f;
        return s;
    }
};

const TonalMaterial& material()
{
    static const TonalMaterial m;
    return m;
}

void reportRealtime (benchmark::State& state)
{
    state.counters["x_realtime"]
        = benchmark::Counter (seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void PitchTrackAndKey (benchmark::State& state)
{
    const auto& m = material();
    for (auto _ : state)
    {
        auto s = m.record();
        tier::analysePitch (s, m.mono);
        tier::analyseKeyTempoClass (s, m.mono, 0.0);
        benchmark::DoNotOptimize (s.rootNote);
        benchmark::DoNotOptimize (s.key);
    }
    reportRealtime (state);
}

void PitchTrackOnly (benchmark::State& state)
{
    const auto& m = material();
    for (auto _ : state)
    {
        auto s = m.record();
        tier::analysePitch (s, m.mono);
        benchmark::DoNotOptimize (s.rootNote);
    }
    reportRealtime (state);
}

void KeyOnly (benchmark::State& state)
{
    const auto& m = material();
    for (auto _ : state)
    {
        const auto chroma = tier::keyChroma (m.mono, rate);
        benchmark::DoNotOptimize (chroma);
    }
    reportRealtime (state);
}

// The whole import analysis of the same stereo material, for context.
void WholeAnalysis (benchmark::State& state)
{
    const auto& m = material();
    for (auto _ : state)
    {
        auto s = tier::analyseSample (m.stereo, "tonal progression", false, rate, rate, 0.0);
        benchmark::DoNotOptimize (s);
    }
    reportRealtime (state);
}
} // namespace

BENCHMARK (PitchTrackAndKey)->Unit (benchmark::kMillisecond);
BENCHMARK (PitchTrackOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (KeyOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (WholeAnalysis)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
