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
    // Runs before the attachment hears the click and writes the parameter.
    if (bound == nullptr)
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
