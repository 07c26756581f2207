#include "presets/FactoryPresets.h"
#include "presets/UserFolders.h"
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
    const auto& presets = factoryPresets();
    const int clamped = std::clamp (index, 0, (int) presets.size() - 1);
    const Preset& preset = presets[(size_t) clamped];

    undoManager.beginNewTransaction ("Preset");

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

    // Record the parameter changes now, inside this transaction, rather than whenever the
    // parameter tree's own timer next runs.
    parameters.copyState();

    {
        std::lock_guard<std::mutex> lock (modelMutex);
        for (int k = 0; k < numUserTiers; ++k)
        {
            const auto& lane = preset.lanes[(size_t) k];
            auto& t = tiers[(size_t) k];
            const bool isTrack = t.kind == 2;
            const bool holdsBuiltin = t.kind == 1 && t.builtin >= 0;

            t.steps = lane.steps;
            switch (lane.sourceKind)
            {
                case 1:
                    // A built-in sound replaces the track itself; a dropped sample stays.
                    if (isTrack)
                    {
                        t.kind = 0;
                        t.name = {};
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
                    if (isTrack || holdsBuiltin)
                    {
                        Tier fresh;
                        fresh.steps = lane.steps;
                        t = std::move (fresh);
                    }
                    break;
            }
        }

        pattern = preset.pattern;
        fillProgram = preset.fill;
        recipe = preset.recipe;
        presetName = preset.name;
    }

    factoryIndex.store (clamped);
    userPreset.store (false);
    snapshotTempo = std::max (20.0, engine.tempo.load (std::memory_order_relaxed));
    ++changeCounter;

    setStatus (preset.description);
}
