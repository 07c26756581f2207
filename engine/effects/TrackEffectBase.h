#pragma once

#include "engine/TrackEffect.h"

namespace tier
{
/** What the track effects share: they know the engine rate, set nothing up when a segment starts
    (its state is reset by the fill path) and stop with their segment. */
class TrackEffectBase : public TrackEffect
{
public:
    void prepare (double sampleRate) override { rate = sampleRate; }
    void reset (TrackFxState&) noexcept override { }
    std::int64_t ringOutFrames() const noexcept override { return 0; }

protected:
    double rate = 48000.0;
};
} // namespace tier
