#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class TierProcessor;

/** The plug-in window, 1120 x 720. Created and destroyed by the host on the message thread; it
    holds a reference to its processor, which outlives it. It registers no listener: its own
    33 ms timer runs the processor's service pass and then polls the processor's change counter. */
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

    TierProcessor& tierProcessor;
    std::uint64_t lastChange = 0;
    juce::String shownPreset, shownStatus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TierEditor)
};
