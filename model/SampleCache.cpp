/*
 * Finds live samples by identity and rate without keeping them alive, and tests whether a path may
 * be opened as audio. Lookup and insertion build the same key, so a sample is found only under the
 * identity stored in its hash. Built-in sounds get text identities that can be parsed back to
 * their number.
 */
#include "model/SampleCache.h"

#include "model/NumberText.h"

#include <sys/stat.h>

#include <algorithm>

#include <cmath>
#include <cstdint>

namespace tier
{
const char* const acceptedSampleExtensions = "wav;aif;aiff;flac;mp3;ogg;m4a;caf;aac";

bool isAcceptedSampleFile (const juce::File& file)
{
    if (file == juce::File() || ! file.hasFileExtension (acceptedSampleExtensions))
        return false;

    // stat() follows links, so a link counts as what it points to; only a regular file passes.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISREG (info.st_mode);
}

juce::String sampleCacheKey (const juce::String& identity, double rate)
{
    // llround has no usable result for NaN or infinity, so such a rate is keyed as 0.
    const auto wholeHz = std::isfinite (rate) ? (juce::int64) std::llround (rate) : (juce::int64) 0;
    return identity + "@" + juce::String (wholeHz);
}

juce::String builtinIdentity (int sound, bool tempoSynced, double bpm)
{
    juce::String id = "builtin:" + juce::String (sound);
    if (! tempoSynced)
        return id;

    return id + ":" + juce::String (roundedText (bpm, 2));
}

int builtinIndexFromIdentity (const juce::String& identity)
{
    if (! identity.startsWith ("builtin:"))
        return -1;
    // "builtin:11:135.50" gives 11: the digits stop at the tempo's colon. Six digits at most
    // always fit an int; whether that sound exists is not checked here.
    const auto digits = identity.substring (8).initialSectionContainingOnly ("0123456789");
    if (digits.isEmpty() || digits.length() > 6)
        return -1;
    return digits.getIntValue();
}

SamplePtr SampleCache::find (const juce::String& identity, double rate) const
{
    if (identity.isEmpty())
        return {};
    const auto it = entries.find (sampleCacheKey (identity, rate));
    return it == entries.end() ? SamplePtr() : it->second.lock();
}

void SampleCache::insert (const SamplePtr& sample)
{
    if (sample == nullptr || sample->hash.isEmpty())
        return;

    entries[sampleCacheKey (sample->hash, sample->rate)] = sample;

    // The caller's reference keeps the new entry alive through this sweep.
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->second.expired())
            it = entries.erase (it);
        else
            ++it;
    }
}
} // namespace tier
