#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** CHOP: the sixteenths of the bar before the segment, played in the rearranged order a, each faded over 1 ms at its
 * edges. */
class ChopEffect final : public TrackEffect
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
