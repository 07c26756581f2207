#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "analysis/MidiClip.h"
#include "analysis/PitchShiftBankBuilder.h"
#include "analysis/SampleData.h"
#include "engine/Engine.h"
#include "processor/Model.h"
#include "processor/RenderHandover.h"
#include "processor/SampleCache.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

/** The plug-in processor: one per plug-in instance, created by the host's plug-in client.

    Owns everything of one instance: the parameters, the undo manager, the real-time engine,
    the model (five tiers, pattern, fill program, recipe, guide clip), the load pool, the status
    text and change counter, and the hand-over between the message thread and the audio thread.

    Threads: construction, destruction, the 33 ms timer, edits and the editor run on the message
    thread; prepareToPlay on the host's preparing thread (never while processBlock runs);
    processBlock on the audio thread, which reads the model only through render snapshots and
    the parameters only through cachedParams. `modelMutex` guards the model members; the audio
    thread takes no lock.

    Members are public so that the editor, the preset code and the tests reach them as the
    processor's own code does; their grouping below is also their construction order. */
class TierProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    //==============================================================================================
    /** One model slot: 0 to 3 are the user's tiers, 4 the guide slot (an audio guide clip).
        A plain value: a copy shares the immutable sample. Positions are frames of `sample`. */
    struct Tier
    {
        std::int32_t kind = 0;       // 0 empty, 1 sample, 2 the track itself (effect build, named "TRACK")
        tier::SamplePtr sample;      // may be null while kind is 1: the source is missing
        std::int32_t builtin = -1;   // built-in sound index 0..13, -1 for any other source
        juce::String name;
        juce::String path;           // kept when the sample cannot be found, to show it missing
        tier::StepArray steps {};    // only the first pattern.length steps play
        std::int32_t start = 0;      // region start
        std::int32_t end = 0;        // region end; end <= start means "to the end of the sample"
        std::vector<std::int32_t> slices;
        std::int32_t sliceMode = 0;  // 0 transients, 1..4 grid of 1, 1/2, 1/4, 1/8 beat, 5 manual, 6 none
        float sliceSense = 0.6f;     // transient sensitivity for slice mode 0
        double bars = 0.0;           // 0 automatic, -1 free, > 0 fixed number of 4/4 bars
        std::int32_t root = -1;      // MIDI note, -1 automatic
        bool loading = false;        // a background load into this slot is under way
    };

    static constexpr int numUserTiers = 4;
    static constexpr int numSlots = 5;
    static constexpr int guideSlot = 4;
    static constexpr int numParameters = 111;

    /** Largest host state, preset file or default file accepted, in bytes (256 MiB). */
    static constexpr std::int64_t maxStateBytes = 268435456;

    //==============================================================================================
    /** loadDefaults: apply the build's default preset and the user's default file (the host's
        plug-in client always passes true). instrument: the instrument deliverable. */
    TierProcessor (bool loadDefaults, bool instrument);
    ~TierProcessor() override;

    // --- Host-facing operations of juce::AudioProcessor --------------------------------------------
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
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

    // --- Programs and presets --------------------------------------------------------------------
    /** Factory preset indices offered as host programs, in library order. */
    std::vector<int> programList() const;

    /** Applies factory preset `index` (clamped) as one undo step "Preset". Off the audio thread. */
    void loadFactoryPreset (int index);

    /** "default.tier" in "Ostrivel Audio/Tier" under the user's application-data folder. */
    static juce::File defaultPresetFile();

    // --- Model access ----------------------------------------------------------------------------
    /** A copy of slot `index` (clamped to 0..4), taken under modelMutex. */
    Tier getTier (int index) const;

    /** Moves a tier's region and slice points onto a sample of `numFrames` frames whose rate is
        `ratio` times the old one: start into 0..numFrames-1, end after start and at most
        numFrames, slice points scaled without clamping. */
    static void rescaleRegion (Tier& tier, std::int32_t numFrames, double ratio);

    // --- Status ----------------------------------------------------------------------------------
    /** Replaces the status text under modelMutex and bumps changeCounter. */
    void setStatus (const juce::String& text);
    /** A copy of the status text, taken under modelMutex. */
    juce::String getStatus() const;

    // --- Housekeeping ----------------------------------------------------------------------------
    /** The message thread's service pass: run by the processor's and the editor's 33 ms timers. */
    void serviceNonRealtime();

    /** Clears the undo history after flushing pending parameter changes into the parameter tree,
        so that nothing recorded before this call can surface as an undo step later. */
    void clearUndoHistory();


    // --- Edits and undo (every undoable model change; message thread) -----------------------------
    /** Opens an edit. Pairs nest; only the outermost takes the "before" tree and pins the samples. */
    void beginEdit();
    /** Closes an edit. The outermost close records one ModelAction under undoName when the model
        changed. sameTransaction: the caller already began the undo transaction (with
        beginUndoTransaction) and wants this step in it; false begins a new one named undoName. */
    void endEdit (const juce::String& undoName, bool sameTransaction);
    /** Runs fn on slot index (0..4) under modelMutex, publishes a snapshot, bumps changeCounter;
        as undo step "Edit tier" when undoable (or joined to an open edit). Nothing for a bad index. */
    void editTier (int index, const std::function<void (Tier&)>& fn, bool undoable);
    using PatternEdit = std::function<void (tier::Pattern&, std::array<Tier, 5>&, tier::FillProgram&)>;
    /** The same for the pattern, all five slots and the fill program ("Edit pattern"); the pattern
        length is clamped to 1..64 afterwards. */
    void editPattern (const PatternEdit& fn, bool undoable);
    /** Begins a named undo transaction for an operation that changes parameters and the model
        together. Parameter changes still waiting in the parameter tree are recorded first, so they
        stay in the transaction they belong to. */
    void beginUndoTransaction (const juce::String& name);
    /** Records parameter changes the parameter tree has not yet written into the undo history. */
    void flushParameterChanges();

    // --- Program tree (the model as a "PROGRAM" value tree; takes modelMutex itself) --------------
    /** The model as a "PROGRAM" tree; includeAudio adds the stored FLAC bytes of file samples. */
    juce::ValueTree writeProgram (bool includeAudio) const;
    /** Replaces the model by a "PROGRAM" tree (fetching every sample on the calling thread), voids
        running loads, publishes the snapshot and the guide clip table. keepGuide leaves slot 4 and
        the guide clip as they are (undo of a step that did not change the guide). Records no undo. */
    void readProgram (const juce::ValueTree& program, bool keepGuide = false);
    /** Builds the guide clip's event table from a copy of guideClip, hands it to the audio thread
        and bumps changeCounter. Caller must not hold modelMutex. */
    void publishGuideClip();

    // --- Non-real-time service ---------------------------------------------------------------------
    /** One finished background load, handed from a pool thread to the service. */
    struct PendingLoad
    {
        std::int32_t tier = 0;        // slot 0..4
        std::int32_t generation = 0;  // the slot's loadGeneration when the load started
        tier::SamplePtr sample;       // null when the load failed
        juce::String message;         // the loader's error or warning, may be empty
        juce::File file;              // the file loaded
        double rate = 0.0;            // the sampleRate the audio was prepared for, Hz
    };
    /** A copy of the recent-hit list (at most 800, oldest first), taken under modelMutex. */
    std::vector<tier::TrackHit> recentHits() const;

    // --- Sample cache and source fetching (any non-audio thread; caller must not hold modelMutex) --
    /** The live sample cached under identity at the current sampleRate, or null. */
    tier::SamplePtr findCachedSample (const juce::String& identity) const;
    /** Registers a sample under its hash and own rate and sweeps expired entries. */
    void cacheSample (const tier::SamplePtr& sample);
    /** Built-in sound `sound` (0..13) at the current rate and song tempo, from the cache or
        synthesised and analysed; null for a bad number or an unusable result. */
    tier::SamplePtr makeBuiltinSource (int sound);

    // --- Tier operations (message thread) ----------------------------------------------------------
    /** Starts loading file into slot index (0..4) on the load pool; the service assigns it. */
    void loadFile (int index, const juce::File& file);
    /** Puts a ready sample into slot index as one undo step "Load sample"; a null sample reports
        the failed load with message. setParameters: write the tier's play parameters from the
        analysis when the tier held no sample before. */
    void assignSource (int index, tier::SamplePtr sample, bool setParameters, const juce::String& message);
    /** Loads built-in sound `sound` (0..13) into slot index. */
    void loadBuiltin (int index, int sound);
    /** Makes tier index (0..3) the track itself (effect build only). */
    void setSelf (int index);
    /** Empties slot index (0..4), keeping its steps; slot 4 also loses the guide clip. */
    void clearSlot (int index);
    /** Recomputes the slices of slot index (clamped to 0..4) as an undoable tier edit. */
    void reslice (int index);

    //==============================================================================================
    // Members, in construction order. Other sections insert their members at the marked places.

    // --- Identity, parameters, engine ------------------------------------------------------------
    const bool instrument;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    tier::Engine engine;
    // What every sample load uses to give tonal loops their pre-shifted copies.
    const tier::PitchShiftBankBuilder shiftBank {};
    std::atomic<std::uint64_t> changeCounter { 0 };

    // --- The model (guarded by modelMutex) -------------------------------------------------------
    mutable std::mutex modelMutex;
    std::array<Tier, numSlots> tiers {};
    tier::Pattern pattern {};
    tier::FillProgram fillProgram {};
    tier::Recipe recipe {};
    tier::MidiClip guideClip {}; // the dropped MIDI guide clip: no notes, 4 beats, no name
    juce::String statusText { "Drop a sample on a tier. It follows the guide." };
    juce::String presetName { "INIT" };

    // --- LEARN, hit history, sample cache, edit bookkeeping --------------------------------------
    // Sample cache (guarded by modelMutex): weak references by identity and rate.
    tier::SampleCache sampleCache;
    // Recent guide hits and tier triggers for the editor, at most 800, oldest first (modelMutex).
    std::deque<tier::TrackHit> hitHistory;
    // Captures of the current LEARN take, in arrival order (modelMutex).
    std::vector<tier::LearnCapture> learnCaptures;
    // Edit bookkeeping (message thread): nesting depth, the outermost "before" tree and the
    // samples it names, kept alive while the edit is open.
    juce::ValueTree editBefore;
    std::vector<tier::SamplePtr> pinnedSamples;
    std::int32_t editDepth = 0;

    // --- Snapshot tempo and background loads -----------------------------------------------------
    double snapshotTempo = 120.0;
    std::mutex pendingLoadsMutex; // guards pendingLoads only; never held with modelMutex
    std::vector<PendingLoad> pendingLoads;
    std::array<std::atomic<std::int32_t>, numSlots> loadGeneration {};
    // Per slot, the generation of the latest loadFile (message thread): tells a load voided by
    // another operation from one replaced by a newer file load.
    std::array<std::int32_t, numSlots> fileLoadGeneration {};
    // Per slot (message thread): the name an empty slot had before a file load showed the file's
    // name on it, so the finished load is recorded from the slot as the user left it.
    struct LoadingName
    {
        juce::String before, shown;
    };
    std::array<LoadingName, numSlots> loadingNames {};
    juce::ThreadPool loadPool { 2 };

    // --- Audio-thread hand-over: mailboxes, current and parked pointers, retired rings ----------
    // Render snapshots and guide-clip tables reach the audio thread through one-slot mailboxes
    // (atomic exchange); what the audio thread replaces comes back through rings of 33 and 17
    // slots and is freed on the message thread. A replaced snapshot stays parked until a block
    // ends with no tier voice still playing a sample only it holds. See processor/RenderHandover.h.

    /** A new snapshot of the model, copied under modelMutex (taken here: callers must not hold
        it). Loop lengths of free-length regions use snapshotTempo. Any non-audio thread. */
    std::unique_ptr<tier::RenderSnapshot> buildRenderSnapshot() const;
    /** Sets snapshotTempo from the song tempo, builds a snapshot, hands it to the audio thread
        (freeing one still waiting unseen) and bumps changeCounter. Any non-audio thread; one
        publisher at a time. */
    void publishRenderSnapshot();
    /** Hands a guide clip's event table to the audio thread (freeing one still waiting unseen). */
    void publishClipTable (std::unique_ptr<tier::ClipEventTable> table);
    /** Frees what the audio thread handed back. Message thread (the non-real-time service). */
    void freeRetiredRenderObjects();

    tier::RenderHandover<tier::RenderSnapshot, tier::ClipEventTable> renderHandover;

    // --- A/B compare -----------------------------------------------------------------------------

    // --- Preset identity, host program request ---------------------------------------------------
    std::atomic<bool> userPreset { false };
    std::atomic<std::int32_t> factoryIndex { 0 };
    std::atomic<std::int32_t> programRequest { -1 };

    // --- Audio-side settings ---------------------------------------------------------------------
    double sampleRate = 48000.0;  // the engine's current rate, Hz
    double freePosition = 0.0;    // free-running transport position, quarter notes

    // --- Host MIDI event array (512 records, allocated once) -------------------------------------
    std::vector<tier::HostMidiEvent> hostMidi = std::vector<tier::HostMidiEvent> (tier::maxHostMidiEvents);

    // --- Parameter lookup, filled once in the constructor ----------------------------------------
    /** ID -> the parameter's atomic raw value. */
    std::map<juce::String, std::atomic<float>*> parameterMap;
    /** Entry k * 22 + i: suffix i of tier k; entries 88..110: the 23 globals in layout order. */
    std::array<std::atomic<float>*, numParameters> cachedParams {};

private:
    static BusesProperties busesFor (bool instrument);
    void timerCallback() override;
    void applyUserDefaultFile();
    void refetchSamplesAtRate (double rate);
    tier::SamplePtr fetchSampleAtRate (const Tier& old, double rate, double tempo);

    // Model operations: one "TIER" element read into a slot (samples fetched on the calling
    // thread), and one finished background load handed to its slot by the service.
    Tier readTier (const juce::ValueTree& tree, double frameRatio, double rate, double tempo);
    void takeFinishedLoad (const PendingLoad& load);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TierProcessor)
};
