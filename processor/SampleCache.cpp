#include "processor/SampleCache.h"

#include "analysis/AnalyseSample.h"
#include "analysis/BuiltinSounds.h"
#include "processor/NumberText.h"
#include "processor/TierProcessor.h"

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

    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->second.expired())
            it = entries.erase (it);
        else
            ++it;
    }
}
} // namespace tier

//==================================================================================================
// The processor's cache: every access holds modelMutex and nothing else.

tier::SamplePtr TierProcessor::findCachedSample (const juce::String& identity) const
{
    if (identity.isEmpty())
        return {};
    std::lock_guard<std::mutex> lock (modelMutex);
    return sampleCache.find (identity, sampleRate);
}

void TierProcessor::cacheSample (const tier::SamplePtr& sample)
{
    if (sample == nullptr || sample->hash.isEmpty())
        return;
    std::lock_guard<std::mutex> lock (modelMutex);
    sampleCache.insert (sample);
}

tier::SamplePtr TierProcessor::makeBuiltinSource (int sound)
{
    if (sound < 0 || sound >= tier::numBuiltinSounds)
        return {};

    const auto& row = tier::builtinSounds[(size_t) sound];
    const double bpm = std::max (60.0, engine.tempo.load (std::memory_order_relaxed));
    const auto identity = tier::builtinIdentity (sound, row.tempoSynced, bpm);

    if (auto cached = findCachedSample (identity))
        return cached;

    // Synthesised and analysed outside any lock; two threads may make the same sound at once, and
    // the later insertion simply replaces the earlier one.
    const double rate = sampleRate;
    const auto audio = tier::synthBuiltin (sound, rate, bpm);
    auto sample = tier::analyseSample (audio, row.name, false, rate, rate, bpm);
    if (sample == nullptr)
        return {};

    sample->builtIn = true;
    sample->hash = identity;
    if (row.tempoSynced)
    {
        // The synthesis makes its loops at no more than 200 BPM; tempo and bars describe the audio
        // that was made, not the song tempo that asked for it.
        const double madeBpm = std::clamp (bpm, 60.0, 200.0);
        sample->bpm = madeBpm;
        sample->bars = std::round ((double) sample->numFrames / sample->rate * madeBpm / 240.0);
        sample->oneShot = false;
        sample->autoPlay = 1;
        if (sample->autoWarp == 1)
            sample->autoWarp = sample->tonal ? 3 : 4;
    }

    tier::SamplePtr shared = std::move (sample);
    cacheSample (shared);
    return shared;
}
