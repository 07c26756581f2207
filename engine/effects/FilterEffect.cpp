/*
 * Sweeps a resonant low-pass over the track, its cutoff falling from 18 kHz to the segment's
 * target. Both channels share coefficients recomputed each frame but keep separate integrators,
 * which carry over in the state, so spans must run in order.
 */
#include "engine/effects/FilterEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void FilterEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                            float* right) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double top = 18000.0;
    const double target = state.segment.a > 0.0f ? (double) state.segment.a : 400.0;
    const double ratio = target < 80.0 ? 80.0 / top : std::min (target, top) / top;
    // The sweep is exponential: a target of 400 gives about 2683 Hz at p = 0.5.
    const double logRatio = std::log (ratio);
    // Keeps the tangent below its pole at rate / 2; this cap acts only at rates under 40 kHz.
    const double highest = 0.45 * rate;
    // Damping falls from 2.0 to 0.3 as b rises, sharpening the resonance.
    const double k = 2.0 - 1.7 * std::clamp ((double) state.segment.b, 0.0, 1.0);

    // A state-variable low-pass, its integrators kept between spans as floats.
    double ic1L = state.filterState[0], ic2L = state.filterState[1];
    double ic1R = state.filterState[2], ic2R = state.filterState[3];
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double p = trackfx::progressOf (state, (double) (t - state.start));
        const double cutoff = std::min (top * std::exp (logRatio * p), highest);
        const double g = std::tan (pi * cutoff / rate);
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        float l, r;
        trackfx::readPlain (input, t, l, r);

        const auto lowPass = [&] (double x, double& ic1, double& ic2)
        {
            const double u = x - ic2;
            const double bp = a1 * ic1 + a2 * u;
            const double lp = ic2 + a2 * ic1 + a3 * u;
            // Rounding to float each frame matches the stored state, so splitting a span loses no
            // precision.
            ic1 = (double) (float) (2.0 * bp - ic1);
            ic2 = (double) (float) (2.0 * lp - ic2);
            return lp;
        };
        left[j] = (float) lowPass (l, ic1L, ic2L);
        right[j] = (float) lowPass (r, ic1R, ic2R);
    }
    state.filterState = { (float) ic1L, (float) ic2L, (float) ic1R, (float) ic2R };
}
} // namespace tier
