#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "analysis/PitchShiftBankBuilder.h"
#include "engine/Engine.h"
#include "model/Model.h"
#include "model/ModelStore.h"
#include "model/Parameters.h"
#include "presets/LearnProgram.h"
#include "presets/PresetFiles.h"
#include "presets/PresetHost.h"
#include "processor/AudioCallback.h"
#include "processor/RenderHandover.h"
#include "processor/SampleSources.h"
#include "processor/ServiceTimer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tier
{
/** The plug-in processor: one per plug-in instance, created by the host's plug-in client.

    Owns everything of one instance: the model store (the model, its lock, edits and undo), the
    parameters, the real-time engine, the sample sources, the load pool, and the hand-over between
    the message thread and the audio thread. It listens to the store and hands every new state of
    the slots and the guide clip to the audio thread.

    Threads: construction, the 33 ms timer, edits and the editor run on the message thread;
    destruction on any thread (it waits for a service pass under way); prepareToPlay on the
    host's preparing thread (never while processBlock runs); processBlock on the audio thread,
    which reads the model only through render snapshots and the parameters only through
    cachedParams, and takes no lock.

    The editor is not part of this library: whoever links it installs a factory with
    setEditorFactory. Members are grouped in construction order. */
class TierProcessor : public juce::AudioProcessor,
                      public ParameterStepsOwner,
                      private PresetHost,
                      private ModelStore::Listener
{
public:
    /** One model slot (see processor/Model.h). */
    using Tier = TierSlot;

    /** Makes the window of a processor; installed once per process by whoever links the editor. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (TierProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;

    //==============================================================================================
    /** loadDefaults: apply the build's default preset and (with applyUserDefault) the user's
        default file on top (the host's plug-in client always passes true for both).
        instrument: the instrument deliverable. */
    TierProcessor (bool loadDefaults, bool instrument, bool applyUserDefault = true);
    ~TierProcessor() override;

    // --- Host-facing operations of juce::AudioProcessor --------------------------------------------
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    /** The effect: the input delayed by the reported latency, read from the engine's own delay
        line while the engine keeps running underneath, so engaging or releasing bypass neither
        skips nor repeats the track. The instrument: as the framework does (silence), the window
        showing nothing playing. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    /** The window made by the installed editor factory; null when none is installed. */
    juce::AudioProcessorEditor* createEditor() override;
    /** True once an editor factory is installed. */
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // --- Parameters ------------------------------------------------------------------------------
    /** The 111 parameters in layout order: 23 globals, then 22 per tier for tiers 1 to 4. */
    static juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout();

    /** Raw (unnormalised) value of a parameter, 0 for an unknown ID. Any thread. */
    float getParameterValue (const juce::String& id) const;

    /** Sets a parameter from its own range as one host-visible gesture. Message thread. */
    void setParameterValue (const juce::String& id, float value);

    /** How the parameter tree's changes are cut into undo steps, for the controls bound to it. */
    ParameterSteps* parameterSteps() noexcept override { return store.parameterUndoSteps(); }

    // --- Programs and presets --------------------------------------------------------------------
    /** Factory preset indices offered as host programs, in library order. */
    std::vector<int> programList() const;

    /** Applies factory preset `index` (clamped) as one undo step "Preset". Off the audio thread. */
    void loadFactoryPreset (int index);

    /** "default.tier" in "Ostrivel Audio/Tier" under the user's application-data folder. */
    static juce::File defaultPresetFile();
    /** "Ostrivel Audio/Tier/Presets" under the user's application-data folder. */
    static juce::File presetsFolder();

    // --- User presets, default state and A/B compare (message thread; outcomes in the status) --------
    void savePresetToFile (const juce::File& file) { tier::savePresetToFile (*this, file); }
    bool loadPresetFromFile (const juce::File& file) { return tier::loadPresetFromFile (*this, file); }
    /** Restores a host state saved in a file, keeping the name the state holds. */
    bool restoreStateFile (const juce::File& file) { return tier::restoreStateFile (*this, file); }
    void saveAsDefault() { tier::saveAsDefault (*this); }
    void resetToFactoryDefault() { tier::resetToFactoryDefault (*this); }
    void toggleAB() { abCompare.toggle (*this); }
    void copyAB() { abCompare.copy (*this); }
    /** True while B is the active side of A/B compare. */
    bool abActiveB() const noexcept { return abCompare.activeB; }

    // --- The model, through the store --------------------------------------------------------------
    /** A copy of slot `index` (clamped to 0..4). */
    Tier getTier (int index) const { return store.getTier (index); }

    void setStatus (const juce::String& text) { store.setStatus (text); }
    juce::String getStatus() const { return store.getStatus(); }

    void beginEdit() { store.beginEdit(); }
    void endEdit (const juce::String& undoName, bool sameTransaction) { store.endEdit (undoName, sameTransaction); }
    void editTier (int index, const std::function<void (Tier&)>& fn, bool undoable)
    {
        store.editTier (index, fn, undoable);
    }
    using PatternEdit = ModelStore::PatternEdit;
    void editPattern (const PatternEdit& fn, bool undoable) { store.editPattern (fn, undoable); }
    void beginUndoTransaction (const juce::String& name) { store.beginUndoTransaction (name); }
    void flushParameterChanges() { store.flushParameterChanges(); }
    void clearUndoHistory() { store.clearUndoHistory(); }

    juce::ValueTree writeProgram (bool includeAudio) const { return store.writeProgram (includeAudio); }
    void readProgram (const juce::ValueTree& program, bool keepGuide = false)
    {
        store.readProgram (program, keepGuide);
    }

    /** Hands a new render snapshot of the model to the audio thread. Any non-audio thread;
        publishers on several threads take turns (publishMutex). */
    void publishRenderSnapshot() { store.notify (ModelChange::slots); }
    /** Hands the guide clip's event table to the audio thread. Caller holds no store lock. */
    void publishGuideClip() { store.notify (ModelChange::guideClip); }

    /** A copy of the recent-hit list (at most 800, oldest first). */
    std::vector<TrackHit> recentHits() const { return store.recentHits(); }

    // --- Sample cache and source fetching (any non-audio thread) -----------------------------------
    /** The live sample cached under identity at the current sampleRate, or null. */
    SamplePtr findCachedSample (const juce::String& identity) const
    {
        return store.findCachedSample (identity, sampleRate.load());
    }
    /** Registers a sample under its hash and own rate and sweeps expired entries. */
    void cacheSample (const SamplePtr& sample) { store.cacheSample (sample); }
    /** Built-in sound `sound` (0..13) at the current rate and song tempo, from the cache or
        synthesised and analysed; null for a bad number or an unusable result. */
    SamplePtr makeBuiltinSource (int sound) override { return sources.builtin (sound); }

    // --- Housekeeping ----------------------------------------------------------------------------
    /** The message thread's service pass: run by the processor's and the editor's 33 ms timers. */
    void serviceNonRealtime();
    /** The tempo the song is about to play at, BPM: an offline host that gives the plug-in its
        sources before the first block says it here, as a live host's blocks do, so that loads,
        free-length loops and an audio guide's clip are worked out at it. Message thread, before
        processing starts. */
    void setSongTempo (double bpm) noexcept;

    // --- Tier operations (message thread) ----------------------------------------------------------
    /** Starts loading file into slot index (0..4) on the load pool; the service assigns it. */
    void loadFile (int index, const juce::File& file);
    /** Puts a ready sample into slot index as one undo step "Load sample"; a null sample reports
        the failed load with message. setParameters: write the tier's play parameters from the
        analysis when the tier held no sample before. */
    void assignSource (int index, SamplePtr sample, bool setParameters, const juce::String& message);
    /** Loads built-in sound `sound` (0..13) into slot index. */
    void loadBuiltin (int index, int sound);
    /** Makes tier index (0..3) the track itself (effect build only). */
    void setSelf (int index);
    /** Empties slot index (0..4), keeping its steps; slot 4 also loses the guide clip. */
    void clearSlot (int index);
    /** Recomputes the slices of slot index (clamped to 0..4) as an undoable tier edit. */
    void reslice (int index);
    /** Writes library rhythm `row` (0..39) into tier index (0..3) as one undo step "Edit pattern";
        a tier that plays from the guide or freely is switched to Pattern in the same step. Bad
        numbers do nothing. */
    void applyRhythm (int index, int row);

    // --- The guide clip (message thread) -----------------------------------------------------------
    /** Makes a dropped file the guide clip, by its extension: a MIDI file (no undo step; it
        empties the guide slot) or an audio file, decoded here, whose hits become the clip's notes
        (one undo step "Load sample"). A refusal leaves the guide as it was and only says why in
        the status text. True when a guide clip was loaded. */
    bool loadGuideFile (const juce::File& file);
    /** Removes the guide clip and the audio guide, without an undo step. */
    void clearGuide();

    /** True while any file load runs on the pool or waits for the service, or while slot index
        still shows a load under way. */
    bool isLoadPending (int index) const;

    // --- LEARN (message thread) --------------------------------------------------------------------
    /** Turns one take into the steps and rules of tiers 1 to 4 by the recipe's rules: (pattern,
        recipe, captures in arrival order, take number). */
    using LearnProgramBuilder
        = std::function<LearnProgram (const Pattern&, const Recipe&, const std::vector<LearnCapture>&, int)>;

    /** Arms LEARN for tier tierIndex (clamped to 0..3): the engine records one pattern of the guide
        from the next pattern start. Arming again starts over. */
    void armLearn (int tierIndex);

    /** Writes the finished take: into the armed tier, or, with a recipe in the effect build, into
        the tiers its rules select. Run by the service when the engine reports a take done. */
    void completeLearnTake();

    /** The tier the latest take was armed for (0..3). */
    int learnTarget() const noexcept { return learnTier; }
    /** Takes written into tiers so far (a take that heard nothing is not counted). */
    int learnTakesWritten() const noexcept { return learnWrites; }

    /** How recipe takes become tiers: the preset library's LEARN program, replaceable by tests.
        Without one, a recipe take is written into the armed tier like any other take. */
    LearnProgramBuilder learnProgramBuilder = buildLearnProgram;

    /** How a slot's sample is made again when the host changes the rate: the sample sources,
        replaceable by tests. Called on the preparing thread without any lock held. */
    using SampleRefetch = std::function<SamplePtr (const Tier&)>;
    SampleRefetch refetchSample = [this] (const Tier& slot) { return sources.fetchAgain (slot); };

    //==============================================================================================
    // Members, in construction order.

    const bool instrument;
    ModelStore store;
    juce::AudioProcessorValueTreeState parameters;
    /** Every parameter's raw value in param::cachedSlot order, for the audio thread. */
    const param::CachedValues cachedParams;
    /** The last finite value of each parameter the audio thread read (audio thread only). */
    LastGoodValues lastGoodParams = defaultParameterValues();
    Engine engine;
    // What every sample load uses to give tonal loops their pre-shifted copies.
    const PitchShiftBankBuilder shiftBank {};
    SampleSources sources { store, engine.telemetry().tempo, shiftBank };

    // --- Snapshot tempo and background loads -----------------------------------------------------
    /** One finished background load, handed from a pool thread to the service. */
    struct PendingLoad
    {
        std::int32_t tier = 0; // slot 0..4
        std::int32_t generation = 0; // the slot's load generation when the load started
        SamplePtr sample; // null when the load failed
        juce::String message; // the loader's error or warning, may be empty
        juce::File file; // the file loaded
        double rate = 0.0; // the sampleRate the audio was prepared for, Hz
    };

    /** The song tempo the last render snapshot worked out free-length loops at, BPM. Written by
        the publisher; read by the message thread's slicing and tempo following. */
    std::atomic<double> snapshotTempo { 120.0 };
    /** The tempo the last guide-clip table was made at, BPM (it matters for an audio guide of no
        bar length, whose hits are placed at the snapshot's tempo). Guarded by publishMutex. */
    double guideClipTempo = 120.0;
    /** Makes the publishers one at a time: the message thread and a host's preparing thread of its
        own may both hand the audio thread a new snapshot. Never taken on the audio thread. */
    std::mutex publishMutex;
    mutable std::mutex pendingLoadsMutex; // guards pendingLoads only; never held with the store's lock
    std::vector<PendingLoad> pendingLoads;
    // Per slot, the generation of the latest loadFile (message thread): tells a load voided by
    // another operation from one replaced by a newer file load.
    std::array<std::int32_t, slotCount> fileLoadGeneration {};
    juce::ThreadPool loadPool { 2 };

    // --- Audio-thread hand-over ------------------------------------------------------------------
    // Render snapshots and guide-clip tables reach the audio thread through one-slot mailboxes
    // (atomic exchange); what the audio thread replaces comes back through rings and is freed on
    // the message thread. See processor/RenderHandover.h.

    /** A new snapshot of the model. Loop lengths of free-length regions use snapshotTempo. Any
        non-audio thread. */
    std::unique_ptr<RenderSnapshot> buildRenderSnapshot() const;

    RenderHandover<RenderSnapshot, ClipEventTable> renderHandover;

    // --- Host program request, audio-side settings -------------------------------------------------
    std::atomic<std::int32_t> programRequest { -1 };
    /** Loads the factory preset of the host's latest program change, if one waits. [message thread] */
    void applyRequestedProgram();
    // The engine's current rate, Hz: written by the host's preparing thread, read by the message
    // thread's loads and the audio thread.
    std::atomic<double> sampleRate { 48000.0 };
    double freePosition = 0.0; // free-running transport position, quarter notes

    /** The two A/B compare slots and the active side; message thread only. */
    AbCompare abCompare;

    // Host MIDI event array (512 records, allocated once).
    std::vector<HostMidiEvent> hostMidi = std::vector<HostMidiEvent> (maxHostMidiEvents);

private:
    std::int32_t learnTier = 0; // the armed tier, 0..3
    std::int32_t learnTakeNumber = 1; // recipe takes so far plus one, for the builder's chances
    std::int32_t learnWrites = 0;

    /** Runs serviceNonRealtime every 33 ms on the message thread; started last in the constructor
        and stopped first in the destructor. */
    std::unique_ptr<ServiceTimer> serviceTimer;

    void writeLearnedTier (const std::vector<LearnCapture>& take);
    void writeLearnedTiers (const std::vector<LearnCapture>& take, const LearnProgram& program);

    /** Rates closer than this are the same rate: samples are not made again for them, Hz. */
    static constexpr double rateToleranceHz = 0.5;

    static BusesProperties busesFor (bool instrument);
    /** The engine's song tempo, never below minTempoBpm. */
    double songTempo() const noexcept
    {
        return std::max (minTempoBpm, engine.telemetry().tempo.load (std::memory_order_relaxed));
    }
    void modelChanged (ModelChange what) override;
    /** Hands the audio thread the event table of the clip the tiers follow at snapshotTempo. */
    void publishGuideClipTable();
    void refetchSamplesAtRate (double rate);
    void takeFinishedLoad (const PendingLoad& load);

    // PresetHost
    ModelStore& modelStore() override { return store; }
    juce::AudioProcessorValueTreeState& parameterTree() override { return parameters; }
    double sliceTempo() const override { return snapshotTempo.load(); }
    void programChanged() override;
    void stateRestored() override { reportMissingGuideAudio(); }

    /** Says in the status that the audio guide clip's file was not found, when it was not. */
    void reportMissingGuideAudio();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TierProcessor)
};
} // namespace tier
