#pragma once

#include "engine/TrackHit.h"
#include "model/Model.h"
#include "model/ParameterSteps.h"
#include "model/SampleCache.h"
#include "model/SampleResolver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tier
{
/** What a change touched, so that the store's listener knows what to hand to the audio thread. */
enum class ModelChange
{
    slots, // the slots, the pattern or the fill program: the render snapshot is out of date
    guideClip, // the dropped MIDI guide clip: its event table is out of date
    display, // only what the window shows (status, preset identity, a slot's loading state)
    program // an undo or redo put back another preset's identity: the host's program changed
};

/** Which preset the model is: its name, whether it came from a user file, and the factory preset
    (the host's program) last applied. */
struct PresetIdentity
{
    juce::String name;
    bool user = false;
    int factory = 0;

    bool operator== (const PresetIdentity& o) const { return name == o.name && user == o.user && factory == o.factory; }
    bool operator!= (const PresetIdentity& o) const { return !(*this == o); }
};

/** The model of one plug-in instance and everything guarded by its lock: the five slots, the
    pattern, the fill program, the recipe and the guide clip; the status text and the preset
    identity; the sample cache; the recent guide hits and LEARN captures; and the edits and undo
    steps that change the model.

    Threads: reads and the lock-holding helpers may be called from any thread but the audio
    thread, which never sees the store (it gets copies inside render snapshots). Edits, undo and
    every operation that records an undo step run on the message thread. The lock is private:
    callers see the model only through read, modify and the edits, which hold it for the length of
    the function they are given; the store itself never calls its listener or resolver with it held.

    Every change ends with notify, which tells the listener what changed (on the changing thread,
    with the lock released) and then advances the change counter that the window polls. */
class ModelStore
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called on the thread that made the change, without the store's lock. */
        virtual void modelChanged (ModelChange what) = 0;
    };

    using PatternEdit = std::function<void (Pattern&, std::array<TierSlot, slotCount>&, FillProgram&)>;

    /** Recent guide hits and tier triggers kept for the window, oldest dropped first. */
    static constexpr std::size_t maxRecentHits = 800;

    /** instrument: the instrument build, which has no slot playing the track itself. */
    explicit ModelStore (bool instrument);
    ~ModelStore();

    // --- Wiring, done once by the owner before the store is used --------------------------------
    void setListener (Listener* listener) noexcept { changeListener = listener; }
    /** Where readProgram fetches the samples a tree names. */
    void setSampleResolver (SampleResolver* resolver) noexcept { samples = resolver; }
    /** The parameter tree whose changes share the undo history with the model's; null detaches it
        (before the tree goes away). */
    void attachParameters (juce::AudioProcessorValueTreeState* tree);

    bool isInstrument() const noexcept { return instrument; }
    juce::UndoManager& undoManager() noexcept { return undo; }

    /** The rate the slots' frame positions are counted at, Hz; written into program trees. */
    void setFrameRate (double rate) noexcept { frames.store (rate, std::memory_order_relaxed); }
    double frameRate() const noexcept { return frames.load (std::memory_order_relaxed); }

    // --- Reading ---------------------------------------------------------------------------------
    /** Runs fn on the model under the lock and returns a copy of what it returns (never a
        reference into the model). fn must not call back into the store. */
    template <typename Fn> auto read (Fn&& fn) const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return fn (static_cast<const Model&> (model));
    }

    /** A copy of slot `index` (clamped to 0..4). */
    TierSlot getTier (int index) const;

    /** A copy of the whole model. */
    Model copyModel() const;

    /** The model as a "PROGRAM" tree; includeAudio adds the stored FLAC bytes of file samples. */
    juce::ValueTree writeProgram (bool includeAudio) const;

    // --- Changing --------------------------------------------------------------------------------
    /** Runs fn on the model under the lock. Records no undo step and tells nobody: the caller
        follows with notify once its change is complete. fn must not call back into the store. */
    template <typename Fn> void modify (Fn&& fn)
    {
        std::lock_guard<std::mutex> lock (mutex);
        fn (model);
    }

    /** Tells the listener what changed, then advances the change counter. Not under the lock. */
    void notify (ModelChange what);

    /** Advances with every change; the window compares it with the value it last showed. */
    std::uint64_t changeCount() const noexcept { return changeCounter.load(); }

    /** Replaces the model by a "PROGRAM" tree, fetching every sample on the calling thread, voids
        running loads and announces the new slots and guide clip. keepGuide leaves slot 4 and the
        guide clip as they are (undo of a step that did not change the guide). fromHistory: the tree
        is one this store wrote for an undo step, so its regions are taken exactly as written.
        Records no undo. */
    void readProgram (const juce::ValueTree& program, bool keepGuide = false, bool fromHistory = false);

    // --- Edits and undo (message thread) ----------------------------------------------------------
    /** Opens an edit. Pairs nest; only the outermost takes the "before" tree and pins the samples. */
    void beginEdit();
    /** Closes an edit. The outermost close records one undo step under undoName when the model
        changed. sameTransaction: the caller already began the undo transaction (with
        beginUndoTransaction) and wants this step in it; false begins a new one named undoName. */
    void endEdit (const juce::String& undoName, bool sameTransaction);
    /** Open edits (0 when none). */
    int openEdits() const noexcept { return editDepth; }

    /** Runs fn on slot index (0..4) under the lock and announces the new slots; as undo step
        "Edit tier" when undoable (or joined to an open edit). Nothing for a bad index. */
    void editTier (int index, const std::function<void (TierSlot&)>& fn, bool undoable);
    /** The same for the pattern, all five slots and the fill program ("Edit pattern"); the pattern
        length is clamped to 1..64 afterwards. */
    void editPattern (const PatternEdit& fn, bool undoable);

    /** Begins a named undo transaction for an operation that changes parameters and the model
        together. Parameter changes still waiting in the parameter tree are recorded first, so they
        stay in the transaction they belong to. */
    void beginUndoTransaction (const juce::String& name);
    /** Records parameter changes the parameter tree has not yet written into the undo history. */
    void flushParameterChanges();
    /** Clears the undo history after flushing pending parameter changes, so that nothing recorded
        before this call can surface as an undo step later. */
    void clearUndoHistory();
    /** An undo or redo of a model step ran: the next parameter change is a step of its own. */
    void historyMoved() noexcept;
    /** What cuts the parameter tree's changes into undo steps; nullptr without a tree. */
    ParameterSteps* parameterUndoSteps() noexcept { return parameterSteps.get(); }

    // --- Status and preset identity ----------------------------------------------------------------
    /** Replaces the status text and announces it. */
    void setStatus (const juce::String& text);
    juce::String getStatus() const;

    /** The current preset's name. Setting it announces nothing: its callers announce the whole
        preset change once it is complete. */
    void setPresetName (const juce::String& name);
    juce::String getPresetName() const;

    bool isUserPreset() const noexcept { return userPreset.load(); }
    void setUserPreset (bool user) noexcept { userPreset.store (user); }
    /** The factory preset last applied (also the host's current program). */
    int getFactoryIndex() const noexcept { return factoryIndex.load(); }
    void setFactoryIndex (int index) noexcept { factoryIndex.store (index); }
    PresetIdentity getPresetIdentity() const;
    /** Puts back an identity an undo step recorded, and announces it (ModelChange::program). */
    void restorePresetIdentity (const PresetIdentity& identity);

    // --- Sample cache ----------------------------------------------------------------------------
    /** The live sample cached under identity at rate, or null. */
    SamplePtr findCachedSample (const juce::String& identity, double rate) const;
    /** Registers a sample under its hash and own rate and sweeps expired entries. */
    void cacheSample (const SamplePtr& sample);

    // --- Heard hits and LEARN captures --------------------------------------------------------------
    /** Moves what the audio thread queued into the recent-hit list and the LEARN captures. */
    void takeQueuedHits (HitFifo& hits, LearnFifo& captures);
    /** A copy of the recent-hit list (at most maxRecentHits, oldest first). */
    std::vector<TrackHit> recentHits() const;
    /** A copy of the LEARN captures taken since the last clearLearnCaptures, in arrival order. */
    std::vector<LearnCapture> learnTake() const;
    /** Forgets the LEARN captures, for a new take. */
    void clearLearnCaptures();

    // --- Background loads --------------------------------------------------------------------------
    /** Voids every load running for slot index (0..4); returns the slot's new load generation. */
    std::int32_t voidLoads (int index) noexcept { return loadGenerations[(size_t) index].fetch_add (1) + 1; }
    /** The generation a load must carry to land in slot index (0..4). */
    std::int32_t loadGeneration (int index) const noexcept { return loadGenerations[(size_t) index].load(); }
    /** Starts a file load into slot index (0..4): voids the loads running for it and marks it
        loading; a slot without a sample shows `fileName` until the load ends. Returns the
        generation the load must carry to land. Does not notify. */
    std::int32_t beginLoad (int index, const juce::String& fileName);
    /** A load into slot index ends: a slot still showing the file's name gets its own name back,
        so that the step recording the load starts from the slot as the user left it. Leaves the
        loading flag to the caller. */
    void restoreNameBeforeLoad (int index);
    /** Drops the load running for slot index, for an operation that replaces what the slot holds:
        voids it, ends the slot's loading state and gives back the name the slot had before the
        file's. Does not notify. */
    void abandonLoads (int index);

private:
    const bool instrument;
    juce::UndoManager undo;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    std::unique_ptr<ParameterSteps> parameterSteps;
    Listener* changeListener = nullptr;
    SampleResolver* samples = nullptr;
    std::atomic<double> frames { 48000.0 };
    std::atomic<std::uint64_t> changeCounter { 0 };

    mutable std::mutex mutex; // guards everything below it but the atomics
    Model model;
    juce::String statusText { "Drop a sample on a tier. It follows the guide." };
    juce::String presetName { "INIT" };
    SampleCache sampleCache; // weak references by identity and rate
    std::deque<TrackHit> hitHistory;
    std::vector<LearnCapture> learnCaptures; // of the current LEARN take, in arrival order

    std::atomic<bool> userPreset { false };
    std::atomic<std::int32_t> factoryIndex { 0 };
    std::array<std::atomic<std::int32_t>, slotCount> loadGenerations {};
    // Per slot, under the lock: the name a slot without a sample had before a file load showed
    // the file's name on it, and that name.
    struct LoadingName
    {
        juce::String before, shown;
    };
    std::array<LoadingName, slotCount> loadingNames {};
    void restoreNameBeforeLoadLocked (size_t slot);

    // Edit bookkeeping (message thread): nesting depth, the outermost "before" tree and the
    // samples it names, kept alive while the edit is open.
    juce::ValueTree editBefore;
    PresetIdentity identityBefore;
    std::vector<SamplePtr> pinnedSamples;
    int editDepth = 0;

    JUCE_DECLARE_NON_COPYABLE (ModelStore)
};
} // namespace tier
