#include "processor/TierProcessor.h"

#include <algorithm>
#include <cmath>

// The message thread's housekeeping pass, run by the processor's 33 ms timer and by every tick of
// the editor's timer. It is the single consumer of everything the audio thread and the load jobs
// hand back, so a second pass in the same period finds nothing to do twice.

namespace
{
constexpr std::size_t maxRecentHits = 800;
constexpr double tempoToleranceBpm = 0.01;
constexpr double rateToleranceHz = 0.5;
} // namespace

void TierProcessor::serviceNonRealtime()
{
    // 1, 2. What the audio thread retired is freed here, never on the audio thread.
    freeRetiredRenderObjects();

    // 3. Heard hits into the recent-hit list, LEARN captures into theirs.
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        tier::TrackHit hit;
        while (engine.hitFifo.pop (hit))
        {
            hitHistory.push_back (hit);
            if (hitHistory.size() > maxRecentHits)
                hitHistory.pop_front();
        }
        tier::LearnCapture capture;
        while (engine.learnFifo.pop (capture))
            learnCaptures.push_back (capture);
    }

    // 4. The finished loads, taken whole; the lock is held for the move only.
    std::vector<PendingLoad> finished;
    {
        std::lock_guard<std::mutex> lock (pendingLoadsMutex);
        finished.swap (pendingLoads);
    }

    // 5. Each assigned when its slot was not loaded, cleared, restored or changed since.
    for (auto& load : finished)
        takeFinishedLoad (load);

    // 7. Tempo following: republish when a slot's loop length depends on the song tempo.
    const double songTempo = std::max (20.0, engine.tempo.load (std::memory_order_relaxed));
    if (std::abs (songTempo - snapshotTempo) > tempoToleranceBpm)
    {
        bool dependsOnTempo = false;
        {
            std::lock_guard<std::mutex> lock (modelMutex);
            for (const auto& t : tiers)
            {
                const auto& s = t.sample;
                if (s != nullptr && ! s->oneShot && (t.bars < 0.0 || (t.bars == 0.0 && s->bars <= 0.0)))
                    dependsOnTempo = true;
            }
        }
        if (dependsOnTempo)
            publishRenderSnapshot();
        else
            snapshotTempo = songTempo;
    }

    // 8. Only the latest program change the host asked for since the last pass.
    const int requested = programRequest.exchange (-1);
    if (requested >= 0)
        loadFactoryPreset (requested);

    // 9. The finished loads' samples and messages are released with `finished`.
}

void TierProcessor::takeFinishedLoad (const PendingLoad& load)
{
    if (load.tier < 0 || load.tier >= tier::slotCount)
        return;
    const auto slot = (size_t) load.tier;

    // A sample prepared for a rate the host has since left is never assigned: the slot's file is
    // loaded again at the current rate (the user's drop still lands).
    const bool staleRate = load.sample != nullptr && std::abs (load.rate - sampleRate) > rateToleranceHz;

    if (load.generation == loadGeneration[slot].load())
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

    bool stillLoading = false;
    {
        std::lock_guard<std::mutex> lock (modelMutex);
        stillLoading = tiers[slot].loading;
    }
    if (! stillLoading)
        return;

    if (staleRate)
    {
        loadFile (load.tier, load.file);
        return;
    }

    {
        std::lock_guard<std::mutex> lock (modelMutex);
        tiers[slot].loading = false;
    }
    ++changeCounter;
}

std::vector<tier::TrackHit> TierProcessor::recentHits() const
{
    std::lock_guard<std::mutex> lock (modelMutex);
    return { hitHistory.begin(), hitHistory.end() };
}
