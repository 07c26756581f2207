#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** STUTTER: the segment's first slice (a quarter of a beat times a) repeated, each repeat b
    semitones above the one before, with short fades at the slice edges. */
class StutterEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
};
} // namespace tier
