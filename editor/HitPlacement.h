#pragma once

#include <algorithm>
#include <optional>

namespace tier
{
/** How far before a view's start a heard hit still belongs to that view, in beats.

    An onset is placed where its rise begins, a ms or two before the hit peaks, and a drummer
    plays a downbeat a few ms early; either puts the bar's first hit a hair before the bar. A 128th
    note (15.6 ms at 120 BPM, 10 ms at 190 BPM) covers both, while a pickup played even a 64th
    before the bar, which is meant to lead into it, stays in the bar before. Counted in beats, it
    stays the same fraction of a view at any tempo. */
constexpr double earlyHitBeats = 1.0 / 32.0;

/** Where a hit at song beat `beat` is drawn in a view of song beats [start, start + length): its
    offset from the view's left edge in beats, 0 for a hit up to earlyHitBeats before the start,
    or nothing when the hit belongs to another view; the same margin moves the view's end, so a
    hit that early before the next view's start belongs to the next view. Pure. */
inline std::optional<double> hitOffsetInView (double beat, double start, double length) noexcept
{
    const double offset = beat - start;
    if (!(offset >= -earlyHitBeats && offset < length - earlyHitBeats))
        return std::nullopt;
    return std::max (offset, 0.0);
}
} // namespace tier
