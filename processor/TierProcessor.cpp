#include "processor/TierProcessor.h"

#include "analysis/SampleLoader.h"
#include "editor/TierEditor.h"
#include "presets/FactoryLibrary.h"
#include "processor/Parameters.h"

#include <algorithm>
#include <cmath>

juce::AudioProcessor::BusesProperties TierProcessor::busesFor (bool instrument)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    if (instrument)
        return juce::AudioProcessor::BusesProperties().withOutput ("Output", stereo, true);

    return juce::AudioProcessor::BusesProperties()
        .withInput ("Input", stereo, true)
        .withOutput ("Output", stereo, true)
        .withInput ("Sidechain", stereo, false);
}

namespace
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

constexpr int serviceIntervalMs = 33;
} // namespace

//==================================================================================================
TierProcessor::TierProcessor (bool loadDefaults, bool instrumentBuild)
    : juce::AudioProcessor (busesFor (instrumentBuild)),
      instrument (instrumentBuild),
      parameters (*this, &undoManager, "PARAMS", parameterLayout())
{
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameterMap[ranged->getParameterID()] = parameters.getRawParameterValue (ranged->getParameterID());

    const auto rawValue = [this] (const juce::String& id) -> std::atomic<float>* {
        const auto found = parameterMap.find (id);
        return found != parameterMap.end() ? found->second : nullptr;
    };
    for (int k = 0; k < tier::param::numTiers; ++k)
        for (int s = 0; s < tier::param::numTierSuffixes; ++s)
            cachedParams[(size_t) tier::param::cachedSlot (k, (tier::param::TierSuffix) s)] =
                rawValue (tierParamId (k, tier::param::tierSuffixes[(size_t) s]));
    for (int g = 0; g < tier::param::numGlobals; ++g)
        cachedParams[(size_t) tier::param::cachedSlot ((tier::param::Global) g)] =
            rawValue (tier::param::globalIds[(size_t) g]);

    engine.prepare (512, instrument, sampleRate);
    setLatencySamples (engine.lookahead);

    loadFactoryPreset (0);

    if (loadDefaults)
    {
        const juce::String defaultName = instrument ? "Follow - Notes + Rhythm" : "Follow - Hit On Every Hit";
        const auto& presets = tier::factoryPresets();
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == defaultName)
                loadFactoryPreset ((int) i);

        applyUserDefaultFile();
    }

    clearUndoHistory();
    serviceNonRealtime();
    startTimer (serviceIntervalMs);
}

TierProcessor::~TierProcessor()
{
    stopTimer();
    loadPool.removeAllJobs (true, 20000);
    undoManager.clearUndoHistory();
}

void TierProcessor::applyUserDefaultFile()
{
    const auto file = defaultPresetFile();
    if (! file.existsAsFile())
        return;

    // The size is checked before anything is read, so an oversized file costs nothing.
    const auto size = file.getSize();
    if (size > maxStateBytes)
        return;

    juce::MemoryBlock content;
    if (! file.loadFileAsData (content) || (std::int64_t) content.getSize() > maxStateBytes)
        return;

    setStateInformation (content.getData(), (int) content.getSize());
}

//==================================================================================================
const juce::String TierProcessor::getName() const
{
    return instrument ? "Ostrivel TIER Instrument" : "Ostrivel TIER";
}

void TierProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const bool changed = std::abs (rate - sampleRate) > 0.5;
    sampleRate = rate;

    engine.prepare (maximumBlockSize, instrument, rate);
    setLatencySamples (engine.lookahead);
    freePosition = 0.0;

    if (changed)
        refetchSamplesAtRate (rate);
}

void TierProcessor::refetchSamplesAtRate (double rate)
{
    const double tempo = std::max (engine.tempo.load (std::memory_order_relaxed), 20.0);

    for (int slot = 0; slot < numSlots; ++slot)
    {
        const Tier old = getTier (slot);
        if (old.kind != 1 || old.sample == nullptr)
            continue;

        const double ratio = rate / old.sample->rate;
        tier::SamplePtr fresh = fetchSampleAtRate (old, rate, tempo);

        std::lock_guard<std::mutex> lock (modelMutex);
        auto& t = tiers[(size_t) slot];
        if (fresh != nullptr)
        {
            t.sample = fresh;
            rescaleRegion (t, fresh->numFrames, ratio);
        }
        else
        {
            t.path = old.sample->path.isNotEmpty() ? old.sample->path : t.name;
            t.sample.reset();
        }
    }

    publishRenderSnapshot();
}

tier::SamplePtr TierProcessor::fetchSampleAtRate (const Tier& old, double rate, double tempo)
{
    // Without the model lock: synthesis and decoding may take a while.
    if (old.builtin >= 0)
        return makeBuiltinSource (old.builtin);

    const auto& previous = *old.sample;
    if (auto cached = findCachedSample (previous.hash))
    {
        cacheSample (cached);
        return cached;
    }

    if (previous.flacData.getSize() > 0)
    {
        if (auto decoded = tier::decodeStoredSample (previous.flacData, previous.name, rate, tempo))
        {
            decoded->hash = previous.hash;
            decoded->path = previous.path;
            tier::SamplePtr shared = std::move (decoded);
            cacheSample (shared);
            return shared;
        }
    }

    if (juce::File::isAbsolutePath (previous.path) && juce::File (previous.path).existsAsFile())
    {
        juce::String message;
        if (auto loaded = tier::loadSampleFile (juce::File (previous.path), message, rate, tempo))
        {
            tier::SamplePtr shared = std::move (loaded);
            cacheSample (shared);
            return shared;
        }
    }
    return {};
}

void TierProcessor::rescaleRegion (Tier& t, std::int32_t numFrames, double ratio)
{
    const auto s = (std::int64_t) std::lround ((double) t.start * ratio);
    const auto e = (std::int64_t) std::lround ((double) t.end * ratio);
    const std::int64_t n = numFrames;

    const std::int64_t newStart = s < 0 ? 0 : std::max<std::int64_t> (0, std::min (s, n - 1));
    const std::int64_t newEnd = newStart >= e ? newStart + 1 : std::min (e, n);
    t.start = (std::int32_t) newStart;
    t.end = (std::int32_t) newEnd;

    for (auto& point : t.slices)
        point = (std::int32_t) std::lround ((double) point * ratio);
}

void TierProcessor::releaseResources() {}

double TierProcessor::getTailLengthSeconds() const { return 2.0; }
bool TierProcessor::acceptsMidi() const { return true; }
bool TierProcessor::producesMidi() const { return false; }
bool TierProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TierProcessor::createEditor() { return new TierEditor (*this); }
bool TierProcessor::hasEditor() const { return true; }

//==================================================================================================
int TierProcessor::getNumPrograms()
{
    return (int) programList().size();
}

int TierProcessor::getCurrentProgram()
{
    const auto list = programList();
    const auto found = std::find (list.begin(), list.end(), (int) factoryIndex.load());
    return found != list.end() ? (int) std::distance (list.begin(), found) : 0;
}

void TierProcessor::setCurrentProgram (int index)
{
    const auto list = programList();
    if (index >= 0 && index < (int) list.size())
        programRequest.exchange (list[(size_t) index]);
}

const juce::String TierProcessor::getProgramName (int index)
{
    const auto list = programList();
    if (index < 0 || index >= (int) list.size())
        return {};
    return tier::factoryPresets()[(size_t) list[(size_t) index]].name;
}

void TierProcessor::changeProgramName (int, const juce::String&) {}

std::vector<int> TierProcessor::programList() const
{
    const auto& presets = tier::factoryPresets();
    std::vector<int> list;
    list.reserve (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        if (! instrument || ! presets[i].needsTrack)
            list.push_back ((int) i);
    return list;
}

//==================================================================================================
bool TierProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (! isMonoOrStereo (mainOut))
        return false;

    const auto mainIn = layouts.getMainInputChannelSet();
    if (instrument)
        return mainIn.isDisabled();

    if (mainIn != mainOut)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference (1);
        if (! sidechain.isDisabled() && ! isMonoOrStereo (sidechain))
            return false;
    }
    return true;
}

//==================================================================================================
TierProcessor::Tier TierProcessor::getTier (int index) const
{
    const auto slot = (size_t) std::clamp (index, 0, numSlots - 1);
    std::lock_guard<std::mutex> lock (modelMutex);
    return tiers[slot];
}

void TierProcessor::setStatus (const juce::String& text)
{
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        statusText = text;
    }
    ++changeCounter;
}

juce::String TierProcessor::getStatus() const
{
    std::lock_guard<std::mutex> lock (modelMutex);
    return statusText;
}

//==================================================================================================
// serviceNonRealtime lives in TierProcessorService.cpp.

void TierProcessor::clearUndoHistory()
{
    // The parameter tree picks up parameter changes on its own timer, recording each as an undo
    // step when it does. Flushing first means changes made before this call can never surface
    // as undo steps after it.
    parameters.copyState();
    undoManager.clearUndoHistory();
}

void TierProcessor::timerCallback()
{
    serviceNonRealtime();
}
