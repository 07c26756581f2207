#include "engine/effects/DryTrack.h"

#include "engine/DelayedTrack.h"

namespace tier
{
void DryTrack::process (const DelayedTrack& track, TrackFxState&, std::int64_t start, int frames, float* left,
                        float* right) noexcept
{
    for (int j = 0; j < frames; ++j)
    {
        left[j] = track.left (start + j);
        right[j] = track.right (start + j);
    }
}
} // namespace tier
