#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace tier
{
/** Reads a value tree written by juce::ValueTree::writeToStream from untrusted bytes (a host
    project, a preset or default file). The framework's reader trusts the counts inside the data
    and will reserve storage or loop for as many children, properties or bytes as a corrupt
    count claims; here the whole structure is checked against the bytes actually present (and
    against limits on nesting, on the number of elements and of distinct names, and on the
    property look-ups that slow the framework's reader) first, and anything that does not fit
    gives an invalid tree. Any thread; allocates only what the data really holds. */
juce::ValueTree readValueTree (const void* data, std::size_t numBytes);

/** True when the bytes hold a complete value tree at their start (trailing bytes are allowed). */
bool isWellFormedValueTree (const void* data, std::size_t numBytes);
} // namespace tier
