#include "engine/Voice.h"

// Placeholder for the spectral stretch engine's hooks. Until that engine exists every unit reports
// itself unavailable, so COMPLEX voices and loops play through the resampling reader instead. The
// spectral engine replaces this file with definitions that drive its units.
namespace tier
{
bool stretcherAvailable (const Stretcher*) noexcept
{
    return false;
}

void stretcherStart (Stretcher&, const SampleData&, int, int, double, double, double) noexcept { }

void stretcherRender (Stretcher&, float* left, float* right, int frames, bool, double, float, float) noexcept
{
    for (int i = 0; i < frames; ++i)
        left[i] = right[i] = 0.0f;
}

double stretcherPosition (const Stretcher&) noexcept
{
    return 0.0;
}

void stretcherNudge (Stretcher&, double) noexcept { }
} // namespace tier
