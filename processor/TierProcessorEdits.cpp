#include "processor/ModelAction.h"
#include "processor/TierProcessor.h"

#include <algorithm>

// Edits and undo. Every undoable model change runs on the message thread between beginEdit and
// endEdit; the outermost pair compares "PROGRAM" trees (without audio) taken before and after and
// records one ModelAction when they differ.

void TierProcessor::beginEdit()
{
    if (editDepth++ > 0)
        return;

    editBefore = writeProgram (false);

    std::vector<tier::SamplePtr> kept;
    kept.reserve ((size_t) tier::slotCount);
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        for (const auto& t : tiers)
            if (t.sample != nullptr)
                kept.push_back (t.sample);
    }
    // The samples pinned by the previous edit are released here, outside the lock.
    pinnedSamples.swap (kept);
}

void TierProcessor::endEdit (const juce::String& undoName, bool sameTransaction)
{
    if (editDepth <= 0)
        return;
    if (--editDepth != 0)
        return;

    auto after = writeProgram (false);
    if (after == editBefore || (after.isValid() && editBefore.isValid() && after.isEquivalentTo (editBefore)))
    {
        // No model step, but parameters the operation changed still belong to the transaction
        // its caller began.
        if (sameTransaction)
            flushParameterChanges();
        return;
    }

    std::vector<tier::SamplePtr> samples (pinnedSamples);
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        for (const auto& t : tiers)
            if (t.sample != nullptr)
                samples.push_back (t.sample);
    }

    // Parameter changes the parameter tree has not yet recorded are written now: an unrelated
    // earlier change lands in the transaction it belongs to (before a new one is begun), and the
    // changes of an operation that began its own transaction land in that one.
    flushParameterChanges();
    if (! sameTransaction)
        undoManager.beginNewTransaction (undoName);

    undoManager.perform (new ModelAction (*this, editBefore, std::move (after), std::move (samples)));
}

void TierProcessor::beginUndoTransaction (const juce::String& name)
{
    flushParameterChanges();
    undoManager.beginNewTransaction (name);
}

void TierProcessor::flushParameterChanges()
{
    // copyState writes every parameter value that changed since the tree's last update into the
    // tree, through the undo manager, before it copies; the copy itself is not needed.
    parameters.copyState();
}

void TierProcessor::editTier (int index, const std::function<void (Tier&)>& fn, bool undoable)
{
    if (index < 0 || index >= tier::slotCount)
        return;

    if (undoable)
        beginEdit();

    if (fn)
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        fn (tiers[(size_t) index]);
    }

    publishRenderSnapshot();

    if (undoable)
        endEdit ("Edit tier", false);
}

void TierProcessor::editPattern (const PatternEdit& fn, bool undoable)
{
    if (undoable)
        beginEdit();

    {
        std::lock_guard<std::mutex> lock (modelMutex);
        if (fn)
            fn (pattern, tiers, fillProgram);
        pattern.length = std::clamp (pattern.length, 1, tier::maxSteps);
    }

    publishRenderSnapshot();

    if (undoable)
        endEdit ("Edit pattern", false);
}
