#include "engine/effects/ReNoteEffect.h"

#include "engine/effects/TrackFxReads.h"

#include <array>
#include <cstdlib>
#include <initializer_list>

namespace tier
{
namespace
{
constexpr std::array<int, 7> minorScale { 0, 2, 3, 5, 7, 8, 10 };
constexpr std::array<int, 7> majorScale { 0, 2, 4, 5, 7, 9, 11 };

// Semitone offsets from the heard note, one per eighth note, per pattern.
constexpr std::array<std::array<int, 8>, 8> offsetPatterns { {
    { 0, 2, 0, -2, 0, 3, 5, 7 },
    { 0, 0, 7, 7, 5, 5, 3, 2 },
    { 12, 0, 12, 0, 7, 0, 5, 0 },
    { 0, -2, -5, -7, -12, -7, -5, -2 },
    { 0, 3, 7, 12, 7, 3, 0, -5 },
    { 5, 5, 3, 3, 2, 2, 0, 0 },
    { 0, 7, 0, 5, 0, 3, 0, 2 },
    { -12, 0, -12, 0, -5, 0, -7, 0 },
} };
} // namespace

int ReNoteEffect::nearestDegreeMove (int pitchClass, bool major) noexcept
{
    const auto& scale = major ? majorScale : minorScale;
    int best = 0;
    bool found = false;
    for (const int s : scale)
        for (const int move : { s - pitchClass - 12, s - pitchClass, s - pitchClass + 12 })
            if (!found || std::abs (move) < std::abs (best) || (std::abs (move) == std::abs (best) && move > best))
            {
                best = move;
                found = true;
            }
    return best;
}

double ReNoteEffect::shiftFor (int offset, float pitch, int tonic, bool major) noexcept
{
    const int n = (int) std::lround (pitch);
    const int c = ((offset + n - tonic) % 12 + 12) % 12;
    return (double) (offset + n + nearestDegreeMove (c, major)) - (double) pitch;
}

void ReNoteEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                            float* right) noexcept
{
    const int window = trackfx::shifterWindow (rate);
    const auto& offsets = offsetPatterns[(std::size_t) trackfx::wrapIndex (state.segment.a, 8)];
    const double eighth = 0.5 * trackfx::beatOf (state);

    const double chosenTonic = std::trunc (std::clamp ((double) state.segment.b, -1.0e6, 1.0e6));

    // The shifter's read heads jump where the ratio steps, so the track dips for a millisecond on
    // either side of an eighth whose offset differs from its neighbour's (as a chop does at its
    // pieces); eighths that keep the offset run on untouched.
    const double fade = 0.001 * rate;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double L = (double) (t - state.start);
        const double step = std::floor (L / eighth);
        const double into = L - step * eighth;
        const int offset = offsets[(std::size_t) trackfx::wrapIndex (step, 8)];
        const int key = input.guide != nullptr ? input.guide->detectedKeyAt (t) : -1;
        const bool major = key >= 0 && key < 12;
        const int tonic = chosenTonic > 0.0 ? (int) chosenTonic - 1 : (key >= 0 ? key % 12 : 9);
        const bool changedBefore = step > 0.0 && offsets[(std::size_t) trackfx::wrapIndex (step - 1.0, 8)] != offset;
        const bool changesAfter = offsets[(std::size_t) trackfx::wrapIndex (step + 1.0, 8)] != offset;
        const float f = trackfx::edgeFade (changedBefore ? into : fade, changesAfter ? eighth - into : fade, fade);
        // Without a heard pitch the guide note stands in, so the move is the offset snapped to
        // the scale.
        const float pitch = input.guide != nullptr ? input.guide->pitchAt (t) : 60.0f;
        const double shift = std::isfinite (pitch) ? shiftFor (offset, pitch, tonic, major) : (double) offset;
        const double ratio = std::exp2 (std::clamp (shift, -24.0, 24.0) / 12.0);
        trackfx::readShifted (input, state, window, t, ratio, left[j], right[j]);
        left[j] *= f;
        right[j] *= f;
    }
}
} // namespace tier
