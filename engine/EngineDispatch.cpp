// Event dispatch: what each queued event does when the render position reaches it. A tier hit
// becomes a voice start (or, in Gate play, a change of the tier's gate and pitch; for a tier that is
// the track, a retune of its ghost), note-offs and hit ends release what carries their id, a
// track-effect event switches the FILL page's effect, a stop releases everything.
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace tier
{
void Engine::handleEvent (const EngineEvent& e, std::int64_t renderTime, const BlockContext& ctx) noexcept
{
    switch (e.kind)
    {
    case EventKind::ghostStart:
        ghostVoices.start (e, renderTime, delayedTrack, guideInput);
        break;
    case EventKind::tierHit:
        if (ctx.snapshot != nullptr)
            handleTierHit (e, renderTime, ctx);
        break;
    case EventKind::tierNoteOff:
        if (e.id >= 0 && e.tier < slotCount)
        {
            tierRows.releaseById (e.tier, e.id);
            ghostVoices.releaseById (e.tier, e.id);
        }
        break;
    case EventKind::hitEnd:
        if (e.id >= 0)
            for (int row = 0; row < slotCount; ++row)
            {
                tierRows.releaseById (row, e.id);
                ghostVoices.releaseById (row, e.id);
            }
        break;
    case EventKind::trackFx:
        fillPath.start (e, renderTime);
        break;
    case EventKind::stopAll:
        stopEverything (e);
        break;
    default:
        break;
    }
}

void Engine::stopEverything (const EngineEvent& stop) noexcept
{
    ghostVoices.stopAll();
    tierRows.stopAll();

    // Starts queued before the stop (ratchets, ghost notes, answers still in the look-ahead) belong
    // to the music that stopped; whatever was queued after it stays.
    const std::uint64_t stopSequence = stop.sequence;
    events.removeIf (
        [stopSequence] (const EngineEvent& q)
        { return q.sequence < stopSequence && (q.kind == EventKind::tierHit || q.kind == EventKind::ghostStart); });
}

void Engine::handleTierHit (const EngineEvent& e, std::int64_t r, const BlockContext& ctx) noexcept
{
    const int k = e.tier;
    if (k >= slotCount)
        return;
    const SlotParams& slot = ctx.params->slots[(std::size_t) k];

    // A tier that is the track itself: retune its running ghost.
    if (tierKindOf (ctx.snapshot->tiers[(std::size_t) k]) == TierKind::track)
    {
        ghostVoices.retune (e.id, slot.pitch + (float) e.note, e.holdId);
        return;
    }

    TierHitContext hit;

    // The hit's own note, or with notes followed the latest guide note up to now.
    hit.note = e.note;
    if (slot.notes && hit.note < 0)
    {
        const int latest = guideInput.latestNoteUpTo (r + (std::int64_t) std::trunc (0.003 * rate));
        if (latest >= 0)
            hit.note = latest;
    }

    hit.positionKnown = transportHistory.size() > 0;
    const PositionSegment* segment = transportHistory.find (r).segment;
    if (segment != nullptr && segment->playing && segment->samplesPerBeat > 0.0)
    {
        hit.playing = true;
        hit.songBeat = segment->positionAt (r);
    }
    hit.songKey = songKey (*ctx.params);

    if (tierRows.handleTierHit (e, ctx, hit, published))
        outputStage.noteActivity (r);
}
} // namespace tier
