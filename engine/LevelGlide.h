#pragma once

#include <cmath>

namespace tier
{
/** One sample of a one-pole glide of value towards target by the fraction k. In single precision
    the steps die out a few 1e-5 short of the target, so the glide lands on it once a step no
    longer moves the value, or once it is within `hair`: a level set back to where it was gives
    back exactly the sound it gave before. */
inline float glideTowards (float value, float target, float k, float hair = 1e-6f) noexcept
{
    const float next = value + (target - value) * k;
    return (next == value || std::abs (target - next) < hair) ? target : next;
}
} // namespace tier
