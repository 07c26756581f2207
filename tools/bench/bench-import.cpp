// Cost of importing a sample: the whole analysis of a 30 s stereo 44.1 kHz source converted to
// 48 kHz (conversion, cleaning, onsets and hit ends, pitch track, key, tempo and class, overview and
// the FLAC copy; no pitch-shift bank), the conversion alone, and a whole file load (decode, MD5,
// analysis) from WAV and from FLAC. One core. The "x_realtime" counter is seconds of source audio
// per second of CPU time; the target for the analysis is at least 50.

#include "analysis/AnalyseSample.h"
#include "analysis/Resample.h"
#include "analysis/SampleLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double sourceRate = 44100.0;
constexpr double engineRate = 48000.0;
constexpr double seconds = 30.0;

/** A 30 s stereo loop at 120 BPM: kick and snare hits, noisy hats on the eighths and a plucked
    bass line, so every stage of the analysis has work to do. */
juce::AudioBuffer<float> makeLoop()
{
    const int frames = (int) (seconds * sourceRate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int eighth = (int) (0.25 * sourceRate);
    const double bass[] = { 55.0, 55.0, 65.4, 73.4 };
    for (int step = 0, start = 0; start < frames; ++step, start += eighth)
    {
        for (int i = 0; i < eighth && start + i < frames; ++i)
        {
            const double t = i / sourceRate;
            float l = 0.15f * noise (rng) * (float) std::exp (-t / 0.02);               // hat
            if (step % 4 == 0)
                l += 0.8f * (float) (std::sin (2 * 3.14159265 * 60 * t) * std::exp (-t / 0.08)); // kick
            if (step % 4 == 2)
                l += 0.5f * noise (rng) * (float) std::exp (-t / 0.05);               // snare
            const float r = l;
            const double f = bass[(step / 8) % 4];
            const float pluck = 0.3f * (float) (std::sin (2 * 3.14159265 * f * (start + i) / sourceRate) * std::exp (-t / 0.2));
            b.setSample (0, start + i, l + pluck);
            b.setSample (1, start + i, 0.9f * r + pluck);
        }
    }
    return b;
}

const juce::AudioBuffer<float>& loop()
{
    static const juce::AudioBuffer<float> b = makeLoop();
    return b;
}

void reportRealtime (benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void AnalyseSample30sStereo44k1To48k (benchmark::State& state)
{
    const auto& source = loop();
    for (auto _ : state)
    {
        auto s = tier::analyseSample (source, "loop", true, sourceRate, engineRate, 0.0);
        benchmark::DoNotOptimize (s);
    }
    reportRealtime (state);
}

void ResampleStereo30s (benchmark::State& state)
{
    const auto& source = loop();
    std::vector<float> left, right;
    for (auto _ : state)
    {
        tier::resampleSincPair (source.getReadPointer (0), source.getReadPointer (1), source.getNumSamples(), left,
                                right, sourceRate, engineRate);
        benchmark::DoNotOptimize (left.data());
    }
    reportRealtime (state);
}

struct LoopFiles
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tier-bench", "");
    juce::File wav = dir.getChildFile ("loop.wav"), flac = dir.getChildFile ("loop.flac");

    LoopFiles()
    {
        dir.createDirectory();
        write (juce::WavAudioFormat(), wav);
        write (juce::FlacAudioFormat(), flac);
    }
    ~LoopFiles() { dir.deleteRecursively(); }

    template <typename Format>
    static void write (Format format, const juce::File& file)
    {
        auto* out = file.createOutputStream().release();
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, sourceRate, 2, 24, {}, 0));
        w->writeFromAudioSampleBuffer (loop(), 0, loop().getNumSamples());
    }
};

const LoopFiles& files()
{
    static const LoopFiles f;
    return f;
}

void LoadFile (benchmark::State& state, const juce::File& file)
{
    for (auto _ : state)
    {
        juce::String message;
        auto s = tier::loadSampleFile (file, message, engineRate, 0.0);
        benchmark::DoNotOptimize (s);
    }
    reportRealtime (state);
}

void LoadWav30s (benchmark::State& state) { LoadFile (state, files().wav); }
void LoadFlac30s (benchmark::State& state) { LoadFile (state, files().flac); }
} // namespace

BENCHMARK (AnalyseSample30sStereo44k1To48k)->Unit (benchmark::kMillisecond);
BENCHMARK (ResampleStereo30s)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadWav30s)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadFlac30s)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
