#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** GATE: the track opened and shut on the sixteenths of gate pattern a, the level smoothed over 1.5 ms. */
class GateEffect final : public TrackEffect
{
public:
    void prepare (double sampleRate) override;
    void reset (TrackFxState&) noexcept override { }
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;
    std::int64_t ringOutFrames() const noexcept override { return 0; }

private:
    double rate = 48000.0;
};
} // namespace tier
