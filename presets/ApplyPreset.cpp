#include "presets/ApplyPreset.h"

#include "presets/FactoryLibrary.h"
#include "model/Parameters.h"
#include "model/SlicePoints.h"

#include <algorithm>

namespace tier
{
namespace
{
/** Parameters that keep the user's values across preset loads. */
bool keepsUserValue (const juce::String& id)
{
    static const juce::StringArray kept { "sense", "keyRoot", "scale", "output", "guide", "guideHear", "guideLevel" };
    return kept.contains (id);
}

/** Puts a preset's lane into tier slot t. sound: the lane's built-in sound, made beforehand
    (null when the lane has none or the slot keeps a sample the user dropped). */
void applyLane (const PresetLane& lane, const SamplePtr& sound, bool instrument, TierSlot& t)
{
    t.steps = lane.steps;
    switch (lane.sourceKind)
    {
    case 1:
        if (t.kind == 2)
        {
            t.kind = 0;
            t.name = {};
        }
        if (sound != nullptr)
        {
            t.kind = 1;
            t.sample = sound;
            t.builtin = lane.builtin;
            t.name = sound->name;
            t.path = {};
            t.start = 0;
            t.end = sound->numFrames;
            t.bars = 0.0;
            t.root = -1;
            t.sliceSense = defaultSliceSense;
            t.slices.clear();
            t.sliceMode = sound->onsets.size() > 2 ? 0 : (sound->oneShot ? 6 : 2);
        }
        break;

    case 2:
        if (!instrument)
        {
            TierSlot fresh;
            fresh.steps = lane.steps;
            fresh.kind = 2;
            fresh.name = "TRACK";
            t = std::move (fresh);
        }
        break;

    default:
        // A dropped sample, or an empty tier, keeps its source.
        if (t.kind == 2 || (t.kind == 1 && t.builtin >= 0))
        {
            TierSlot fresh;
            fresh.steps = lane.steps;
            t = std::move (fresh);
        }
        break;
    }
}
} // namespace

std::vector<int> programList (bool instrument)
{
    const auto& presets = factoryPresets();
    std::vector<int> list;
    list.reserve (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        if (!instrument || !presets[i].needsTrack)
            list.push_back ((int) i);
    return list;
}

void applyFactoryPreset (PresetHost& host, int index)
{
    auto& store = host.modelStore();
    auto& parameters = host.parameterTree();
    const auto& presets = factoryPresets();
    const int clamped = std::clamp (index, 0, (int) presets.size() - 1);
    const Preset& preset = presets[(size_t) clamped];

    // The preset is the latest choice: a file still loading into a tier must not land on it
    // later, replacing the preset's source and rewriting its parameters from the file. Done
    // before the edit opens, so undo goes back to the tier as it was before the file's name
    // showed on it. The guide is not the preset's, and its load goes on.
    for (int k = 0; k < numUserTiers; ++k)
        store.abandonLoads (k);

    // Parameters and model undo together, as one step.
    store.beginUndoTransaction ("Preset");

    // Every parameter back to its default, except those that describe the user's setting rather
    // than the preset, each as one gesture.
    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || keepsUserValue (ranged->getParameterID()))
            continue;
        const float normalised = ranged->getDefaultValue();
        ranged->beginChangeGesture();
        ranged->setValue (normalised);
        ranged->sendValueChangedMessageToListeners (normalised);
        ranged->endChangeGesture();
    }

    for (const auto& setting : preset.settings)
        setParameterGesture (parameters, setting.paramId, setting.value);

    store.beginEdit();

    for (int k = 0; k < numUserTiers; ++k)
    {
        const auto& lane = preset.lanes[(size_t) k];
        const auto current = store.getTier (k);
        const bool holdsUserSample = current.kind == 1 && current.sample != nullptr && current.builtin < 0;

        // Made without the lock: a built-in sound may need synthesis and analysis.
        SamplePtr sound;
        if (lane.sourceKind == 1 && lane.builtin >= 0 && !holdsUserSample)
            sound = host.makeBuiltinSource (lane.builtin);

        store.modify ([&] (Model& m) { applyLane (lane, sound, store.isInstrument(), m.tiers[(size_t) k]); });
    }

    // A sample tier without slices gets them now, computed outside the lock.
    for (int k = 0; k < numUserTiers; ++k)
    {
        const auto copy = store.getTier (k);
        if (copy.kind != 1 || copy.sample == nullptr || !copy.slices.empty())
            continue;
        auto slices = computeSlicePoints (copy, host.sliceTempo());
        store.modify ([&] (Model& m) { m.tiers[(size_t) k].slices = std::move (slices); });
    }

    store.modify (
        [&] (Model& m)
        {
            m.pattern = preset.pattern;
            m.fillProgram = preset.fill;
            m.recipe = preset.recipe;
        });
    store.setPresetName (preset.name);
    store.setFactoryIndex (clamped);
    store.setUserPreset (false);
    store.notify (ModelChange::slots);

    store.endEdit ("Preset", true);
    store.setStatus (preset.description);

    host.programChanged();
}
} // namespace tier
