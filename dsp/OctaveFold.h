#pragma once

#include <cmath>

// Folding an interval by whole octaves, in the two forms playback uses: the nearest octave of a
// note-following interval, and an interval brought into a window of its own width (the delay-line
// shifter's target and the shift-bank index). Pure, callable from any thread.
namespace tier
{
constexpr int semitonesPerOctave = 12;

/** The interval d (semitones) moved by the whole octaves nearest to it: d - 12 q with q = d / 12
    rounded half away from zero, so the result lies within six semitones either way (+6 becomes -6
    and -6 becomes +6). A non-finite interval folds to 0. */
inline float foldOctaves (float d) noexcept
{
    if (!std::isfinite (d))
        return 0.0f;
    return d - (float) semitonesPerOctave * std::round (d / (float) semitonesPerOctave);
}

/** The interval d moved by whole octaves until it lies within [-limit, limit], approaching from the
    side it starts on (an interval already inside stays, ties included). T is an arithmetic type;
    d must be finite and limit at least 6, or the result is meaningless. */
template <typename T> constexpr T foldOctavesWithin (T d, T limit) noexcept
{
    while (d > limit)
        d -= (T) semitonesPerOctave;
    while (d < -limit)
        d += (T) semitonesPerOctave;
    return d;
}
} // namespace tier
