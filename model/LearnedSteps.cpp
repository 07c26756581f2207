/*
 * Turns a recorded take into steps in two passes: one finds the base note, the next writes each
 * capture. scaledToLoudestHit rewrites the strengths that learnedSteps turns into velocities, so
 * it has to run first to have an effect.
 */
#include "model/LearnedSteps.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
bool pitched (float note) noexcept
{
    return std::isfinite (note) && note >= 0.0f;
}

/** Nearest whole number, a half going to the even neighbour, as a musician's ear would not
    favour either direction. */
double roundHalfEven (double x) noexcept
{
    const double below = std::floor (x);
    const double fraction = x - below;
    if (fraction > 0.5)
        return below + 1.0;
    if (fraction < 0.5)
        return below;
    // The even neighbour wins: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    return std::fmod (below, 2.0) == 0.0 ? below : below + 1.0;
}
} // namespace

StepArray learnedSteps (const std::vector<LearnCapture>& take)
{
    // Pitched notes are never negative, so -1 safely means no base. The first pitched capture sets
    // it even if its step is out of range.
    float base = -1.0f;
    for (const auto& c : take)
        if (pitched (c.note))
        {
            base = c.note;
            break;
        }

    StepArray steps {};
    for (const auto& c : take)
    {
        // The unsigned cast makes a negative step huge, so one comparison rejects both ends.
        if ((std::uint32_t) c.step >= (std::uint32_t) maxSteps)
            continue;
        const float strength = std::isfinite (c.strength) ? c.strength : 0.0f;
        Step step;
        step.on = 1;
        step.velocity = std::clamp (0.4f + 0.6f * strength, 0.4f, 1.0f);
        if (base >= 0.0f && pitched (c.note))
            step.semitones = (std::int8_t) std::clamp (roundHalfEven ((double) c.note - (double) base), -24.0, 24.0);
        steps[(size_t) c.step] = step;
    }
    return steps;
}

std::vector<LearnCapture> scaledToLoudestHit (std::vector<LearnCapture> take)
{
    float loudest = 0.0f;
    for (const auto& c : take)
        if (std::isfinite (c.weight))
            loudest = std::max (loudest, c.weight);
    // Without a positive weight there is nothing to divide by, so the strengths stay as they came.
    if (loudest <= 0.0f)
        return take;
    for (auto& c : take)
        if (std::isfinite (c.weight) && c.weight > 0.0f)
            c.strength = c.weight / loudest;
    return take;
}
} // namespace tier
