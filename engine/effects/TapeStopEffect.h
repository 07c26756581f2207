#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** TAPE STOP: the track slowing from full speed to a stop across the segment, fading out over its
    last tenth. */
class TapeStopEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
