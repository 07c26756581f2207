/*
 * Advances the read position half a sample per output sample from the segment start: 1000 samples
 * in, it reads 500 past that start.
 */
#include "engine/effects/HalfTimeEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void HalfTimeEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames,
                              float* left, float* right) noexcept
{
    const double S = (double) state.start;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        trackfx::readTrackAt (input, t, S + 0.5 * (double) (t - state.start), left[j], right[j]);
    }
}
} // namespace tier
