#include "engine/effects/ChopEffect.h"

#include "engine/effects/TrackFxReads.h"

#include <array>

namespace tier
{
namespace
{
// Which sixteenth of the previous bar plays in each sixteenth of the segment, per order.
constexpr std::array<std::array<std::uint8_t, 16>, 6> chopOrders { {
    { 0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11 },
    { 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14 },
    { 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 },
    { 0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 12 },
    { 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13 },
    { 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 13, 14, 15 },
} };
} // namespace

void ChopEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                          float* right) noexcept
{
    const auto& order = chopOrders[(std::size_t) trackfx::wrapIndex (state.segment.a, 6)];
    const double N = 0.25 * trackfx::beatOf (state);
    const double bar = trackfx::barOf (state);
    // A bar of other than sixteen sixteenths (3/4, 7/8) has fewer to choose from: an order's
    // sixteenth beyond the bar folds back into it, so the piece still comes from the bar before
    // the segment and never from audio not yet written.
    const int inBar = (int) std::clamp (std::floor (bar / N + 1.0e-9), 1.0, 16.0);
    const double S = (double) state.start;
    const double fade = 0.001 * rate;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double L = (double) (t - state.start);
        const double piece = std::trunc (L / N);
        const double g = L - piece * N;
        const int sixteenth = order[(std::size_t) trackfx::wrapIndex (piece, 16)] % inBar;
        float l, r;
        trackfx::readTrackAt (input, t, S - bar + sixteenth * N + g, l, r);
        const float f = trackfx::edgeFade (g, N - g, fade);
        left[j] = l * f;
        right[j] = r * f;
    }
}
} // namespace tier
