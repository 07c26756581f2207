#include "engine/effects/TapeStopEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void TapeStopEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames,
                              float* left, float* right) noexcept
{
    const double S = (double) state.start;
    const double length = (double) std::max<std::int64_t> (1, state.length);
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double p = trackfx::progressOf (state, (double) (t - state.start));
        // The read speed 1 - p falls linearly to a stop; its integral is the distance travelled.
        float l, r;
        trackfx::readTrackAt (input, t, S + (p - 0.5 * p * p) * length, l, r);
        const float f = p > 0.9 ? (float) std::max (0.0, 10.0 * (1.0 - p)) : 1.0f;
        left[j] = l * f;
        right[j] = r * f;
    }
}
} // namespace tier
