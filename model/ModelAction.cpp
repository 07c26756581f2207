#include "model/ModelAction.h"

#include "model/ModelStore.h"

namespace tier
{
namespace
{
/** Slot 4's "TIER" element (the fifth) and the "CLIP" element of a "PROGRAM" tree. */
juce::ValueTree guideTier (const juce::ValueTree& program)
{
    int tierIndex = 0;
    for (const auto& child : program)
        if (child.hasType ("TIER") && tierIndex++ == guideSlot)
            return child;
    return {};
}

bool equivalentOrBothMissing (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (! a.isValid() || ! b.isValid())
        return a.isValid() == b.isValid();
    return a.isEquivalentTo (b);
}
} // namespace

ModelAction::ModelAction (ModelStore& s, juce::ValueTree beforeTree, juce::ValueTree afterTree,
                          std::vector<SamplePtr> keptSamples, PresetIdentity before_, PresetIdentity after_)
    : store (s)
    , before (std::move (beforeTree))
    , after (std::move (afterTree))
    , samples (std::move (keptSamples))
    , identityBefore (std::move (before_))
    , identityAfter (std::move (after_))
    , changesGuide (guideDiffers (before, after))
{
}

bool ModelAction::guideDiffers (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return ! equivalentOrBothMissing (guideTier (a), guideTier (b))
           || ! equivalentOrBothMissing (a.getChildWithName ("CLIP"), b.getChildWithName ("CLIP"));
}

bool ModelAction::perform()
{
    if (skipFirstPerform)
    {
        skipFirstPerform = false;
        return true;
    }
    restore (after, before, identityAfter);
    return true;
}

bool ModelAction::undo()
{
    restore (before, after, identityBefore);
    return true;
}

void ModelAction::restore (const juce::ValueTree& target, const juce::ValueTree& expectedNow,
                           const PresetIdentity& identity)
{
    bool keepGuide = ! changesGuide;
    if (changesGuide)
    {
        // The guide goes back only when it is still what this step left; a guide loaded or
        // removed since (outside the history) is the user's later choice and stays.
        const auto now = store.writeProgram (false);
        keepGuide = guideDiffers (now, expectedNow);
    }
    store.readProgram (target, keepGuide, true);
    if (identityBefore != identityAfter)
        store.restorePresetIdentity (identity);
    store.historyMoved();
}
} // namespace tier
