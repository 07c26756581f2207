#include "processor/TierProcessor.h"

#include "analysis/SampleLoader.h"
#include "model/Parameters.h"
#include "model/SlicePoints.h"
#include "processor/RenderSnapshot.h"
#include "processor/StatusTexts.h"

#include <algorithm>
#include <cmath>

// The operations that give a slot its source: a file loaded in the background, a built-in sound,
// the track itself, nothing. All run on the message thread; only the load job runs on a pool
// thread, and it touches the model only through the cache lookup and the pending-load list.

namespace tier
{
//==================================================================================================
void TierProcessor::loadFile (int index, const juce::File& file)
{
    if (index < 0 || index >= slotCount)
        return;

    const std::int32_t generation = store.beginLoad (index, file.getFileNameWithoutExtension());
    fileLoadGeneration[(size_t) index] = generation;
    setStatus (status::analysing (file.getFileName()));

    const double rate = sampleRate.load();
    const double tempo = songTempo();

    loadPool.addJob (
        [this, index, generation, file, rate, tempo]
        {
            PendingLoad result;
            result.tier = index;
            result.generation = generation;
            result.file = file;
            result.rate = rate;
            // Deleting the processor asks its running jobs to end: the analysis of a long loop
            // stops within a portion of a second instead of holding the deletion for all of it.
            const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            const StopRequest stop = [job] { return job != nullptr && job->shouldExit(); };
            try
            {
                // Looked up at the rate the load was started for, which a rate change may have left.
                result.sample = store.findCachedSample (fileIdentity (file), rate);
                if (result.sample == nullptr)
                    result.sample = loadSampleFile (file, result.message, rate, tempo, shiftBank, stop);
            }
            catch (...)
            {
                rethrowThreadCancellation();
                // Whatever went wrong, the slot gets its answer and leaves its loading state.
                result.sample.reset();
            }

            std::lock_guard<std::mutex> lock (pendingLoadsMutex);
            pendingLoads.push_back (std::move (result));
        });
}

bool TierProcessor::isLoadPending (int index) const
{
    {
        std::lock_guard<std::mutex> lock (pendingLoadsMutex);
        if (!pendingLoads.empty())
            return true;
    }
    return loadPool.getNumJobs() != 0 || getTier (index).loading;
}

void TierProcessor::assignSource (int index, SamplePtr sample, bool setParameters, const juce::String& message)
{
    if (index < 0 || index >= slotCount)
        return;
    const auto slot = (size_t) index;

    if (sample == nullptr)
    {
        store.modify ([&] (Model& m) { m.tiers[slot].loading = false; });
        setStatus (status::loadFailed (message));
        return;
    }

    cacheSample (sample);

    // The file's name shown while loading is not part of the state the user left: the undo
    // step of this load starts from the slot's own name.
    store.restoreNameBeforeLoad (index);

    beginUndoTransaction ("Load sample");
    beginEdit();

    bool wasLoaded = false;
    store.modify (
        [&] (Model& m)
        {
            auto& t = m.tiers[slot];
            wasLoaded = t.kind == 1 && (t.sample != nullptr || t.path.isNotEmpty());
            t.kind = 1;
            t.sample = sample;
            t.builtin = sample->builtIn ? builtinIndexFromIdentity (sample->hash) : -1;
            t.name = sample->name;
            t.path = {};
            t.loading = false;
            t.start = 0;
            t.end = sample->numFrames;
            t.bars = 0.0;
            t.root = -1;
            t.sliceSense = defaultSliceSense;
            t.sliceMode = sample->onsets.size() > 2 ? 0 : (sample->oneShot ? 6 : 2);
        });

    auto slices = computeSlicePoints (getTier (index), snapshotTempo.load());
    store.modify ([&] (Model& m) { m.tiers[slot].slices.swap (slices); });

    if (setParameters && !wasLoaded && index < numUserTiers)
    {
        const auto& s = *sample;
        const auto set = [this, index] (const char* suffix, float value)
        { setParameterValue (tierParamId (index, suffix), value); };
        set ("on", 1.0f);
        set ("trig", s.bars > 0.0 && s.drumLike ? 0.0f : 1.0f);
        set ("play", 0.0f);
        set ("warp", 0.0f);
        // A drum hit keeps its own pitch: whatever pitch a drum guide seems to have is no note for it.
        set ("notes", s.rootNote >= 0.0f && !s.drumHit ? 1.0f : 0.0f);
        set ("fold", s.oneShot ? 0.0f : 1.0f);
        set ("key", s.key >= 0 && !s.oneShot ? 1.0f : 0.0f);
        set ("reverse", 0.0f);
        set ("start", 0.0f);
        set ("band", 0.0f);
        set ("order", 0.0f);
    }

    if (index == guideSlot)
    {
        auto clip = clipFromHits (*sample, songTempo());
        store.modify ([&] (Model& m) { std::swap (m.guideClip, clip); });
        publishGuideClip();
    }

    publishRenderSnapshot();
    endEdit ("Load sample", true);

    const auto description = describeSource (getTier (index));
    if (index == guideSlot)
        setStatus (status::guideAudioLoaded (sample->name, (int) sample->onsets.size(), description));
    else
        setStatus (status::tierLoaded (index, message, sample->name, description));
}

void TierProcessor::loadBuiltin (int index, int sound)
{
    if (index < 0 || index >= slotCount)
        return;
    auto sample = makeBuiltinSource (sound);
    // A host preparing a new rate on a thread of its own may have moved it while the sound was
    // made: it is made again at the rate that is current now.
    if (sample != nullptr && std::abs (sample->rate - store.frameRate()) > rateToleranceHz)
        sample = makeBuiltinSource (sound);
    if (sample == nullptr)
        return;

    // The user's latest choice wins: a file load still running for this slot is voided.
    store.voidLoads (index);
    assignSource (index, std::move (sample), true, {});
}

void TierProcessor::setSelf (int index)
{
    if (index < 0 || index >= numUserTiers || instrument)
        return;

    // A file still loading is given up before the edit opens, so undo brings back the slot under
    // its own name rather than the file's.
    store.abandonLoads (index);

    // The "on" switch belongs to the same undo step as the model change.
    beginUndoTransaction ("Edit tier");
    beginEdit();
    editTier (
        index,
        [] (Tier& t)
        {
            t.kind = 2;
            t.sample.reset();
            t.builtin = -1;
            t.name = "TRACK";
            t.path = {};
            t.loading = false;
            t.slices.clear();
        },
        false);
    setParameterValue (tierParamId (index, "on"), 1.0f);
    endEdit ("Edit tier", true);

    setStatus (status::trackItself (index));
}

void TierProcessor::clearSlot (int index)
{
    if (index < 0 || index >= slotCount)
        return;

    store.abandonLoads (index);

    // One edit holds the slot and, for the guide, the clip too, so undo brings back both.
    beginEdit();
    editTier (
        index,
        [] (Tier& t)
        {
            Tier fresh;
            fresh.steps = t.steps;
            t = std::move (fresh);
        },
        false);

    if (index == guideSlot)
    {
        MidiClip empty;
        store.modify ([&] (Model& m) { std::swap (m.guideClip, empty); });
        publishGuideClip();
    }
    endEdit ("Edit tier", false);
}

void TierProcessor::reslice (int index)
{
    const int slot = std::clamp (index, 0, slotCount - 1);
    auto slices = computeSlicePoints (getTier (slot), snapshotTempo.load());
    editTier (
        slot, [&slices] (Tier& t) { t.slices = slices; }, true);
}
} // namespace tier
