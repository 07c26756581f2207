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

// --- Preset browser ---------------------------------------------------------------------------------
std::vector<int> EditorController::programList() const
{
    return processor.programList();
}

bool EditorController::isUserPreset() const noexcept
{
    return processor.store.isUserPreset();
}

void EditorController::loadFactoryPreset (int index) const
{
    processor.loadFactoryPreset (index);
}

void EditorController::loadPresetFile (const juce::File& file) const
{
    processor.loadPresetFromFile (file);
}

void EditorController::setStatus (const juce::String& text) const
{
    processor.setStatus (text);
}

void EditorController::service() const
{
    processor.serviceNonRealtime();
}
} // namespace tier
