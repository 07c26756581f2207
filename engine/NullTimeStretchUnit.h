#pragma once

#include "engine/TimeStretchUnit.h"

#include <memory>

namespace tier
{
/** The stretch unit that cannot stretch: never available, silent, idle. COMPLEX voices given one
    play through the resampling reader. */
class NullTimeStretchUnit final : public TimeStretchUnit
{
public:
    bool prepare (double, int) override { return false; }
    bool available() const noexcept override { return false; }
    void start (const SampleData*, std::int32_t, std::int32_t, double, double, double) noexcept override { }
    void render (float* left, float* right, int frames, bool, double, float, float, std::int64_t) noexcept override
    {
        for (int i = 0; i < frames; ++i)
            left[i] = right[i] = 0.0f;
    }
    double position() const noexcept override { return 0.0; }
    void nudge (double) noexcept override { }
    int latencyFrames() const noexcept override { return 0; }
};

/** The engine's default stretch-unit factory: null units. */
inline std::unique_ptr<TimeStretchUnit> makeNullTimeStretchUnit()
{
    return std::make_unique<NullTimeStretchUnit>();
}
} // namespace tier
