#include "model/ParameterSteps.h"

namespace tier
{
ParameterSteps::ParameterSteps (juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo)
    : parameters (tree)
    , undoManager (undo)
{
    const auto& all = parameters.processor.getParameters();
    numParameters = all.size();
    gestureBegan = std::make_unique<std::atomic<bool>[]> ((size_t) numParameters);
    gestureContinues = std::make_unique<std::atomic<bool>[]> ((size_t) numParameters);
    gestureCount = std::make_unique<std::atomic<int>[]> ((size_t) numParameters);
    for (auto* parameter : all)
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            indexOfId[withId->paramID] = parameter->getParameterIndex();
        parameter->addListener (this);
    }
    // The tree's own state object: a restored state is assigned into it, so the listener stays.
    parameters.state.addListener (this);
}

ParameterSteps::~ParameterSteps()
{
    parameters.state.removeListener (this);
    for (auto* parameter : parameters.processor.getParameters())
        parameter->removeListener (this);
}

void ParameterSteps::operationEnded() noexcept
{
    insideOperation = false;
    openStep = -1;
    // Gestures the operation made itself are over with it.
    for (int i = 0; i < numParameters; ++i)
    {
        gestureBegan[(size_t) i].store (false);
        gestureContinues[(size_t) i].store (false);
    }
}

void ParameterSteps::continueNextGesture (const juce::AudioProcessorParameter& parameter) noexcept
{
    const int index = parameter.getParameterIndex();
    if (index >= 0 && index < numParameters)
        gestureContinues[(size_t) index].store (true);
}

void ParameterSteps::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (!gestureIsStarting || parameterIndex < 0 || parameterIndex >= numParameters)
        return;
    // A gesture announced as a continuation leaves the open step as it is; the parameter's next
    // change still opens a new one when its step is not the open one any more.
    if (!gestureContinues[(size_t) parameterIndex].exchange (false))
    {
        gestureBegan[(size_t) parameterIndex].store (true);
        ++gestureCount[(size_t) parameterIndex];
    }
}

int ParameterSteps::gesturesBegun (const juce::AudioProcessorParameter& parameter) const noexcept
{
    const int index = parameter.getParameterIndex();
    return index >= 0 && index < numParameters ? gestureCount[(size_t) index].load() : -1;
}

void ParameterSteps::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != juce::Identifier ("value") || tree.getParent() != parameters.state)
        return;

    // A value written back by undo or redo is the history itself, not a new change.
    if (undoManager.isPerformingUndoRedo())
    {
        openStep = -1;
        return;
    }

    const auto found = indexOfId.find (tree["id"].toString());
    if (found == indexOfId.end())
        return;
    const int index = found->second;
    const bool newGesture = gestureBegan[(size_t) index].exchange (false);
    if (insideOperation)
        return;

    if (newGesture || index != openStep)
    {
        undoManager.beginNewTransaction (parameters.processor.getParameters()[index]->getName (64));
        openStep = index;
    }
}
} // namespace tier
