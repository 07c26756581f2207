/*
 * Copies the delayed track to the output at the absolute frame start + j, so it neither reads nor
 * changes segment state.
 */
#include "engine/effects/DryTrack.h"

#include "engine/DelayedTrack.h"

namespace tier
{
void DryTrack::process (const TrackFxInput& input, TrackFxState&, std::int64_t start, int frames, float* left,
                        float* right) noexcept
{
    for (int j = 0; j < frames; ++j)
    {
        left[j] = input.track.left (start + j);
        right[j] = input.track.right (start + j);
    }
}
} // namespace tier
