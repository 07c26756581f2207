#include "engine/DelayedTrack.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tier
{
namespace
{
// Largest line tried, per channel (512 MiB of floats): far above what any real rate needs
// (4194304 frames at 192 kHz), and a guard against absurd rates asking for the impossible.
constexpr std::int64_t maxDelayFrames = std::int64_t (1) << 27;

/** Catmull-Rom interpolation of four neighbours at fraction t between p1 and p2. */
inline float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
{
    return p1
        + t
        * (0.5f * (p2 - p0) + t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

inline double frac (double x) noexcept
{
    return x - std::floor (x);
}
} // namespace

bool DelayedTrack::allocate (std::int64_t wantedFrames, std::int64_t minimumFrames) noexcept
{
    writeEnd = 0;

    // Each attempt builds both channels before anything is replaced, so a failure leaves the
    // current line intact; the largest line that can be had wins.
    for (std::int64_t frames = wantedFrames; frames >= minimumFrames; frames >>= 1)
    {
        if (frames <= maxDelayFrames)
        {
            if ((std::int64_t) lineL.size() == frames)
            {
                std::fill (lineL.begin(), lineL.end(), 0.0f);
                std::fill (lineR.begin(), lineR.end(), 0.0f);
                mask = frames - 1;
                return true;
            }
            try
            {
                std::vector<float> left ((std::size_t) frames, 0.0f);
                std::vector<float> right ((std::size_t) frames, 0.0f);
                lineL.swap (left);
                lineR.swap (right);
                mask = frames - 1;
                return true;
            }
            catch (const std::exception&)
            {
            }
        }

        // The wanted length cannot be had: a previous line that still holds the minimum beats a
        // shorter new one.
        if (frames == wantedFrames && (std::int64_t) lineL.size() >= minimumFrames)
        {
            std::fill (lineL.begin(), lineL.end(), 0.0f);
            std::fill (lineR.begin(), lineR.end(), 0.0f);
            mask = (std::int64_t) lineL.size() - 1;
            return true;
        }
    }

    std::vector<float>().swap (lineL);
    std::vector<float>().swap (lineR);
    mask = 0;
    return false;
}

void DelayedTrack::readTrackDelay (double position, float& left, float& right) const noexcept
{
    left = right = 0.0f;
    if (lineL.empty() || !std::isfinite (position))
        return;
    const double fl = std::floor (position);
    const auto i = (std::int64_t) std::clamp (fl, -4.0e18, 4.0e18);
    const auto t = (float) (position - fl);
    const auto at = [this] (std::int64_t k) { return (std::size_t) (k & mask); };
    const std::size_t a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
    left = catmullRom (lineL[a], lineL[b], lineL[c], lineL[d], t);
    right = catmullRom (lineR[a], lineR[b], lineR[c], lineR[d], t);
}

void DelayedTrack::readTrackShifted (double& phase, int window, float& left, float& right, double position,
                                     double ratio) const noexcept
{
    if (!std::isfinite (ratio) || std::abs (ratio - 1.0) < 0.000001)
    {
        readTrackDelay (position, left, right);
        phase = 0.0;
        return;
    }
    const double w = (double) std::max (1, window);
    const double d = std::abs (ratio - 1.0);
    const double base = position + std::max (0.0, std::min (0.3 * w * d, (double) (writeEnd - 3) - position));
    left = right = 0.0f;
    for (int head = 0; head < 2; ++head)
    {
        const double f = frac (phase + (head == 0 ? 0.0 : 0.5));
        const double u = ratio > 1.0 ? 1.0 - f : f;
        const double s = std::sin (3.14159265358979323846 * f);
        const auto weight = (float) (s * s);
        float l, r;
        readTrackDelay (base - u * w * d, l, r);
        left += l * weight;
        right += r * weight;
    }
    phase = frac (phase + 1.0 / w);
}
} // namespace tier
