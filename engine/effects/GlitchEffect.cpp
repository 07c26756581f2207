#include "engine/effects/GlitchEffect.h"

#include "dsp/MixHash.h"
#include "engine/effects/TrackFxReads.h"

namespace tier
{
void GlitchEffect::process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                            float* right) noexcept
{
    const double K = 0.125 * trackfx::beatOf (state);
    const double S = (double) state.start;
    const double fade = 0.001 * rate;
    // A double-speed piece runs up to half a piece ahead of the render time; at slow tempos that
    // is more than the look-ahead, so the piece starts that much earlier instead.
    const double headroom = (double) std::max<std::int64_t> (0, input.lookahead - 2);
    const double doubleSpeedBack = std::max (0.0, 0.5 * K - headroom);
    const auto seed = (std::uint32_t) (std::uint64_t) state.fillId;
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = start + j;
        const double L = (double) (t - state.start);
        const double v = std::trunc (L / K);
        const double o = L - v * K;
        const auto piece = (std::int64_t) v;
        const std::uint32_t h = hashFold (mixHashFinish (mixHashStart ((std::uint32_t) piece, seed) ^ 0xD7E16B86u));
        const double pieceStart = S + v * K;
        float l = 0.0f, r = 0.0f;
        float f = trackfx::edgeFade (o, K - o, fade);
        switch (h % 5u)
        {
        case 0:
            trackfx::readPlain (input, t, l, r);
            break;
        // Odd pieces repeat the even piece before them.
        case 1:
            trackfx::readTrackAt (input, t, S + (double) (piece / 2 * 2) * K + o, l, r);
            break;
        case 2:
        {
            // The double-speed piece plays its source twice: the read jumps back halfway through,
            // so it fades there as at the piece's edges.
            const double wrapped = std::fmod (2.0 * o, K);
            trackfx::readTrackAt (input, t, pieceStart + wrapped - doubleSpeedBack, l, r);
            f = std::min (f, trackfx::edgeFade (0.5 * wrapped, 0.5 * (K - wrapped), fade));
            break;
        }
        case 3:
            trackfx::readTrackAt (input, t, pieceStart + 0.5 * o, l, r);
            break;
        default:
            trackfx::readTrackAt (input, t, pieceStart - o, l, r);
            break;
        }
        left[j] = l * f;
        right[j] = r * f;
    }
}
} // namespace tier
