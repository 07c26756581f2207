#include "editor/EditorController.h"

#include "processor/TierProcessor.h"

namespace tier
{
EditorController::EditorController (TierProcessor& p)
    : processor (p)
{
}

ModelStore& EditorController::store() const noexcept
{
    return processor.store;
}

juce::AudioProcessorValueTreeState& EditorController::parameters() const noexcept
{
    return processor.parameters;
}

const Engine& EditorController::telemetry() const noexcept
{
    return processor.engine;
}

bool EditorController::isInstrument() const noexcept
{
    return processor.instrument;
}

juce::String EditorController::productName() const
{
    return processor.getName();
}

void EditorController::service() const
{
    processor.serviceNonRealtime();
}
} // namespace tier
