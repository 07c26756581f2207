#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** HALF TIME: the track from the segment start played at half speed (an octave down, twice as long). */
class HalfTimeEffect final : public TrackEffect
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
