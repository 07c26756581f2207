#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** CHOP: the sixteenths of the bar before the segment, played in the rearranged order a, each
    faded over 1 ms at its edges. */
class ChopEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
