#pragma once

#include "analysis/SampleData.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

namespace tier
{
/** The audio file extensions a tier or an audio guide accepts, in juce::File::hasFileExtension form. */
extern const char* const acceptedSampleExtensions;

/** True when file is an existing regular file (not a folder, device, pipe or socket; a link is
    judged by what it points to) whose extension is one of acceptedSampleExtensions. Used before a
    path that came from a saved state or preset is opened. Any thread. */
bool isAcceptedSampleFile (const juce::File& file);

/** Cache key of a sample: its identity, "@", and the rate rounded to the nearest whole Hz
    ("<md5>@48000"). 44100.4 Hz and 44100 Hz share one key. */
juce::String sampleCacheKey (const juce::String& identity, double rate);

/** Identity of a built-in sound: "builtin:<sound>", or for a tempo-synced sound
    "builtin:<sound>:<bpm with exactly two decimals>" ("builtin:11:135.50"). The number is written
    with a point whatever the C locale says. */
juce::String builtinIdentity (int sound, bool tempoSynced, double bpm);

/** The built-in sound number inside a "builtin:" identity, or -1 when identity is not one. */
int builtinIndexFromIdentity (const juce::String& identity);

/** Weak references to the samples alive somewhere in the program, keyed by identity and rate.

    The cache never keeps a sample alive: a sample goes as soon as no tier, snapshot, undo step or
    editor copy holds it, and its entry is swept out at the next insertion. It has no lock of its
    own: the model store guards it with its lock (lookups from the message thread, the load pool
    and the host's preparing thread; insertions from the message and preparing threads). */
class SampleCache
{
public:
    /** The live sample registered under identity at rate, or null (also for an empty identity). */
    SamplePtr find (const juce::String& identity, double rate) const;

    /** Registers sample under its own hash and rate, replacing that key's entry, then sweeps out
        every expired entry. Nothing for a null sample or one without a hash. */
    void insert (const SamplePtr& sample);

    /** Entries held, live or expired (expired ones go at the next insertion). */
    std::size_t size() const noexcept { return entries.size(); }

private:
    std::map<juce::String, std::weak_ptr<const SampleData>> entries;
};
} // namespace tier
