#pragma once

#include "editor/widgets/ParameterSlider.h"

namespace tier
{
/** A rotary control with its caption underneath, bound to one host parameter. The dial is the
    slider's drawing by TierLook; the knob draws the caption. Message thread. */
class Knob : public juce::Component
{
public:
    Knob (const juce::String& label, const juce::String& tooltip);

    /** Binds the knob to a parameter of the tree (see ParameterSlider::attach). */
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Height of the caption strip at the bottom, in pixels (less when the knob is lower). */
    static constexpr int captionHeight = 15;

    ParameterSlider slider;
    juce::String label;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace tier
