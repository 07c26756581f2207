#include "processor/TierProcessor.h"

#include "processor/RenderSnapshot.h"

#include <algorithm>
#include <cmath>

// The message thread's housekeeping pass, run by the processor's 33 ms timer and by every tick of
// the editor's timer. It is the single consumer of everything the audio thread and the load jobs
// hand back, so a second pass in the same period finds nothing to do twice.

namespace tier
{
namespace
{
constexpr double tempoToleranceBpm = 0.01;
} // namespace

void TierProcessor::serviceNonRealtime()
{
    // What the audio thread retired is freed here, never on the audio thread.
    renderHandover.freeRetired();

    // The done flag is taken before the captures: the engine queues every capture of a take
    // before it reports the take done, so all of them are in the drain that follows.
    const bool learnTakeDone = engine.telemetry().learnTakeDone.exchange (false);
    store.takeQueuedHits (engine.telemetry().hitFifo, engine.telemetry().learnFifo);
    if (learnTakeDone)
        completeLearnTake();

    // The finished loads are taken whole; the lock is held for the move only. Each is assigned
    // when its slot was not loaded, cleared, restored or changed since.
    // While an edit is open (a gesture held in the window) they wait: assigned now, a load would
    // be folded into that gesture's undo step instead of being a step of its own.
    std::vector<PendingLoad> finished;
    if (store.openEdits() == 0)
    {
        std::lock_guard<std::mutex> lock (pendingLoadsMutex);
        finished.swap (pendingLoads);
    }
    for (auto& load : finished)
        takeFinishedLoad (load);

    // Tempo following: republish when a slot's loop length depends on the song tempo.
    const double tempo = songTempo();
    if (std::abs (tempo - snapshotTempo.load()) > tempoToleranceBpm)
    {
        const bool dependsOnTempo = store.read (
            [] (const Model& m)
            {
                for (const auto& t : m.tiers)
                {
                    const auto& s = t.sample;
                    if (s != nullptr && !s->oneShot && (t.bars < 0.0 || (t.bars == 0.0 && s->bars <= 0.0)))
                        return true;
                }
                // An audio guide's hits (a one-shot's too) move to other beats with the tempo.
                return guideClipFollowsTempo (m.tiers[(size_t) guideSlot]);
            });
        if (dependsOnTempo)
            publishRenderSnapshot();
        else
            snapshotTempo.store (tempo);
    }

    applyRequestedProgram();
}

void TierProcessor::applyRequestedProgram()
{
    // Only the latest program change the host asked for since it was last applied.
    const int requested = programRequest.exchange (-1);
    if (requested >= 0)
        loadFactoryPreset (requested);
}

void TierProcessor::takeFinishedLoad (const PendingLoad& load)
{
    if (load.tier < 0 || load.tier >= slotCount)
        return;
    const auto slot = (size_t) load.tier;

    // A sample prepared for a rate the host has since left is never assigned: the slot's file is
    // loaded again at the current rate (the user's drop still lands).
    const bool staleRate = load.sample != nullptr && std::abs (load.rate - sampleRate.load()) > rateToleranceHz;

    if (load.generation == store.loadGeneration (load.tier))
    {
        if (staleRate)
            loadFile (load.tier, load.file);
        else
            assignSource (load.tier, load.sample, true, load.message);
        return;
    }

    // Voided. When a newer file load for the slot is under way, it ends the loading state itself.
    // Otherwise something else took the slot's place (undo, a built-in sound, the track itself,
    // a rate change): the slot must not stay "Analysing..." forever.
    if (load.generation != fileLoadGeneration[slot])
        return;

    if (!store.read ([slot] (const Model& m) { return m.tiers[slot].loading; }))
        return;

    if (staleRate)
    {
        loadFile (load.tier, load.file);
        return;
    }

    store.modify ([slot] (Model& m) { m.tiers[slot].loading = false; });
    store.notify (ModelChange::display);
}
} // namespace tier
