// Silent stand-ins for the engine's song-grid scheduling (pattern steps, gaps, roll and fill) and
// its track effects, so that the block loop runs end to end before that code exists: nothing is
// scheduled, and a track effect passes the delayed track through. Each definition leaves this
// file when its real body lands elsewhere.
#include "engine/Engine.h"

namespace tier
{
void Engine::scheduleSongGrid (std::int64_t, double, const BlockContext&) noexcept { }

void Engine::resolveCandidates (std::int64_t, const BlockContext&) noexcept { }

void Engine::processTrackFx (TrackFxState&, std::int64_t t, float& left, float& right) noexcept
{
    left = trackAt (delayL, t);
    right = trackAt (delayR, t);
}
} // namespace tier
