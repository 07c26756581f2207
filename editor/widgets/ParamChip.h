#pragma once

#include "editor/widgets/Chip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tier
{
/** An on/off chip with a status dot, bound to a switch parameter: its toggle state follows the
    parameter and a click flips it, as one undo step named after the parameter. Message thread;
    the parameter tree must outlive the binding. */
class ParamChip : public Chip
{
public:
    ParamChip (const juce::String& text, const juce::String& tooltip);

    /** Binds the chip to the parameter with this ID, releasing the old binding first; an ID that
        names no parameter leaves it unbound. */
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

private:
    void clicked (const juce::ModifierKeys&) override;
    void buttonStateChanged() override;

    std::unique_ptr<juce::ButtonParameterAttachment> attachment; // records no undo itself
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* bound = nullptr;
    bool stepOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamChip)
};
} // namespace tier
