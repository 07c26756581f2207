// Stepping through every factory preset with the arrows while the audio thread renders: the presets
// land one after another in the snapshot the audio thread plays, and that thread must neither
// allocate, free nor wait for the locks the message thread takes while applying them.

#include "WidgetHarness.h"

#include "editor/TierEditor.h"
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using tier::test::Mouse;
using tier::test::pump;

namespace
{
class PresetStepAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configDir = juce::File::createTempFile ("tier-step-config");
        ASSERT_TRUE (configDir.createDirectory().wasOk());
        ::setenv ("XDG_CONFIG_HOME", configDir.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { configDir.deleteRecursively(); }

    juce::File configDir;
};
} // namespace

TEST_F (PresetStepAudioTest, EveryPresetThroughTheArrowsWhileAudioRuns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    tier::TierProcessor processor (true, false, false);
    constexpr int blockSize = 512;
    processor.prepareToPlay (48000.0, blockSize);
    processor.loadFactoryPreset (0);
    tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
    std::unique_ptr<tier::TierEditor> editor (dynamic_cast<tier::TierEditor*> (processor.createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    Mouse mouse (*editor);
    pump (80);

    // The guide: a short burst every quarter second, so that the tiers have hits to play on.
    std::atomic<bool> stop { false };
    std::atomic<std::int64_t> blocks { 0 }, allocations { 0 }, frees { 0 };
    std::atomic<int> mostVoices { 0 };
    std::atomic<double> outputEnergy { 0.0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            // Warm up outside the count, as a host's first blocks would.
            for (int b = 0; b < 20; ++b)
                processor.processBlock (buffer, midi);
            std::int64_t sample = 0;
            double energy = 0.0;
            tiertest::ScopedAllocationCount counter;
            while (!stop.load())
            {
                for (int i = 0; i < blockSize; ++i, ++sample)
                {
                    const auto phase = sample % 12000;
                    const float v = phase < 240 ? 0.8f * std::sin (0.3f * (float) phase) : 0.0f;
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                processor.processBlock (buffer, midi);
                energy += (double) buffer.getRMSLevel (0, 0, blockSize);
                const int voices = processor.engine.telemetry().activeVoiceCount.load (std::memory_order_relaxed);
                if (voices > mostVoices.load())
                    mostVoices.store (voices);
                blocks.fetch_add (1);
            }
            allocations = counter.counts().allocations;
            frees = counter.counts().frees;
            outputEnergy = energy;
        });

    // Holds the locks the message thread uses (the model's and the pending loads') until the audio
    // thread has finished two more blocks: it goes on only if it never waits for them.
    const auto audioRunsWhileLocked = [&]
    {
        bool ran = false;
        processor.store.read (
            [&] (const tier::Model&)
            {
                std::unique_lock<std::mutex> loads (processor.pendingLoadsMutex);
                const auto target = blocks.load() + 2;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
                while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                ran = blocks.load() >= target;
            });
        return ran;
    };

    const auto& library = tier::factoryPresets();
    const auto count = (int) library.size();
    ASSERT_EQ (count, 189);
    auto& next = editor->browser.nextButton;
    for (int step = 1; step <= count; ++step)
    {
        const auto& preset = library[(size_t) (step % count)]; // the last step wraps to INIT
        mouse.click (next, next.getLocalBounds().getCentre());
        ASSERT_EQ (processor.store.getPresetName(), preset.name) << "step " << step;
        EXPECT_EQ (processor.getStatus(), preset.description) << preset.name;
        // The window's status line follows at its next refresh; looked at on every fourth step to
        // keep the run short.
        if (step % 4 == 0)
        {
            pump (40);
            EXPECT_EQ (editor->shownStatus(), preset.description) << preset.name;
            EXPECT_EQ (editor->presetButton.getButtonText(), preset.name);
        }
        if (step % 16 == 0)
        {
            EXPECT_TRUE (audioRunsWhileLocked()) << "the audio thread waited after " << preset.name;
        }
    }
    EXPECT_EQ (processor.store.getPresetName(), "INIT");

    stop = true;
    audio.join();
    editor->removeFromDesktop();
    editor.reset();
    tier::TierProcessor::setEditorFactory (nullptr);

    EXPECT_GT (blocks.load(), 200) << "the audio thread ran across the steps";
    EXPECT_GT (mostVoices.load(), 0) << "tiers sounded while the presets changed";
    EXPECT_GT (outputEnergy.load(), 0.0);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
}
