#include "model/ModelStore.h"

#include "model/ModelAction.h"
#include "model/ProgramTree.h"

#include <algorithm>

namespace tier
{
ModelStore::ModelStore (bool instrumentBuild)
    : instrument (instrumentBuild)
{
}

void ModelStore::attachParameters (juce::AudioProcessorValueTreeState* tree)
{
    parameterSteps.reset();
    parameters = tree;
    if (parameters != nullptr)
        parameterSteps = std::make_unique<ParameterSteps> (*parameters, undo);
}

ModelStore::~ModelStore()
{
    // Undo steps refer back to this store.
    undo.clearUndoHistory();
}

//==================================================================================================
TierSlot ModelStore::getTier (int index) const
{
    const auto slot = (size_t) std::clamp (index, 0, slotCount - 1);
    std::lock_guard<std::mutex> lock (mutex);
    return model.tiers[slot];
}

Model ModelStore::copyModel() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return model;
}

juce::ValueTree ModelStore::writeProgram (bool includeAudio) const
{
    const double rate = frameRate();
    std::lock_guard<std::mutex> lock (mutex);
    return writeProgramTree (model, rate, includeAudio);
}

void ModelStore::notify (ModelChange what)
{
    if (changeListener != nullptr)
        changeListener->modelChanged (what);
    ++changeCounter;
}

void ModelStore::readProgram (const juce::ValueTree& program, bool keepGuide, bool fromHistory)
{
    // The new model is read into local storage: nothing is locked while samples are fetched.
    jassert (samples != nullptr);
    if (samples == nullptr)
        return;
    ProgramReading how;
    how.rate = frameRate();
    how.instrument = instrument;
    how.skipGuide = keepGuide;
    how.regionsAsWritten = fromHistory;
    auto fresh = readProgramTree (program, how, *samples);

    // Loads still running are voided first, so none lands on the restored model; a kept guide
    // keeps its own load too.
    for (int i = 0; i < slotCount; ++i)
        if (!(keepGuide && i == guideSlot))
            voidLoads (i);

    {
        std::lock_guard<std::mutex> lock (mutex);
        auto& guide = fresh.tiers[(size_t) guideSlot];
        if (keepGuide)
            guide = model.tiers[(size_t) guideSlot];
        for (auto& t : fresh.tiers)
            t.loading = false;
        if (keepGuide)
            guide.loading = model.tiers[(size_t) guideSlot].loading;
        for (int i = 0; i < slotCount; ++i)
            if (!(keepGuide && i == guideSlot))
                loadingNames[(size_t) i] = {};
        // Swapped, so the replaced slots (and their samples) are released after the lock.
        std::swap (model.tiers, fresh.tiers);
        model.pattern = fresh.pattern;
        model.fillProgram = fresh.fillProgram;
        model.recipe = fresh.recipe;
        if (!keepGuide)
            std::swap (model.guideClip, fresh.guideClip);
    }

    notify (ModelChange::slots);
    notify (keepGuide ? ModelChange::display : ModelChange::guideClip);
}

//==================================================================================================
std::int32_t ModelStore::beginLoad (int index, const juce::String& fileName)
{
    const auto slot = (size_t) index;
    const std::int32_t generation = voidLoads (index);
    std::lock_guard<std::mutex> lock (mutex);
    auto& t = model.tiers[slot];
    auto& names = loadingNames[slot];
    t.loading = true;
    if (t.sample == nullptr)
    {
        // A second drop while the first still shows its name keeps the name from before both.
        if (names.shown.isEmpty() || names.shown != t.name)
            names.before = t.name;
        t.name = fileName;
        names.shown = fileName;
    }
    return generation;
}

void ModelStore::restoreNameBeforeLoadLocked (size_t slot)
{
    auto& t = model.tiers[slot];
    auto& names = loadingNames[slot];
    if (t.loading && t.sample == nullptr && names.shown.isNotEmpty() && t.name == names.shown)
        t.name = names.before;
    names = {};
}

void ModelStore::restoreNameBeforeLoad (int index)
{
    std::lock_guard<std::mutex> lock (mutex);
    restoreNameBeforeLoadLocked ((size_t) index);
}

void ModelStore::abandonLoads (int index)
{
    voidLoads (index);
    std::lock_guard<std::mutex> lock (mutex);
    restoreNameBeforeLoadLocked ((size_t) index);
    model.tiers[(size_t) index].loading = false;
}

//==================================================================================================
// Every undoable model change runs on the message thread between beginEdit and endEdit; the
// outermost pair compares "PROGRAM" trees (without audio) taken before and after and records one
// ModelAction when they differ.

void ModelStore::beginEdit()
{
    if (editDepth++ > 0)
        return;

    editBefore = writeProgram (false);
    identityBefore = getPresetIdentity();

    std::vector<SamplePtr> kept;
    kept.reserve ((size_t) slotCount);
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (const auto& t : model.tiers)
            if (t.sample != nullptr)
                kept.push_back (t.sample);
    }
    // The samples pinned by the previous edit are released here, outside the lock.
    pinnedSamples.swap (kept);
}

void ModelStore::endEdit (const juce::String& undoName, bool sameTransaction)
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
        if (parameterSteps != nullptr)
            parameterSteps->operationEnded();
        return;
    }

    std::vector<SamplePtr> kept (pinnedSamples);
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (const auto& t : model.tiers)
            if (t.sample != nullptr)
                kept.push_back (t.sample);
    }

    // Parameter changes the parameter tree has not yet recorded are written now: an unrelated
    // earlier change lands in the transaction it belongs to (before a new one is begun), and the
    // changes of an operation that began its own transaction land in that one.
    flushParameterChanges();
    if (!sameTransaction)
        undo.beginNewTransaction (undoName);

    undo.perform (
        new ModelAction (*this, editBefore, std::move (after), std::move (kept), identityBefore, getPresetIdentity()));
    if (parameterSteps != nullptr)
        parameterSteps->operationEnded();
}

void ModelStore::editTier (int index, const std::function<void (TierSlot&)>& fn, bool undoable)
{
    if (index < 0 || index >= slotCount)
        return;

    if (undoable)
        beginEdit();

    if (fn)
    {
        std::lock_guard<std::mutex> lock (mutex);
        fn (model.tiers[(size_t) index]);
    }

    notify (ModelChange::slots);

    if (undoable)
        endEdit ("Edit tier", false);
}

void ModelStore::editPattern (const PatternEdit& fn, bool undoable)
{
    if (undoable)
        beginEdit();

    {
        std::lock_guard<std::mutex> lock (mutex);
        if (fn)
            fn (model.pattern, model.tiers, model.fillProgram);
        model.pattern.length = std::clamp (model.pattern.length, 1, maxSteps);
    }

    notify (ModelChange::slots);

    if (undoable)
        endEdit ("Edit pattern", false);
}

void ModelStore::beginUndoTransaction (const juce::String& name)
{
    flushParameterChanges();
    if (parameterSteps != nullptr)
        parameterSteps->operationBegan();
    undo.beginNewTransaction (name);
}

void ModelStore::flushParameterChanges()
{
    // copyState writes every parameter value that changed since the tree's last update into the
    // tree, through the undo manager, before it copies; the copy itself is not needed.
    if (parameters != nullptr)
        parameters->copyState();
}

void ModelStore::clearUndoHistory()
{
    // The parameter tree picks up parameter changes on its own timer, recording each as an undo
    // step when it does. Flushing first means changes made before this call can never surface
    // as undo steps after it.
    flushParameterChanges();
    undo.clearUndoHistory();
    historyMoved();
}

void ModelStore::historyMoved() noexcept
{
    if (parameterSteps != nullptr)
        parameterSteps->historyMoved();
}

//==================================================================================================
void ModelStore::setStatus (const juce::String& text)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        statusText = text;
    }
    notify (ModelChange::display);
}

juce::String ModelStore::getStatus() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return statusText;
}

void ModelStore::setPresetName (const juce::String& name)
{
    std::lock_guard<std::mutex> lock (mutex);
    presetName = name;
}

juce::String ModelStore::getPresetName() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return presetName;
}

PresetIdentity ModelStore::getPresetIdentity() const
{
    return { getPresetName(), userPreset.load(), factoryIndex.load() };
}

void ModelStore::restorePresetIdentity (const PresetIdentity& identity)
{
    setPresetName (identity.name);
    userPreset.store (identity.user);
    factoryIndex.store (identity.factory);
    notify (ModelChange::program);
}

//==================================================================================================
SamplePtr ModelStore::findCachedSample (const juce::String& identity, double rate) const
{
    if (identity.isEmpty())
        return {};
    std::lock_guard<std::mutex> lock (mutex);
    return sampleCache.find (identity, rate);
}

void ModelStore::cacheSample (const SamplePtr& sample)
{
    if (sample == nullptr || sample->hash.isEmpty())
        return;
    std::lock_guard<std::mutex> lock (mutex);
    sampleCache.insert (sample);
}

//==================================================================================================
void ModelStore::takeQueuedHits (HitFifo& hits, LearnFifo& captures)
{
    std::lock_guard<std::mutex> lock (mutex);
    TrackHit hit;
    while (hits.pop (hit))
    {
        hitHistory.push_back (hit);
        if (hitHistory.size() > maxRecentHits)
            hitHistory.pop_front();
    }
    LearnCapture capture;
    while (captures.pop (capture))
        learnCaptures.push_back (capture);
}

std::vector<TrackHit> ModelStore::recentHits() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return { hitHistory.begin(), hitHistory.end() };
}

std::vector<LearnCapture> ModelStore::learnTake() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return learnCaptures;
}

void ModelStore::clearLearnCaptures()
{
    std::lock_guard<std::mutex> lock (mutex);
    learnCaptures.clear();
}
} // namespace tier
