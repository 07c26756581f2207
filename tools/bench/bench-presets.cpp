// What a host's message thread waits for: applying each factory preset, and restoring a state
// that carries four 30 s samples into a fresh instance (every sample decoded from its stored FLAC).
//   tools/bench/bench-presets --benchmark_min_time=2
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

/** A temporary user folder, so no default file of the user is read or written. */
juce::File configFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::createTempFile ("bench-presets");
        f.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", f.getFullPathName().toRawUTF8(), 1);
        return f;
    }();
    return folder;
}

/** Applies every preset of the library once per iteration, from the default preset; reports the
    slowest apply (and its name) besides the mean over the library. */
void ApplyEveryFactoryPreset (benchmark::State& state)
{
    Juce juce;
    configFolder();
    tier::TierProcessor processor (true, false);
    processor.prepareToPlay (48000.0, 512);
    const auto& presets = tier::factoryPresets();
    double worst = 0.0, total = 0.0;
    int applied = 0;
    juce::String worstName;

    for (auto _ : state)
        for (size_t i = 0; i < presets.size(); ++i)
        {
            const auto start = Clock::now();
            processor.loadFactoryPreset ((int) i);
            const double ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            total += ms;
            ++applied;
            if (ms > worst)
            {
                worst = ms;
                worstName = presets[i].name;
            }
            processor.serviceNonRealtime(); // frees what the audio thread would hand back
        }

    state.counters["worst_ms"] = worst;
    state.counters["mean_ms"] = total / std::max (1, applied);
    state.SetLabel (("slowest: " + worstName).toStdString());
}

/** A state with a different 30 s stereo sample at 48 kHz on each of the four tiers. */
juce::MemoryBlock stateWithFourLongSamples()
{
    tier::TierProcessor source (false, false);
    source.prepareToPlay (48000.0, 512);
    juce::Random random (42);
    for (int k = 0; k < 4; ++k)
    {
        const auto file = configFolder().getChildFile ("long" + juce::String (k) + ".wav");
        juce::AudioBuffer<float> audio (2, 48000 * 30);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const double t = i / 48000.0;
                const double beat = std::fmod (t, 0.5);
                audio.setSample (ch, i,
                                 (float) (0.6 * std::exp (-beat / 0.08) * std::sin (6.283 * (110.0 * (k + 1)) * t)
                                          + 0.05 * (random.nextFloat() - 0.5f)));
            }
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();

        source.loadFile (k, file);
        while (source.isLoadPending (k))
        {
            source.serviceNonRealtime();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
    juce::MemoryBlock bytes;
    source.getStateInformation (bytes);
    return bytes;
}

void RestoreFourLongSamplesIntoANewInstance (benchmark::State& state)
{
    Juce juce;
    const auto bytes = stateWithFourLongSamples();
    double worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<tier::TierProcessor> (false, false);
        processor->prepareToPlay (48000.0, 512);
        state.ResumeTiming();
        const auto start = Clock::now();
        processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        worst = std::max (worst, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
    state.counters["state_MB"] = (double) bytes.getSize() / 1.0e6;
}
} // namespace

BENCHMARK (ApplyEveryFactoryPreset)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (RestoreFourLongSamplesIntoANewInstance)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
