#include "presets/StateStream.h"
#include "processor/TierProcessor.h"

// The host state: one "TIER_STATE" value tree holding the parameters, the model ("PROGRAM", with
// the stored audio of its samples) and the current preset's identity, as JUCE's binary
// value-tree stream. Saved and restored on whatever non-audio thread the host uses; the same
// bytes are user preset files and the user's default file.

namespace
{
constexpr int currentStateVersion = 3;
}

void TierProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("TIER_STATE");
    state.setProperty ("version", currentStateVersion, nullptr);
    state.appendChild (parameters.copyState(), nullptr);
    state.appendChild (writeProgram (true), nullptr);

    {
        std::lock_guard<std::mutex> lock (modelMutex);
        state.setProperty ("preset", presetName, nullptr);
    }
    state.setProperty ("userPreset", userPreset.load(), nullptr);
    state.setProperty ("factory", (int) factoryIndex.load(), nullptr);

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void TierProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || (std::int64_t) sizeInBytes > maxStateBytes)
    {
        setStatus ("Invalid TIER state.");
        return;
    }

    const auto state = tier::readValueTree (data, (std::size_t) sizeInBytes);
    if (! state.hasType ("TIER_STATE"))
    {
        setStatus ("Unknown state.");
        return;
    }

    const int version = state.getProperty ("version", 0);
    if (version <= 1)
    {
        loadFactoryPreset (0);
        setStatus ("Old TIER instrument session: started from INIT.");
        return;
    }

    if (version == 2)
    {
        // The previous layout is converted on top of a clean INIT.
        loadFactoryPreset (0);
    }
    else
    {
        const auto params = state.getChildWithName ("PARAMS");
        if (params.isValid())
        {
            parameters.replaceState (params.createCopy());
            // A host that caches values (LV2) hears of a value only when it changes, and never
            // heard what the constructor's preset set. A restored value equal to that one would
            // leave the host showing the declared default: tell it every value.
            for (auto* parameter : getParameters())
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
        }
        const auto program = state.getChildWithName ("PROGRAM");
        if (program.isValid())
            readProgram (program);
    }

    factoryIndex.store ((int) state.getProperty ("factory", 0));
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        presetName = state.getProperty ("preset", "Restored").toString();
    }
    userPreset.store (version == 2 ? true : (bool) state.getProperty ("userPreset", false));

    clearUndoHistory();
    ++changeCounter;
}
