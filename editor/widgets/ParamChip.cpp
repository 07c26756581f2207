#include "editor/widgets/ParamChip.h"

#include "editor/widgets/ParameterUndo.h"

namespace tier
{
ParamChip::ParamChip (const juce::String& chipText, const juce::String& tooltip)
    : Chip (chipText, true)
{
    setClickingTogglesState (true);
    setTooltip (tooltip);
}

void ParamChip::attach (juce::AudioProcessorValueTreeState& newState, const juce::String& parameterId)
{
    attachment.reset();
    state = &newState;
    bound = newState.getParameter (parameterId);
    if (bound != nullptr)
        attachment = std::make_unique<juce::ButtonParameterAttachment> (*bound, *this, nullptr);
}

void ParamChip::clicked (const juce::ModifierKeys&)
{
    // Runs before the attachment hears the click and writes the parameter. The attachment also
    // reports a change made elsewhere (a preset, the host) as a click, with the parameter already
    // holding the new state: that one is no gesture of the user's and must not open an undo step,
    // which would split the change it belongs to.
    if (bound == nullptr || getToggleState() == (bound->getValue() >= 0.5f))
        return;
    parameterUndo::begin (*state, *bound);
    stepOpen = true;
}

void ParamChip::buttonStateChanged()
{
    // The toggle's state message follows the click, after the attachment has written the value.
    if (!stepOpen)
        return;
    stepOpen = false;
    parameterUndo::close (*state);
}
} // namespace tier
