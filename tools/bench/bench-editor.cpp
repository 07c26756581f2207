// The window's cost on the message thread: one full repaint into an image of the window's size,
// and the load of an open window left alone with its refresh timer running (share of one core,
// measured as process CPU time over wall time while the message loop runs, with and without the
// window), the TIERS page with four waveforms after a guide has played, and the time from a file
// dropped on a row to its waveform shown. Needs an X display:
//   xvfb-run -a tools/bench/bench-editor
#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"
#include "tools/support/OfflineGuide.h"
#include "tools/support/TierSources.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#undef None

#include <ctime>
#include <memory>

namespace
{
/** A bare virtual X server has no window manager, and JUCE's first window fails on the
    window-manager atoms that do not exist yet; making them once gives the server what a desktop
    has. The connection stays open for the run, as the server forgets the atoms with its last client. */
void makeWindowManagerAtoms()
{
    static Display* const display = []
    {
        auto* d = XOpenDisplay (nullptr);
        if (d != nullptr)
        {
            for (const char* name :
                 { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
                XInternAtom (d, name, False);
            XSync (d, False);
        }
        return d;
    }();
    (void) display;
}

struct OpenWindow
{
    OpenWindow()
    {
        makeWindowManagerAtoms();
        tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
        processor = std::make_unique<tier::TierProcessor> (true, false, false);
        processor->prepareToPlay (48000.0, 512);
        editor.reset (processor->createEditorIfNeeded());
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    ~OpenWindow()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        processor.reset();
        tier::TierProcessor::setEditorFactory (nullptr);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<tier::TierProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Each iteration paints the whole window into an image of its size. */
void timeFullRepaints (benchmark::State& state, OpenWindow& w)
{
    juce::Image image (juce::Image::ARGB, w.editor->getWidth(), w.editor->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        w.editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}

void BM_FullRepaint (benchmark::State& state)
{
    OpenWindow w;
    // Page 0 TIERS (ruler and pattern controls), 1 ROLL (knobs).
    w.processor->setParameterValue ("mode", (float) state.range (0));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    timeFullRepaints (state, w);
}
BENCHMARK (BM_FullRepaint)->Arg (0)->Arg (1)->ArgName ("page")->Unit (benchmark::kMillisecond);

/** Arg 0: the processor alone with its own service timer, as a host runs it with the window
    closed; arg 1: the same with the window open. The difference is the window's share: the
    dispatch loop a tool runs polls with short sleeps, where a host's loop waits, so the first
    figure is higher than in a host and only the difference speaks of the window. */
void BM_IdleLoad (benchmark::State& state)
{
    OpenWindow w;
    if (state.range (0) == 0)
    {
        w.editor->removeFromDesktop();
        w.editor.reset();
    }
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const auto cpuStart = std::clock();
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2000);
        wall += (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        cpu += (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    }
    state.counters["core_share_percent"] = wall > 0.0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK (BM_IdleLoad)->Arg (0)->Arg (1)->ArgName ("window")->Iterations (2)->Unit (benchmark::kMillisecond);

/** A full repaint of the TIERS page with four sampled tiers (two tempo loops, a one-shot and a
    voice phrase) after four seconds of the demo guide played through them: waveforms, playheads,
    trigger marks and the playing step all drawn. */
void BM_TiersPageFourWaveformsPlaying (benchmark::State& state)
{
    OpenWindow w;
    int tier = 0;
    for (int sound : { 11, 12, 5, 13 })
        w.processor->loadBuiltin (tier++, sound);
    tier::tools::GuideSettings settings;
    const auto guide = tier::tools::loadGuide ({}, settings, 4.0);
    tier::tools::renderGuide (*w.processor, guide, settings, (std::int64_t) (4.0 * settings.rate));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    timeFullRepaints (state, w);
}
BENCHMARK (BM_TiersPageFourWaveformsPlaying)->Unit (benchmark::kMillisecond);

/** From a 30 s stereo WAV dropped on row 1 to the row painted with its waveform: the decode and
    analysis on the load pool, the service that lands it and the refresh that copies it. Each run
    drops a file of its own, so no cached sample shortens the path. Arg 0: a tonal loop, which also
    gets its pre-shifted copies before it is shown; arg 1: noise hits, which need none. */
void BM_DropToWaveform (benchmark::State& state)
{
    OpenWindow w;
    const bool percussive = state.range (0) == 1;
    auto* window = dynamic_cast<tier::TierEditor*> (w.editor.get());
    const auto folder = juce::File::createTempFile ("bench-drop");
    folder.createDirectory();
    int run = 0;
    for (auto _ : state)
    {
        const auto file = folder.getChildFile ("long" + juce::String (run) + ".wav");
        {
            juce::AudioBuffer<float> audio (2, 30 * 48000);
            juce::Random noise (run + 1);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const float tone = std::sin ((float) i * (0.03f + 0.005f * (float) run));
                    const float burst = (noise.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) (i % 24000) / 1500.0f);
                    audio.setSample (ch, i,
                                     percussive ? 0.8f * burst : 0.4f * tone * ((i % 24000) < 4000 ? 1.0f : 0.3f));
                }
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        ++run;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        window->filesDropped ({ file.getFullPathName() }, 500, 300);
        const auto& shown = window->currentView().tiers[1];
        while (shown.sample == nullptr || shown.loading || shown.name != file.getFileNameWithoutExtension())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        auto& row = *window->rows[1];
        juce::Image image (juce::Image::ARGB, row.getWidth(), row.getHeight(), true);
        juce::Graphics g (image);
        row.paintEntireComponent (g, true);
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_DropToWaveform)
    ->Arg (0)
    ->Arg (1)
    ->ArgName ("percussive")
    ->UseManualTime()
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
