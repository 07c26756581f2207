#pragma once

#include "editor/EditorController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace tier
{
class TierProcessor;

/** The plug-in window, 1120 x 720. Created and destroyed by the host on the message thread; its
    processor outlives it. It reaches the processor only through its controller and registers no
    listener: its own 33 ms timer runs the service pass and then polls the store's change counter. */
class TierEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TierEditor (TierProcessor& processor);
    ~TierEditor() override;

    void paint (juce::Graphics&) override;

    static constexpr int windowWidth = 1120;
    static constexpr int windowHeight = 720;
    static constexpr int refreshMs = 33;

    /** Change-counter value the window last showed. */
    std::uint64_t shownChange() const noexcept { return lastChange; }

private:
    void timerCallback() override;

    EditorController controller;
    std::uint64_t lastChange = 0;
    juce::String shownPreset, shownStatus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TierEditor)
};

/** The editor factory the plug-in entry points and tools install with
    TierProcessor::setEditorFactory. */
juce::AudioProcessorEditor* createTierEditor (TierProcessor& processor);
} // namespace tier
