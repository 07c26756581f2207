#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** PITCH RAMP: the track pitch-shifted by a semitones at the segment start gliding to b at its
    end. */
class PitchRampEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
