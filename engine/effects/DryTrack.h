#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** The delayed track as it is: what a fill segment without an effect plays. */
class DryTrack final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
