#include "presets/FactoryLibrary.h"
#include "presets/UserFolders.h"
#include "processor/SlicePoints.h"
#include "processor/TierProcessor.h"

#include <algorithm>

namespace
{
/** Parameters that keep the user's values across preset loads. */
bool keepsUserValue (const juce::String& id)
{
    static const juce::StringArray kept { "sense", "keyRoot", "scale", "output", "guide", "guideHear", "guideLevel" };
    return kept.contains (id);
}
} // namespace

juce::File TierProcessor::defaultPresetFile()
{
    return tier::userTierFolder().getChildFile ("default.tier");
}

void TierProcessor::loadFactoryPreset (int index)
{
    const auto& presets = tier::factoryPresets();
    const int clamped = std::clamp (index, 0, (int) presets.size() - 1);
    const tier::Preset& preset = presets[(size_t) clamped];

    // Parameters and model undo together, as one step.
    beginUndoTransaction ("Preset");

    // Every parameter back to its default, except those that describe the user's setting rather
    // than the preset, each as one gesture.
    for (auto* parameter : getParameters())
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
        setParameterValue (setting.paramId, setting.value);

    beginEdit();

    for (int k = 0; k < numUserTiers; ++k)
    {
        const auto& lane = preset.lanes[(size_t) k];

        bool holdsUserSample = false;
        {
            std::lock_guard<std::mutex> lock (modelMutex);
            const auto& t = tiers[(size_t) k];
            holdsUserSample = t.kind == 1 && t.sample != nullptr && t.builtin < 0;
        }

        // Made without the lock: a built-in sound may need synthesis and analysis.
        tier::SamplePtr sound;
        if (lane.sourceKind == 1 && lane.builtin >= 0 && ! holdsUserSample)
            sound = makeBuiltinSource (lane.builtin);

        std::lock_guard<std::mutex> lock (modelMutex);
        auto& t = tiers[(size_t) k];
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
                    t.sliceSense = 0.6f;
                    t.slices.clear();
                    t.sliceMode = sound->onsets.size() > 2 ? 0 : (sound->oneShot ? 6 : 2);
                }
                break;

            case 2:
                if (! instrument)
                {
                    Tier fresh;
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
                    Tier fresh;
                    fresh.steps = lane.steps;
                    t = std::move (fresh);
                }
                break;
        }
    }

    // A sample tier without slices gets them now, computed outside the lock.
    for (int k = 0; k < numUserTiers; ++k)
    {
        const Tier copy = getTier (k);
        if (copy.kind != 1 || copy.sample == nullptr || ! copy.slices.empty())
            continue;
        auto slices = tier::computeSlicePoints (copy, snapshotTempo);
        std::lock_guard<std::mutex> lock (modelMutex);
        tiers[(size_t) k].slices = std::move (slices);
    }

    {
        std::lock_guard<std::mutex> lock (modelMutex);
        pattern = preset.pattern;
        fillProgram = preset.fill;
        recipe = preset.recipe;
        presetName = preset.name;
    }

    factoryIndex.store (clamped);
    userPreset.store (false);
    publishRenderSnapshot();

    endEdit ("Preset", true);
    setStatus (preset.description);

    // Hosts show the current program: tell them it changed.
    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}
