#include "engine/PlaybackRules.h"

#include "dsp/MixHash.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tier
{
void panGains (float pan, float& left, float& right) noexcept
{
    const float p = std::isfinite (pan) ? std::clamp (pan, -1.0f, 1.0f) : 0.0f;
    left = std::sqrt (1.0f - p);
    right = std::sqrt (1.0f + p);
}

int effectiveKey (int keyRoot, int scale, int detectedKey) noexcept
{
    if (keyRoot < 0)
        return detectedKey;
    const bool major = scale == 2 || (scale == 0 && detectedKey >= 0 && detectedKey < 12);
    return (keyRoot % 12) + (major ? 0 : 12);
}

int keyShift (int songKey, int sampleKey) noexcept
{
    if (songKey < 0 || sampleKey < 0)
        return 0;
    auto majorTonic = [] (int k) { return k >= 12 ? ((k - 9) % 12 + 12) % 12 : k % 12; };
    const int d = ((majorTonic (songKey) - majorTonic (sampleKey)) % 12 + 12) % 12;
    return d < 7 ? d : d - 12;
}

namespace
{
// The song step (not wrapped into a pattern) that sounds nearest x steps into the song, odd steps
// `swing` of a step late; of two as near, the earlier one.
std::int64_t nearestSwungStep (double x, double swing) noexcept
{
    if (!std::isfinite (swing))
        swing = 0.0;
    const auto s = (std::int64_t) std::floor (x);
    std::int64_t best = s - 1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::int64_t j = s - 1; j <= s + 1; ++j)
    {
        const double distance = std::abs ((double) j + ((j & 1) != 0 ? swing : 0.0) - x);
        if (distance < bestDistance)
        {
            best = j;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace

std::int64_t nearestSongStep (double beat, double stepBeats, double swing) noexcept
{
    if (!(stepBeats > 0.0) || !std::isfinite (beat))
        return 0;
    return nearestSwungStep (beat / stepBeats, swing);
}

int nearestStepIndex (double beat, double stepBeats, double swing, int length) noexcept
{
    if (length <= 0)
        return 0;
    const std::int64_t best = nearestSongStep (beat, stepBeats, swing);
    return (int) (((best % length) + length) % length);
}

int learnTakeStep (double beat, double stepBeats, double swing, const LearnTakePlace& take, int length) noexcept
{
    if (!std::isfinite (beat) || !(stepBeats > 0.0) || length < 1)
        return -1;
    // A swung guide plays its off-beats late: a hit is heard on the step that sounds nearest it, as
    // the pattern will play it back, not on the nearest straight step (at a swing of a half, every
    // off-beat lies halfway and went to the step after it). A tie goes to the later step, as
    // rounding to the nearest step did. The take's window follows the same grid, so a hit and the
    // window's edge on one sample agree on the step.
    const std::int64_t step = nearestSwungStepAt (beat, stepBeats, swing);
    // A hit is heard within a step or two of where the take stands, so it lies as many steps into
    // the take as it lies from there, also after a host loop sent the song back. It is written on
    // the pattern step it sounds on, as the pattern will play it back at that song position.
    std::int64_t played = take.played + (step - take.step);
    // A hit played just before the host jumped is heard a little after: it lies near where the
    // jump left, not near where it landed.
    if (take.jumpedFrom >= 0 && std::abs (step - take.jumpedFrom) < std::abs (step - take.step))
        played = take.playedAtJump + (step - take.jumpedFrom);
    if (played < 0 || played >= length)
        return -1;
    return (int) ((((step - take.startStep) % length) + length) % length);
}

double hitInterval (std::int64_t sinceLastHit, double sampleRate, double samplesPerStep) noexcept
{
    if (sinceLastHit <= (std::int64_t) std::trunc (4.0 * sampleRate))
        return std::clamp ((double) sinceLastHit, 0.02 * sampleRate, 2.0 * sampleRate);
    return samplesPerStep;
}

float velocityToLevel (float velocity) noexcept
{
    const float v = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;
    return v * 0.65f + 0.35f;
}

int boundedSliceCount (const RenderTier& tier) noexcept
{
    return std::clamp (tier.sliceCount, 1, maxSnapshotSlices);
}

int chopSliceIndex (ChopOrder order, const RenderTier& tier, int hitsBefore, int note, double phase, int startFrame,
                    int frames, std::int32_t seed, int tierIndex) noexcept
{
    const int count = tier.sliceCount > 0 ? boundedSliceCount (tier) : 1;
    const int inOrder = ((hitsBefore % count) + count) % count;
    switch (order)
    {
    case ChopOrder::songPosition:
    {
        const double p = (double) startFrame + std::trunc (std::clamp (phase, 0.0, 1.0) * (double) frames);
        int found = 0;
        for (int i = 0; i < count && tier.sliceCount > 0; ++i)
            if ((double) tier.slices[(std::size_t) i] <= p)
                found = i;
        return found;
    }
    case ChopOrder::byNote:
    {
        if (note < 0)
            return inOrder;
        const long root = std::isfinite (tier.rootNote) ? std::lround (tier.rootNote) : 60;
        return (int) ((((long) note - root) % count + count) % count);
    }
    case ChopOrder::random:
    {
        const std::uint32_t h = hashFold (
            mixHash ((std::uint32_t) (hitsBefore + 1), (std::uint32_t) seed, (std::uint32_t) tierIndex, 0xA5D07FCCu));
        return (int) (h % (std::uint32_t) count);
    }
    default:
        return inOrder;
    }
}
} // namespace tier
