#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** REVERSE: the track before the segment played backwards from the segment start, at a times the
    speed (normal speed when a is not positive), faded in and out over 3 ms. */
class ReverseEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
