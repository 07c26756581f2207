#include "editor/widgets/ParameterUndo.h"

#include "model/ParameterSteps.h"

namespace tier::parameterUndo
{
namespace
{
/** copyState writes every parameter value the tree has not stored yet into the tree, through
    its undo manager, before it copies; the copy itself is not needed. */
void recordWaitingChanges (juce::AudioProcessorValueTreeState& state)
{
    state.copyState();
}
} // namespace

juce::String stepName (const juce::RangedAudioParameter& parameter)
{
    return parameter.getName (64);
}

void begin (juce::AudioProcessorValueTreeState& state, const juce::RangedAudioParameter& parameter)
{
    if (state.undoManager == nullptr)
        return;
    recordWaitingChanges (state);
    state.undoManager->beginNewTransaction (stepName (parameter));
}

void close (juce::AudioProcessorValueTreeState& state)
{
    if (state.undoManager != nullptr)
        recordWaitingChanges (state);
}

void continueStep (juce::AudioProcessorValueTreeState& state, const juce::RangedAudioParameter& parameter)
{
    if (auto* owner = dynamic_cast<ParameterStepsOwner*> (&state.processor))
        if (auto* steps = owner->parameterSteps())
            steps->continueNextGesture (parameter);
}

int gesturesBegun (juce::AudioProcessorValueTreeState& state, const juce::RangedAudioParameter& parameter)
{
    if (auto* owner = dynamic_cast<ParameterStepsOwner*> (&state.processor))
        if (auto* steps = owner->parameterSteps())
            return steps->gesturesBegun (parameter);
    return -1;
}
} // namespace tier::parameterUndo
