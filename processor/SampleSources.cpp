#include "processor/SampleSources.h"

#include "analysis/AnalyseSample.h"
#include "analysis/BuiltinSounds.h"
#include "analysis/SampleLoader.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
// Built-in sounds are made for song tempi in this range, BPM.
constexpr double slowestBuiltinBpm = 60.0;
constexpr double fastestBuiltinBpm = 200.0;
} // namespace

double SampleSources::analysisTempo() const noexcept
{
    return std::max (minTempoBpm, songTempo.load (std::memory_order_relaxed));
}

SamplePtr SampleSources::builtin (int sound)
{
    if (sound < 0 || sound >= numBuiltinSounds)
        return {};

    const auto& row = builtinSounds[(size_t) sound];
    const double bpm = std::max (slowestBuiltinBpm, songTempo.load (std::memory_order_relaxed));
    const auto identity = builtinIdentity (sound, row.tempoSynced, bpm);

    if (auto found = cached (identity))
        return found;

    // Synthesised and analysed outside any lock; two threads may make the same sound at once, and
    // the later insertion simply replaces the earlier one.
    const double rate = store.frameRate();
    const auto audio = synthBuiltin (sound, rate, bpm);
    auto sample = analyseSample (audio, row.name, false, rate, rate, bpm);
    if (sample == nullptr)
        return {};

    sample->builtIn = true;
    sample->hash = identity;
    if (row.tempoSynced)
    {
        // The synthesis makes its loops at no more than 200 BPM; tempo and bars describe the audio
        // that was made, not the song tempo that asked for it.
        const double madeBpm = std::clamp (bpm, slowestBuiltinBpm, fastestBuiltinBpm);
        sample->bpm = madeBpm;
        sample->bars = std::round ((double) sample->numFrames / sample->rate * madeBpm / 240.0);
        sample->oneShot = false;
        sample->autoPlay = 1;
        if (sample->autoWarp == 1)
            sample->autoWarp = sample->tonal ? 3 : 4;
    }

    SamplePtr shared = std::move (sample);
    store.cacheSample (shared);
    return shared;
}

SamplePtr SampleSources::cached (const juce::String& identity)
{
    return store.findCachedSample (identity, store.frameRate());
}

SamplePtr SampleSources::decodeStored (const juce::MemoryBlock& flac, double flacGain, const juce::String& name,
                                       const juce::String& identity, const juce::String& path)
{
    auto decoded = decodeStoredSample (flac, name, store.frameRate(), analysisTempo(), shiftBank, flacGain);
    if (decoded == nullptr)
        return {};
    decoded->hash = identity;
    decoded->path = path;
    SamplePtr shared = std::move (decoded);
    store.cacheSample (shared);
    return shared;
}

SamplePtr SampleSources::loadFile (const juce::File& file)
{
    juce::String message;
    SamplePtr loaded = loadSampleFile (file, message, store.frameRate(), analysisTempo(), shiftBank);
    store.cacheSample (loaded);
    return loaded;
}

SamplePtr SampleSources::fetchAgain (const TierSlot& slot)
{
    if (slot.builtin >= 0)
        return builtin (slot.builtin);
    if (slot.sample == nullptr)
        return {};

    const auto& previous = *slot.sample;
    if (auto found = cached (previous.hash))
    {
        store.cacheSample (found);
        return found;
    }

    if (previous.flacData.getSize() > 0)
        if (auto decoded
            = decodeStored (previous.flacData, previous.flacGain, previous.name, previous.hash, previous.path))
            return decoded;

    // Only the path of a sample this instance loaded itself is opened here.
    if (juce::File::isAbsolutePath (previous.path) && juce::File (previous.path).existsAsFile())
        return loadFile (juce::File (previous.path));
    return {};
}
} // namespace tier
