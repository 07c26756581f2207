#pragma once

#include "analysis/SampleData.h"

#include <juce_core/juce_core.h>

namespace tier
{
/** Where the samples of a stored program come from. Reading a "PROGRAM" tree asks for a slot's
    sample in the order the tree allows: a built-in sound by number; otherwise the sample cache by
    identity, then the audio bytes stored in the tree, then the file at the stored path. Each source
    gives null when it cannot make the sample; a sample it does make is registered in the cache.

    Called on the thread that reads the tree (never the audio thread), without any lock held;
    synthesis and decoding may take a while. */
class SampleResolver
{
public:
    virtual ~SampleResolver() = default;

    /** Built-in sound `sound` (0..13) at the current rate and song tempo; null for a bad number. */
    virtual SamplePtr builtin (int sound) = 0;

    /** The live sample cached under identity at the current rate; null for an empty identity. */
    virtual SamplePtr cached (const juce::String& identity) = 0;

    /** Decodes stored FLAC bytes at the current rate, brought back to the source's level by the
        gain stored with them (as read, unchecked: 1 when none was stored); the result carries
        identity and path. */
    virtual SamplePtr decodeStored (const juce::MemoryBlock& flac, double flacGain, const juce::String& name,
                                    const juce::String& identity, const juce::String& path)
        = 0;

    /** Loads and analyses an audio file at the current rate. */
    virtual SamplePtr loadFile (const juce::File& file) = 0;
};
} // namespace tier
