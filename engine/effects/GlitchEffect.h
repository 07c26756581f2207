#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** GLITCH: the segment cut into thirty-second notes, each one played plainly, as a repeat of the piece before it, at
 * double or half speed or backwards, as a hash of the piece and the fill picks. */
class GlitchEffect final : public TrackEffect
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
