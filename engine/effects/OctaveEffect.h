#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** OCTAVE: the track pitch-shifted by a semitones. */
class OctaveEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
