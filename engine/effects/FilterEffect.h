#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** FILTER: a resonant low-pass sweeping from 18 kHz down to the cutoff a (400 Hz when a is not positive) across the
 * segment, b its resonance (0..1). */
class FilterEffect final : public TrackEffect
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
