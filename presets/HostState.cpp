#include "presets/HostState.h"

#include "model/Parameters.h"
#include "presets/ApplyPreset.h"
#include "presets/StateStream.h"
#include "presets/UserFolders.h"

namespace tier
{
namespace
{
constexpr int currentStateVersion = 3;
}

void writeHostState (PresetHost& host, juce::MemoryBlock& destData)
{
    auto& store = host.modelStore();
    juce::ValueTree state ("TIER_STATE");
    state.setProperty ("version", currentStateVersion, nullptr);
    state.appendChild (host.parameterTree().copyState(), nullptr);
    state.appendChild (store.writeProgram (true), nullptr);
    state.setProperty ("preset", store.getPresetName(), nullptr);
    state.setProperty ("userPreset", store.isUserPreset(), nullptr);
    state.setProperty ("factory", store.getFactoryIndex(), nullptr);

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void readHostState (PresetHost& host, const void* data, int sizeInBytes)
{
    auto& store = host.modelStore();
    if (data == nullptr || sizeInBytes < 1 || (std::int64_t) sizeInBytes > maxStateBytes)
    {
        store.setStatus ("Invalid TIER state.");
        return;
    }

    const auto state = readValueTree (data, (std::size_t) sizeInBytes);
    if (!state.hasType ("TIER_STATE"))
    {
        store.setStatus ("Unknown state.");
        return;
    }

    const int version = state.getProperty ("version", 0);
    if (version <= 1)
    {
        applyFactoryPreset (host, 0);
        store.setStatus ("Old TIER instrument session: started from INIT.");
        return;
    }

    if (version == 2)
    {
        // The previous layout is converted on top of a clean INIT.
        applyFactoryPreset (host, 0);
    }
    else
    {
        const auto params = state.getChildWithName ("PARAMS");
        if (params.isValid())
        {
            host.parameterTree().replaceState (params.createCopy());
            applyStateValues (host.parameterTree());
        }
        const auto program = state.getChildWithName ("PROGRAM");
        if (program.isValid())
            store.readProgram (program);
    }

    store.setFactoryIndex ((int) state.getProperty ("factory", 0));
    store.setPresetName (state.getProperty ("preset", "Restored").toString());
    store.setUserPreset (version == 2 ? true : (bool) state.getProperty ("userPreset", false));

    store.clearUndoHistory();
    store.notify (ModelChange::display);
}

juce::File defaultPresetFile()
{
    return userTierFolder().getChildFile ("default.tier");
}

void applyUserDefaultFile (PresetHost& host)
{
    const auto file = defaultPresetFile();
    if (!file.existsAsFile())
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
