#pragma once

#include "analysis/ShiftBankBuilder.h"
#include "model/ModelStore.h"
#include "model/SampleResolver.h"

#include <atomic>

namespace tier
{
/** The processor's sample sources: built-in sounds made at the current rate and song tempo,
    samples decoded from stored bytes or loaded from files, each registered in the model store's
    cache and looked up there first.

    The rate is the model store's frame rate and the tempo the engine's song tempo, both read when
    a sample is asked for. Any thread but the audio thread; no lock is held while a sound is made,
    decoded or analysed. */
class SampleSources final : public SampleResolver
{
public:
    SampleSources (ModelStore& store, const std::atomic<double>& songTempo, const ShiftBankBuilder& shiftBank)
        : store (store)
        , songTempo (songTempo)
        , shiftBank (shiftBank)
    {
    }

    SamplePtr builtin (int sound) override;
    SamplePtr cached (const juce::String& identity) override;
    SamplePtr decodeStored (const juce::MemoryBlock& flac, double flacGain, const juce::String& name,
                            const juce::String& identity, const juce::String& path) override;
    SamplePtr loadFile (const juce::File& file) override;

    /** slot's sample made again at the current rate: the same built-in sound, or the cached,
        stored or file source of the same identity; null when none of them can give it. */
    SamplePtr fetchAgain (const TierSlot& slot);

private:
    /** The song tempo handed to the analysis of decoded and loaded samples, BPM. */
    double analysisTempo() const noexcept;

    ModelStore& store;
    const std::atomic<double>& songTempo;
    const ShiftBankBuilder& shiftBank; // gives tonal loops their pre-shifted copies
};
} // namespace tier
