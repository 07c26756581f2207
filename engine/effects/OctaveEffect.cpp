/*
 * Turns a semitone count into a ratio held for the whole block, 12 giving 2 and -12 giving 0.5,
 * and runs the shared pitch shifter with it.
 */
#include "engine/effects/OctaveEffect.h"

#include "engine/effects/TrackFxReads.h"

namespace tier
{
void OctaveEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                            float* right) noexcept
{
    const int window = trackfx::shifterWindow (rate);
    const double ratio = std::exp2 ((double) state.segment.a / 12.0);
    for (int j = 0; j < frames; ++j)
        trackfx::readShifted (input, state, window, start + j, ratio, left[j], right[j]);
}
} // namespace tier
