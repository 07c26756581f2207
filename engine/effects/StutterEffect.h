#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** STUTTER: the segment's first slice (a quarter of a beat times a) repeated, each repeat b semitones above the one
 * before, with short fades at the slice edges. */
class StutterEffect final : public TrackEffect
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
