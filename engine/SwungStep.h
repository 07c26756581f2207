#pragma once

#include <cmath>
#include <cstdint>

namespace tier
{
/** The song step that sounds at `beat`: odd steps begin `swing` of a step late, so the early part of
    an odd step still belongs to the even step before it. */
inline std::int64_t swungStepAt (double beat, double beatsPerStep, double swing) noexcept
{
    const double x = beat / beatsPerStep;
    auto s = (std::int64_t) std::floor (x);
    const double f = x - (double) s;
    if ((s & 1) != 0 && f < swing)
        --s;
    return s;
}

/** Whether only a swing grown under an odd step already sounding took the lookup back a step: step
    `last` was found under `lastSwing`, and now, under a larger `swing`, position x (in steps) still
    lies in that plain step but its late start now lies after x, so the lookup `found` gives the even
    step before it. That step has sounded and must not be taken again; the odd step keeps its start.
    A host that goes back lands in another plain step or under the same swing. */
inline bool swingGrewUnder (std::int64_t last, double lastSwing, std::int64_t found, double x, double swing) noexcept
{
    return (last & 1) != 0 && found == last - 1 && swing > lastSwing && std::floor (x) == (double) last;
}

/** Where `beat` lies on the grid of nearest steps, in steps: its whole part is the song step that
    sounds nearest `beat`, the later one of two as near. Odd steps sound `swing` of a step late, so
    the point halfway between a step and the next lies half a step and half the swing after the
    earlier one's plain place whichever of the two is odd: each step is nearest over one plain
    step's stretch, beginning that much before its plain place. A swing outside [0, 1) counts as
    none. */
inline double nearestStepPosition (double beat, double beatsPerStep, double swing) noexcept
{
    if (!(swing >= 0.0 && swing < 1.0))
        swing = 0.0;
    return beat / beatsPerStep + 0.5 - 0.5 * swing;
}

/** The song step that sounds nearest `beat`, the later one of two as near (see nearestStepPosition). */
inline std::int64_t nearestSwungStepAt (double beat, double beatsPerStep, double swing) noexcept
{
    return (std::int64_t) std::floor (nearestStepPosition (beat, beatsPerStep, swing));
}

/** How many plain steps a note that starts on song step s and lasts `length` steps sounds for under
    `swing`: from where step s starts to where step s + length starts. A lone odd step is left
    1 - swing of a step, a lone even step holds on for 1 + swing, an even length keeps its own. A
    swing outside [0, 1) counts as none. */
inline double swungSpanSteps (std::int64_t s, int length, double swing) noexcept
{
    if (!(swing >= 0.0 && swing < 1.0))
        swing = 0.0;
    // Worked out from the two starts' offsets, not their positions, so that a step far into the
    // song keeps its span to the last bit.
    const double startLate = (s & 1) != 0 ? swing : 0.0;
    const double endLate = ((s + length) & 1) != 0 ? swing : 0.0;
    return (double) length + endLate - startLate;
}

/** A step of the song's grid as a hit or a pattern step played on it sees it: a plain step in
    samples, the step's number counted from beat 0, and the swing in force, in steps. A note's
    repeats and gates divide the swung span of the steps it covers. */
struct GridStep
{
    double samples = 0.0;
    std::int64_t number = 0;
    double swing = 0.0;

    /** Plain steps that a note of `length` steps on this step sounds for. */
    double spanSteps (int length) const noexcept { return swungSpanSteps (number, length, swing); }
};

/** The positions, in steps, at which one swung step keeps sounding: odd steps begin `swing` of a
    step late, so an even step also holds the early part of the odd one after it. The span is
    narrowed by a hair at both ends, so that a position inside it belongs to that step without the
    floor and the comparison that find a step exactly; a position near an edge is looked up the full
    way. Followers that run once per sample use it to see cheaply that the step has not changed. */
struct SwungStepSpan
{
    double lo = 0.0, hi = -1.0; // empty until a step is known
    double swing = 0.0;

    /** The span of step s under `swing`; empty for a swing outside [0, 1), whose steps the exact
        lookup alone handles. */
    static SwungStepSpan of (std::int64_t s, double swing) noexcept
    {
        // A millionth of a step is far above the rounding of any position the grid accepts.
        constexpr double hair = 1e-6;
        SwungStepSpan span;
        span.swing = swing;
        if (!(swing >= 0.0 && swing < 1.0))
            return span;
        const bool odd = (s & 1) != 0;
        span.lo = (double) s + (odd ? swing : 0.0) + hair;
        span.hi = (double) s + 1.0 + (odd ? 0.0 : swing) - hair;
        return span;
    }

    /** True when position x (in steps) under `swingNow` surely lies in this span's step. */
    bool holds (double x, double swingNow) const noexcept { return swingNow == swing && x > lo && x < hi; }
};
} // namespace tier
