#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tier::test
{
/** A host state with the audio copy of slot `slot` taken out, as a state holds a sample too long to
    copy: the slot is found again only through its path. Empty when the state holds no such slot. */
inline juce::MemoryBlock withoutStoredAudio (const juce::MemoryBlock& state, int slot)
{
    auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    auto program = tree.getChildWithName ("PROGRAM");
    int index = 0;
    for (auto child : program)
    {
        if (!child.hasType ("TIER"))
            continue;
        if (index++ != slot)
            continue;
        if (!child.hasProperty ("audio") || child["path"].toString().isEmpty())
            return {};
        child.removeProperty ("audio", nullptr);
        child.removeProperty ("audioGain", nullptr);
        juce::MemoryBlock out;
        juce::MemoryOutputStream stream (out, false);
        tree.writeToStream (stream);
        stream.flush();
        return out;
    }
    return {};
}
} // namespace tier::test
