#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** HALF TIME: the track from the segment start played at half speed (an octave down, twice as
    long). */
class HalfTimeEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
