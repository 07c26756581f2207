// What the detail panel and the guide strip cost the message thread on each 33 ms refresh: one
// paint of each into an image of its size in the window, with a two-bar loop shown in the panel
// (waveform, slice markers, play head) and a full cycle of heard hits, a full level history and a
// guide clip in the strip. Run under a display, e.g.
//   xvfb-run -a tools/bench/bench-detail
#include "editor/EditorController.h"
#include "editor/detail/DetailPanel.h"
#include "editor/guide/GuideStrip.h"
#include "processor/TierProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
struct Shown
{
    Shown()
    {
        processor.prepareToPlay (48000.0, 512);
        processor.loadBuiltin (0, 11); // the two-bar pad, sliced by its transients
        view.controller = &controller;
        for (int i = 0; i < tier::slotCount; ++i)
            view.tiers[(size_t) i] = processor.getTier (i);
        view.playing = true;
        view.songBeat = 2.5;
        for (int k = 0; k < 64; ++k)
        {
            tier::TrackHit hit;
            hit.beat = k * 0.25;
            hit.note = (std::uint8_t) (36 + k % 24);
            hit.strength = 1.0f;
            view.hits.push_back (hit);
        }
        for (int k = 0; k < 16; ++k)
        {
            tier::ClipNote note;
            note.beat = k * 0.5;
            note.duration = 0.25;
            note.note = 48 + (k * 5) % 24;
            view.guideClip.notes.push_back (note);
        }
        view.guideClip.lengthBeats = 8.0;
        auto& telemetry = processor.engine.telemetry();
        for (size_t i = 0; i < telemetry.trackEnvelope.cells.size(); ++i)
            telemetry.trackEnvelope.cells[i].store ((float) (i % 48) / 48.0f);
        telemetry.trackEnvelope.newestStep.store (telemetry.trackEnvelope.cellCount - 1.0);
        telemetry.tierDisplayPosition[0].store (0.4f);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor { true, false, false };
    tier::EditorController controller { processor };
    tier::View view;
};

void paintEach (benchmark::State& state, juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}

void BM_DetailPanel (benchmark::State& state)
{
    Shown shown;
    tier::DetailPanel panel (shown.view, shown.controller);
    panel.setBounds (0, 0, 1088, 196);
    panel.setTier (0);
    paintEach (state, panel);
}
BENCHMARK (BM_DetailPanel)->Unit (benchmark::kMillisecond);

void BM_GuideStrip (benchmark::State& state)
{
    Shown shown;
    tier::GuideStrip strip (shown.view);
    strip.setBounds (0, 0, 1088, 74);
    paintEach (state, strip);
}
BENCHMARK (BM_GuideStrip)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
