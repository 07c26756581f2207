/*
 * Multiplies the plain track by a level that chases an on/off pattern. The pattern position is
 * worked out afresh for each sample from its distance to the segment start, so block boundaries
 * cannot shift it. Only the smoothed level carries over between calls, in state.gateLevel.
 */
#include "engine/effects/GateEffect.h"

#include "engine/effects/TrackFxReads.h"

#include <array>

namespace tier
{
namespace
{
// Which sixteenths of the bar let the track through, per pattern.
constexpr std::array<std::array<std::uint8_t, 16>, 4> gatePatterns { {
    { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 },
    { 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1 },
    { 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0 },
    { 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0 },
} };
} // namespace

void GateEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                          float* right) noexcept
{
    const auto& pattern = gatePatterns[(std::size_t) trackfx::wrapIndex (state.segment.a, 4)];
    const double sixteenth = 0.25 * trackfx::beatOf (state);
    const double smoothing = 0.0015 * rate;
    // One-pole coefficient: at 48000 Hz smoothing is 72 samples and step about 0.0138, so the
    // level covers some 63% of a jump in 1.5 ms.
    const auto step = smoothing > 0.0 ? (float) (1.0 - std::exp (-1.0 / smoothing)) : 1.0f;
    float level = state.gateLevel;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double L = (double) (t - state.start);
        const float open = pattern[(std::size_t) trackfx::wrapIndex (L / sixteenth, 16)] != 0 ? 1.0f : 0.0f;
        level += step * (open - level);
        float l, r;
        trackfx::readPlain (input, t, l, r);
        left[j] = level * l;
        right[j] = level * r;
    }
    state.gateLevel = level;
}
} // namespace tier
