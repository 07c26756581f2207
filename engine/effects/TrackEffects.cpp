// The table of fill operations: the class that plays each op number. No track effect has a class
// of its own yet, so every op plays the dry track.
#include "engine/TrackEffect.h"
#include "engine/effects/DryTrack.h"

namespace tier
{
std::unique_ptr<TrackEffect> makeTrackEffect (int)
{
    return std::make_unique<DryTrack>();
}
} // namespace tier
