#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** REVERSE: the track before the segment played backwards from the segment start, at a times the speed (normal speed
 * when a is not positive), faded in and out over 3 ms. */
class ReverseEffect final : public TrackEffect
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
