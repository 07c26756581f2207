#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tiertest
{
/** A value tree as the bytes of the framework's binary stream, as a host state carries it. */
inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    out.flush();
    return block;
}
} // namespace tiertest
