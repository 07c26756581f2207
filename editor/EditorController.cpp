/*
 * Passes what the editor reads and commands on to the processor, its store and its engine, mostly
 * as a single call each, so the processor keeps the model and its rules. The code's own logic is
 * in two places. Saving a preset turns the path chosen in a dialog into a legal file in an
 * existing folder before the processor writes it, and changing a fill segment wraps the new value
 * in a pattern edit that goes through the same processor call as other pattern edits.
 */
#include "editor/EditorController.h"

#include "processor/AudioCallback.h"
#include "processor/StatusTexts.h"
#include "processor/TierProcessor.h"

#include <algorithm>

namespace tier
{
// Keeps a reference to the processor, so the controller must not outlive it. The reference is also
// why const methods here can still change the model.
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

juce::File EditorController::presetFileFor (const juce::File& chosen)
{
    // A separator typed into the name sends the dialog into folders that do not exist: the whole
    // typed name is one preset name, saved in the folder that does.
    auto folder = chosen.getParentDirectory();
    auto name = chosen.getFileName();
    // Climbs to the nearest existing folder and stops at a root, which is its own parent. With
    // only /music existing, /music/AC/DC starts as name "DC" in /music/AC and ends as "AC-DC" in
    // /music. The name must take the folder's name before the folder moves up.
    while (!folder.isDirectory() && folder.getParentDirectory() != folder)
    {
        name = folder.getFileName() + "-" + name;
        folder = folder.getParentDirectory();
    }

    // What follows the last dot counts as an extension when it is short and plain, with a letter:
    // "txt", "wav", "mp3"; not the "5" of a version or a tempo, nor words after a number.
    const auto dot = name.lastIndexOfChar ('.');
    const auto tail = dot >= 0 ? name.substring (dot + 1) : juce::String();
    const juce::String letters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // "Kick.wav" and "Kick.tier" both lose their ending, so saving over a preset doesn't double
    // it. "Groove 1.5" stays whole because its tail has no letter, and "Mr. Bass" because its tail
    // contains a space.
    const bool extension = tail.isNotEmpty() && tail.length() <= 5 && tail.containsOnly (letters + "0123456789")
        && tail.containsAnyOf (letters);
    const auto legal = legalFileName (extension ? name.substring (0, dot) : name);
    // An empty file means no usable name was left, as with "..."; savePresetAs tests for exactly
    // this value.
    return legal.isEmpty() ? juce::File() : folder.getChildFile (legal + ".tier");
}

juce::String EditorController::legalFileName (const juce::String& presetName)
{
    // Characters that one of the file systems a preset may travel to refuses, plus control
    // characters; a separator in particular would turn the name into a path.
    juce::String name;
    // One dash per refused character keeps the length: "AC/DC: live?" becomes "AC-DC- live-".
    for (auto c : presetName)
        name += (c < 32 || juce::String ("/\\:*?\"<>|").containsChar (c)) ? (juce::juce_wchar) '-' : c;
    // Leading and trailing spaces and trailing dots do not survive on every system, and "." or ".."
    // name folders.
    name = name.trim();
    // Trimming inside the loop exposes dots hidden behind spaces: "Mix . ." becomes "Mix ." and
    // then "Mix".
    while (name.endsWithChar ('.'))
        name = name.dropLastCharacters (1).trimEnd();
    // File systems count a name's bytes (255 on most), not its characters.
    name = name.substring (0, 120);
    // 120 plain ASCII characters pass untouched, but 120 three-byte characters make 360 bytes and
    // are cut to 66, or 198 bytes. The 200 limit leaves room for the five bytes of ".tier".
    while (name.getNumBytesAsUTF8() > 200)
        name = name.dropLastCharacters (1);
    return name;
}

void EditorController::savePresetAs (const juce::File& chosen) const
{
    const auto file = presetFileFor (chosen);
    if (file == juce::File())
        processor.setStatus ("Preset write failed.");
    else
        processor.savePresetToFile (file);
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

void EditorController::service() const
{
    processor.serviceNonRealtime();
}

// --- Tier rows and file drops ---------------------------------------------------------------------
void EditorController::beginEdit() const
{
    processor.beginEdit();
}

void EditorController::endEdit (const juce::String& undoName) const
{
    // Differs from endEditInStep only in the flag, which is true there.
    processor.endEdit (undoName, false);
}

void EditorController::beginStep (const juce::String& undoName) const
{
    processor.beginUndoTransaction (undoName);
}

void EditorController::endEditInStep (const juce::String& undoName) const
{
    processor.endEdit (undoName, true);
}

// --- Pattern and page commands -------------------------------------------------------------------
void EditorController::editPattern (const ModelStore::PatternEdit& fn, bool undoable) const
{
    processor.editPattern (fn, undoable);
}

void EditorController::editTier (int index, const std::function<void (TierSlot&)>& fn, bool undoable) const
{
    processor.editTier (index, fn, undoable);
}

void EditorController::setStatus (const juce::String& text) const
{
    processor.setStatus (text);
}

juce::String EditorController::describeSource (const TierSlot& tier)
{
    // The qualifier is essential: an unqualified call would find this member first and recurse
    // without end. The parameter named tier doesn't interfere, since only namespaces and types are
    // considered before "::".
    return tier::describeSource (tier);
}

void EditorController::loadFile (int index, const juce::File& file) const
{
    processor.loadFile (index, file);
}

void EditorController::loadBuiltin (int index, int sound) const
{
    processor.loadBuiltin (index, sound);
}

void EditorController::setSelf (int index) const
{
    processor.setSelf (index);
}

void EditorController::clearSlot (int index) const
{
    processor.clearSlot (index);
}

bool EditorController::loadGuideFile (const juce::File& file) const
{
    return processor.loadGuideFile (file);
}

bool EditorController::loadPresetFile (const juce::File& file) const
{
    return processor.loadPresetFromFile (file);
}

void EditorController::applyRhythm (int tierIndex, int row) const
{
    processor.applyRhythm (tierIndex, row);
}

void EditorController::armLearn (int tierIndex) const
{
    processor.armLearn (tierIndex);
}

void EditorController::clearGuide() const
{
    processor.clearGuide();
}

void EditorController::saveAsDefault() const
{
    processor.saveAsDefault();
}

void EditorController::resetToFactoryDefault() const
{
    processor.resetToFactoryDefault();
}

// --- Detail panel ------------------------------------------------------------------------------------
TierSlot EditorController::getTier (int index) const
{
    // The caller gets its own copy, so changing it leaves the model alone; changes go through
    // editTier.
    return processor.getTier (index);
}

void EditorController::reslice (int index) const
{
    processor.reslice (index);
}

juce::String EditorController::describeSource (int index) const
{
    return tier::describeSource (processor.getTier (index));
}

// --- Track stage -------------------------------------------------------------------------------
BlockParams EditorController::blockParams() const
{
    return readBlockParams (processor.cachedParams, processor.instrument);
}

void EditorController::setFillSegment (int index, const FillSegment& segment) const
{
    // Clamped while still signed, since a negative index would become huge as a size_t. Index -1
    // therefore writes segment 0, and one past the end writes the last segment.
    const auto slot = (std::size_t) std::clamp (index, 0, maxFillSegments - 1);
    // The edit captures copies of the slot and segment, so it doesn't depend on the caller's
    // objects. Pattern and tiers are left unchanged, and the edit is passed as undoable.
    processor.editPattern ([slot, segment] (Pattern&, std::array<TierSlot, slotCount>&, FillProgram& fill)
                           { fill.segments[slot] = segment; },
                           true);
}
} // namespace tier
