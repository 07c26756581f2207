#pragma once

#include "editor/widgets/Chip.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tier
{
/** A chip that shows a choice parameter as its caption and the current choice, and sets it from
    a menu of the parameter's own choices; a choice made is one undo step named after the
    parameter. Only a choice parameter gets a menu. Message thread; the parameter tree must outlive
    the chip. */
class ChoiceChip : public Chip
{
public:
    ChoiceChip (juce::AudioProcessorValueTreeState& state, const juce::String& label, const juce::String& tooltip);

    /** Recomputes the text from the parameter's current value; repaints only when it changed. */
    void refresh();

    /** Opens the menu of choices at the chip (what a click does). */
    void showMenu();

    const juce::String label;
    juce::String paramId; // the owner sets it, then calls refresh

private:
    void choose (int choiceIndex);

    juce::AudioProcessorValueTreeState& state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceChip)
};
} // namespace tier
