#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** GATE: the track opened and shut on the sixteenths of gate pattern a, the level smoothed over
    1.5 ms. */
class GateEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
