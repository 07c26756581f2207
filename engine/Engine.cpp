#include "engine/Engine.h"

#include <cmath>

namespace tier
{
void Engine::prepare (int, bool instrumentBuild, double newSampleRate)
{
    sampleRate = newSampleRate;
    instrument = instrumentBuild;
    lookahead = instrument ? 0 : (std::int32_t) std::lround (0.08 * sampleRate);
    clock = 0;
}
} // namespace tier
