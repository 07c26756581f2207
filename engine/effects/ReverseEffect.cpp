/*
 * Reads backwards from the segment start while render time moves on, then fades the result at both
 * segment edges.
 */
#include "engine/effects/ReverseEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void ReverseEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames,
                             float* left, float* right) noexcept
{
    const double S = (double) state.start;
    const double speed = state.segment.a > 0.0f ? (double) state.segment.a : 1.0;
    const double length = (double) std::max<std::int64_t> (1, state.length);
    const double fade = 0.003 * rate;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double L = (double) (t - state.start);
        float l, r;
        // The distance behind render time grows by 1 + speed per sample, so a long segment can
        // reach the ring's oldest audio, where readTrackAt fades to silence.
        trackfx::readTrackAt (input, t, S - speed * L, l, r);
        const float f = trackfx::edgeFade (L, length - L, fade);
        left[j] = l * f;
        right[j] = r * f;
    }
}
} // namespace tier
