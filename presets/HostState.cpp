#include "presets/HostState.h"

#include "analysis/PlainFile.h"
#include "model/Parameters.h"
#include "presets/ApplyPreset.h"
#include "presets/LegacyState.h"
#include "presets/StateStream.h"
#include "presets/UserFolders.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
constexpr int currentStateVersion = 3;

/** An integer property; missing, not a number or not finite gives fallback. */
int intProperty (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    const auto& v = tree.getProperty (name);
    if (v.isVoid() || v.isUndefined())
        return fallback;
    const double d = v;
    if (!std::isfinite (d))
        return fallback;
    return (int) std::clamp (d, -1.0e9, 1.0e9);
}

/** A copy of a stored "PARAMS" tree in which a value that is not a finite number is dropped, so
    the parameter takes its default rather than a NaN that no range check would catch. */
juce::ValueTree finiteParams (const juce::ValueTree& params)
{
    auto copy = params.createCopy();
    for (auto child : copy)
    {
        const auto& v = child.getProperty ("value");
        if (v.isVoid())
            continue;
        if (!std::isfinite ((double) v))
            child.removeProperty ("value", nullptr);
    }
    return copy;
}

juce::ValueTree stateTree (PresetHost& host, bool includeAudio)
{
    auto& store = host.modelStore();
    juce::ValueTree state ("TIER_STATE");
    state.setProperty ("version", currentStateVersion, nullptr);
    state.appendChild (host.parameterTree().copyState(), nullptr);
    state.appendChild (store.writeProgram (includeAudio), nullptr);
    state.setProperty ("preset", store.getPresetName(), nullptr);
    state.setProperty ("userPreset", store.isUserPreset(), nullptr);
    state.setProperty ("factory", store.getFactoryIndex(), nullptr);
    return state;
}

void writeTree (const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
    out.flush();
}
} // namespace

void writeHostState (PresetHost& host, juce::MemoryBlock& destData)
{
    writeTree (stateTree (host, true), destData);

    // Restoring refuses more than maxStateBytes, so a state that large would be lost whole. Saved
    // without the embedded audio instead, its samples are found again by their paths.
    if ((std::int64_t) destData.getSize() > maxStateBytes)
        writeTree (stateTree (host, false), destData);
}

bool readHostState (PresetHost& host, const void* data, int sizeInBytes)
{
    auto& store = host.modelStore();
    if (data == nullptr || sizeInBytes < 1 || (std::int64_t) sizeInBytes > maxStateBytes)
    {
        store.setStatus ("Invalid TIER state.");
        return false;
    }

    const auto state = readValueTree (data, (std::size_t) sizeInBytes);
    if (!state.hasType ("TIER_STATE"))
    {
        store.setStatus ("Unknown state.");
        return false;
    }

    const int version = intProperty (state, "version", 0);
    if (version <= 1)
    {
        applyFactoryPreset (host, 0);
        store.setStatus ("Old TIER instrument session: started from INIT.");
        return false;
    }

    auto& parameters = host.parameterTree();
    if (version == 2)
    {
        convertLegacyState (host, state);
    }
    else
    {
        const auto params = state.getChildWithName ("PARAMS");
        if (params.isValid())
        {
            parameters.replaceState (finiteParams (params));
            applyStateValues (parameters);
            // A host that caches values (LV2) hears of a value only when it changes, and never
            // heard what the constructor's preset set. A restored value equal to that one would
            // leave the host showing the declared default: tell it every value.
            for (auto* parameter : parameters.processor.getParameters())
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
        }
        const auto program = state.getChildWithName ("PROGRAM");
        if (program.isValid())
            store.readProgram (program);
    }

    // The instrument plays on the TIERS page only: a state from the effect's ROLL or FILL page
    // would leave it silent with no page switch to get back.
    if (store.isInstrument() && parameterValue (parameters, "mode") != 0.0f)
        setParameterGesture (parameters, "mode", 0.0f);

    const int factoryBefore = store.getFactoryIndex();
    store.setFactoryIndex (intProperty (state, "factory", 0));
    store.setPresetName (state.getProperty ("preset", "Restored").toString());
    store.setUserPreset (version == 2 ? true : (bool) state.getProperty ("userPreset", false));

    store.clearUndoHistory();
    store.notify (ModelChange::display);
    // A host shows the program it last heard of; a restored song of another program (A/B, a
    // preset file, the host's own project) must tell it, as a preset load does.
    if (store.getFactoryIndex() != factoryBefore)
        host.programChanged();
    host.stateRestored();
    return true;
}

juce::File defaultPresetFile()
{
    return userTierFolder().getChildFile ("default.tier");
}

void applyUserDefaultFile (PresetHost& host)
{
    const auto file = defaultPresetFile();
    if (!isPlainFile (file))
        return;

    // The size is checked before anything is read, so an oversized file costs nothing.
    const auto size = file.getSize();
    if (size > maxStateBytes)
        return;

    juce::MemoryBlock content;
    if (!file.loadFileAsData (content) || (std::int64_t) content.getSize() > maxStateBytes)
        return;

    readHostState (host, content.getData(), (int) content.getSize());
}
} // namespace tier
