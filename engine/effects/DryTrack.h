#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** The delayed track as it is: what a fill segment without an effect plays. */
class DryTrack final : public TrackEffect
{
public:
    void prepare (double) override { }
    void reset (TrackFxState&) noexcept override { }
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
    std::int64_t ringOutFrames() const noexcept override { return 0; }
};
} // namespace tier
