#include "editor/EditorController.h"

#include "processor/AudioCallback.h"
#include "processor/TierProcessor.h"

#include <algorithm>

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

float EditorController::getParameterValue (const juce::String& id) const
{
    return processor.getParameterValue (id);
}

void EditorController::setParameterValue (const juce::String& id, float value) const
{
    processor.setParameterValue (id, value);
}

juce::UndoManager& EditorController::undoManager() const noexcept
{
    return processor.store.undoManager();
}

int EditorController::latencySamples() const
{
    return processor.getLatencySamples();
}

bool EditorController::isInstrument() const noexcept
{
    return processor.instrument;
}

juce::String EditorController::productName() const
{
    return processor.getName();
}

juce::File EditorController::presetsFolder()
{
    return TierProcessor::presetsFolder();
}

juce::String EditorController::presetName() const
{
    return processor.store.getPresetName();
}

void EditorController::savePresetAs (const juce::File& chosen) const
{
    processor.savePresetToFile (chosen.withFileExtension ("tier"));
}

void EditorController::toggleAB() const
{
    processor.toggleAB();
}

void EditorController::copyAB() const
{
    processor.copyAB();
}

bool EditorController::abActiveB() const noexcept
{
    return processor.abActiveB();
}

void EditorController::service() const
{
    processor.serviceNonRealtime();
}
// --- Track stage -------------------------------------------------------------------------------
BlockParams EditorController::blockParams() const
{
    return readBlockParams (processor.cachedParams, processor.instrument);
}

void EditorController::setFillSegment (int index, const FillSegment& segment) const
{
    const auto slot = (std::size_t) std::clamp (index, 0, maxFillSegments - 1);
    processor.editPattern ([slot, segment] (Pattern&, std::array<TierSlot, slotCount>&, FillProgram& fill)
                           { fill.segments[slot] = segment; },
                           true);
}
} // namespace tier
