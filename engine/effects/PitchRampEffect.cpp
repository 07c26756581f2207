/*
 * Runs the shared pitch shifter with a ratio recomputed for every sample from the progress through
 * the segment.
 */
#include "engine/effects/PitchRampEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void PitchRampEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames,
                               float* left, float* right) noexcept
{
    const int window = trackfx::shifterWindow (rate);
    const double from = state.segment.a, to = state.segment.b;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double p = trackfx::progressOf (state, (double) (t - state.start));
        // Interpolating semitones rather than ratios keeps the glide even in pitch: from 0 to 12,
        // halfway is 6, a ratio of about 1.414.
        const double ratio = std::exp2 ((from + (to - from) * p) / 12.0);
        trackfx::readShifted (input, state, window, t, ratio, left[j], right[j]);
    }
}
} // namespace tier
