#pragma once

#include "analysis/SampleData.h"
#include "model/ModelStore.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace tier
{
/** The one undoable action of the model: the "PROGRAM" trees (without audio) taken before and
    after an edit, and strong references to every sample either state names, so that undo and
    redo find them again in the sample cache without decoding anything.

    Made by ModelStore::endEdit on the message thread and owned by the store's undo manager from
    then on; perform and undo run on the message thread, inside UndoManager::undo
    and redo. The first perform (the one the undo manager makes when the action is recorded) does
    nothing: the model already is in the "after" state.

    The guide (slot 4 and the guide clip) changes outside the undo history too: loading or
    removing a MIDI guide clip records no step. An undo or redo therefore restores the guide only
    when this step itself changed it and the guide is still what the step left; otherwise the
    user's later guide is kept as it is. */
class ModelAction : public juce::UndoableAction
{
public:
    /** The preset identities before and after the edit go back with its trees when they differ
        (a preset applied, a factory reset), so that the name, the star and the host's program
        describe what is heard after an undo or a redo. */
    ModelAction (ModelStore& store, juce::ValueTree before, juce::ValueTree after, std::vector<SamplePtr> samples,
                 PresetIdentity identityBefore, PresetIdentity identityAfter);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 64; }

    const juce::ValueTree& getBefore() const noexcept { return before; }
    const juce::ValueTree& getAfter() const noexcept { return after; }

    /** True when the "before" and "after" trees differ in slot 4 or in the guide clip. */
    static bool guideDiffers (const juce::ValueTree& a, const juce::ValueTree& b);

private:
    void restore (const juce::ValueTree& target, const juce::ValueTree& expectedNow, const PresetIdentity& identity);

    ModelStore& store;
    juce::ValueTree before;
    juce::ValueTree after;
    std::vector<SamplePtr> samples;
    PresetIdentity identityBefore, identityAfter;
    bool skipFirstPerform = true;
    bool changesGuide = false;
};
} // namespace tier
