#include "engine/effects/StutterEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void StutterEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames,
                             float* left, float* right) noexcept
{
    const double S = (double) state.start;
    const double K = 0.25 * trackfx::beatOf (state) * std::max ((double) state.segment.a, 1.0 / 32.0);
    const double fade = 0.0015 * rate;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double L = (double) (t - state.start);
        const double v = std::floor (L / K);
        const double o = L - v * K;
        // Each repeat sits b semitones above the one before; a raised repeat runs through the
        // slice faster and wraps round within it.
        const double x = std::exp2 (std::clamp ((double) state.segment.b * v, -24.0, 24.0) / 12.0);
        const double wrapped = x > 1.0 ? std::fmod (x * o, K) : x * o;
        float l, r;
        trackfx::readTrackAt (input, t, S + wrapped, l, r);
        float f = trackfx::edgeFade (o, K - o, fade);
        // Where a raised repeat wraps round inside its slice the read jumps back: it fades out
        // before the jump and in after it, as at the repeat's own edges.
        if (x > 1.0)
            f = std::min (f, trackfx::edgeFade (wrapped / x, (K - wrapped) / x, fade));
        left[j] = l * f;
        right[j] = r * f;
    }
}
} // namespace tier
