#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** FILTER: a resonant low-pass sweeping from 18 kHz down to the cutoff a (400 Hz when a is not
    positive) across the segment, b its resonance (0..1). */
class FilterEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
