#include "processor/TierProcessor.h"

#include "analysis/MidiClip.h"
#include "engine/Stretcher.h"
#include "model/SlicePoints.h"
#include "presets/ApplyPreset.h"
#include "presets/FactoryLibrary.h"
#include "presets/HostState.h"
#include "presets/UserFolders.h"
#include "processor/RenderSnapshot.h"
#include "processor/StatusTexts.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

constexpr int serviceIntervalMs = 33;

std::atomic<TierProcessor::EditorFactory> editorFactory { nullptr };
} // namespace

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

void TierProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory.store (factory);
}

//==================================================================================================
TierProcessor::TierProcessor (bool loadDefaults, bool instrumentBuild, bool applyUserDefault)
    : juce::AudioProcessor (busesFor (instrumentBuild))
    , instrument (instrumentBuild)
    , store (instrumentBuild)
    , parameters (*this, &store.undoManager(), "PARAMS", parameterLayout())
    , cachedParams (param::cacheValues (parameters))
{
    store.setListener (this);
    store.setSampleResolver (&sources);
    store.attachParameters (&parameters);
    store.setFrameRate (sampleRate.load());

    engine.prepare (512, instrument, sampleRate.load());
    setLatencySamples (engine.lookahead());

    loadFactoryPreset (0);

    if (loadDefaults)
    {
        const juce::String defaultName = instrument ? "Follow - Notes + Rhythm" : "Follow - Hit On Every Hit";
        const auto& presets = tier::factoryPresets();
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == defaultName)
                loadFactoryPreset ((int) i);

        if (applyUserDefault)
            applyUserDefaultFile (*this);
    }

    clearUndoHistory();
    serviceNonRealtime();
    serviceTimer = std::make_unique<ServiceTimer> ([this] { serviceNonRealtime(); }, serviceIntervalMs);
}

TierProcessor::~TierProcessor()
{
    // A host may delete the instance from its own thread while the message thread is in a pass
    // (a program change takes a good part of a second): wait for it, and let no other begin.
    serviceTimer.reset();
    // A running load is asked to end and stops within a fraction of a second, even in the middle
    // of a long loop's analysis; the wait only bounds a file read that hangs.
    loadPool.removeAllJobs (true, 20000);
    store.undoManager().clearUndoHistory();
    store.attachParameters (nullptr); // its listeners go before the parameters do
    store.setListener (nullptr);
}

//==================================================================================================
const juce::String TierProcessor::getName() const
{
    return instrument ? "Ostrivel TIER Instrument" : "Ostrivel TIER";
}

void TierProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const bool changed = std::abs (rate - sampleRate.load()) > rateToleranceHz;
    // The store's rate first: a sound the message thread makes from here on is made at the new one.
    store.setFrameRate (rate);
    sampleRate.store (rate);

    // COMPLEX tiers play through Rubber Band units, made and warmed up here rather than at
    // construction, where the host has not said its rate yet.
    engine.setStretchUnitFactory (makeStretcherFactory());
    engine.prepare (maximumBlockSize, instrument, rate);
    setLatencySamples (engine.lookahead());
    freePosition = 0.0;

    if (changed)
        refetchSamplesAtRate (rate);
}

void TierProcessor::refetchSamplesAtRate (double rate)
{
    bool guideLost = false;
    for (int slot = 0; slot < slotCount; ++slot)
    {
        // The user may change the slot while its sample is made again (a host may prepare on a
        // thread of its own): the fresh sample lands only where the slot still holds the one it
        // replaces. Whatever took its place is made again too when it is still at another rate
        // (a choice that read the rate before it moved).
        for (bool first = true;; first = false)
        {
            const Tier old = getTier (slot);
            if (old.kind != 1 || old.sample == nullptr)
                break;
            if (!first && std::abs (old.sample->rate - rate) <= rateToleranceHz)
                break;

            // Without the lock: synthesis and decoding may take a while.
            const double ratio = rate / old.sample->rate;
            SamplePtr fresh = refetchSample (old);

            bool landed = false;
            store.modify (
                [&] (Model& m)
                {
                    auto& t = m.tiers[(size_t) slot];
                    if (t.kind != 1 || t.sample != old.sample)
                        return;
                    landed = true;
                    if (fresh != nullptr)
                    {
                        rescaleSlot (t, old.sample->numFrames, fresh->numFrames, ratio);
                        t.sample = fresh;
                    }
                    else
                    {
                        t.path = old.sample->path.isNotEmpty() ? old.sample->path : t.name;
                        t.sample.reset();
                        guideLost = slot == guideSlot;
                    }
                });
            if (landed)
                break;
        }
    }

    publishRenderSnapshot();
    // The guide's hits still lead the tiers, but nothing of it is heard any more: say why.
    if (guideLost)
        reportMissingGuideAudio();
}

void TierProcessor::reportMissingGuideAudio()
{
    const auto guide = getTier (guideSlot);
    if (sourceMissing (guide))
        setStatus (status::guideAudioMissing (describeSource (guide)));
}

void TierProcessor::releaseResources()
{
    // No block follows until the next prepare: the window shows nothing playing rather than what the
    // last block left.
    engine.telemetry().showIdle();
}

double TierProcessor::getTailLengthSeconds() const
{
    return 2.0;
}
bool TierProcessor::acceptsMidi() const
{
    return true;
}
bool TierProcessor::producesMidi() const
{
    return false;
}
bool TierProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* TierProcessor::createEditor()
{
    const auto factory = editorFactory.load();
    return factory != nullptr ? factory (*this) : nullptr;
}

bool TierProcessor::hasEditor() const
{
    return editorFactory.load() != nullptr;
}

//==================================================================================================
int TierProcessor::getNumPrograms()
{
    return (int) programList().size();
}

int TierProcessor::getCurrentProgram()
{
    const auto list = programList();
    const auto found = std::find (list.begin(), list.end(), store.getFactoryIndex());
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

void TierProcessor::changeProgramName (int, const juce::String&) { }

std::vector<int> TierProcessor::programList() const
{
    return tier::programList (instrument);
}

juce::AudioProcessorValueTreeState::ParameterLayout TierProcessor::parameterLayout()
{
    return param::makeLayout();
}

float TierProcessor::getParameterValue (const juce::String& id) const
{
    return parameterValue (parameters, id);
}

void TierProcessor::setParameterValue (const juce::String& id, float value)
{
    setParameterGesture (parameters, id, value);
}

void TierProcessor::loadFactoryPreset (int index)
{
    applyFactoryPreset (*this, index);
}

void TierProcessor::programChanged()
{
    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

juce::File TierProcessor::defaultPresetFile()
{
    return tier::defaultPresetFile();
}

juce::File TierProcessor::presetsFolder()
{
    return tier::presetsFolder();
}

// The parameter tree, the undo history and the window belong to the message thread, where the
// parameter tree's timer writes changes into the shared history. A host may save or restore from
// a thread of its own, so the message thread is held still meanwhile (on the message thread
// itself the lock is taken at once).
//
// A program the host chose waits for the next service pass, but the host already shows it: a
// save made before that pass must hold it, and a state restored after it must not be replaced by
// it a moment later. The later of the two calls wins.
void TierProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::MessageManagerLock messageThreadHeld;
    applyRequestedProgram();
    writeHostState (*this, destData);
}

void TierProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::MessageManagerLock messageThreadHeld;
    programRequest.exchange (-1);
    readHostState (*this, data, sizeInBytes);
}

//==================================================================================================
bool TierProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (!isMonoOrStereo (mainOut))
        return false;

    const auto mainIn = layouts.getMainInputChannelSet();
    if (instrument)
        return mainIn.isDisabled();

    if (mainIn != mainOut)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference (1);
        if (!sidechain.isDisabled() && !isMonoOrStereo (sidechain))
            return false;
    }
    return true;
}

//==================================================================================================
void TierProcessor::modelChanged (ModelChange what)
{
    if (what == ModelChange::slots)
    {
        const std::lock_guard<std::mutex> lock (publishMutex);
        snapshotTempo.store (songTempo());
        renderHandover.publishSnapshot (buildRenderSnapshot());
        // An audio guide of no bar length is heard in a loop worked out at this tempo; its hits
        // are answered on the beats they fall on at the same tempo.
        if (snapshotTempo.load() != guideClipTempo
            && store.read ([] (const Model& m) { return guideClipFollowsTempo (m.tiers[(size_t) guideSlot]); }))
            publishGuideClipTable();
    }
    else if (what == ModelChange::guideClip)
    {
        const std::lock_guard<std::mutex> lock (publishMutex);
        publishGuideClipTable();
    }
    else if (what == ModelChange::program)
    {
        programChanged();
    }
}

void TierProcessor::publishGuideClipTable()
{
    const double tempo = snapshotTempo.load();
    const auto clip = store.read ([tempo] (const Model& m)
                                  { return playedGuideClip (m.guideClip, m.tiers[(size_t) guideSlot], tempo); });
    guideClipTempo = tempo;
    renderHandover.publishClipTable (buildClipEventTable (clip));
}

void TierProcessor::setSongTempo (double bpm) noexcept
{
    if (std::isfinite (bpm))
        engine.telemetry().tempo.store (std::clamp (bpm, minTempoBpm, maxTempoBpm), std::memory_order_relaxed);
}

std::unique_ptr<RenderSnapshot> TierProcessor::buildRenderSnapshot() const
{
    return store.read ([this] (const Model& m)
                       { return makeRenderSnapshot (m.pattern, m.tiers, m.fillProgram, snapshotTempo.load()); });
}
} // namespace tier
