#pragma once

#include "editor/widgets/ParameterSlider.h"

#include <array>

namespace tier
{
/** A horizontal bar control bound to one host parameter, with its caption on the left and its
    value on the right, both written over the bar that TierLook draws. Message thread. */
class ValueBar : public juce::Component
{
public:
    ValueBar (const juce::String& label, const juce::String& tooltip);

    /** Binds the bar to a parameter of the tree (see ParameterSlider::attach). */
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** The ink of the caption and of the value text, in the bar's own coordinates (which are its
        slider's), with a pixel of air around the letters. */
    std::array<juce::Rectangle<int>, 2> textBoxes();

    ParameterSlider slider;
    juce::String label;

private:
    juce::Rectangle<int> textArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueBar)
};
} // namespace tier
