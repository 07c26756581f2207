#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** GLITCH: the segment cut into thirty-second notes, each one played plainly, as a repeat of the
    piece before it, at double or half speed or backwards, as a hash of the piece and the fill
    picks. */
class GlitchEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
