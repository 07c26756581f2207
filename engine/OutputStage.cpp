#include "engine/OutputStage.h"

#include "engine/DelayedTrack.h"
#include "engine/EngineTelemetry.h"
#include "engine/EnvelopeWriter.h"
#include "engine/LevelGlide.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
/** Soft knee above 0.7: a tanh curve that never passes 1. */
float softClip (float x) noexcept
{
    const float a = std::abs (x);
    if (!(a > 0.7f))
        return x;
    // tanh(u) as (1 - e^-2u) / (1 + e^-2u), in single precision: the output is float, and a hot mix
    // calls this for most of its samples, where the library's tanh costs several times an exp.
    const float e = std::exp (-2.0f * (a - 0.7f) / 0.3f);
    const float shaped = 0.7f + 0.3f * (1.0f - e) / (1.0f + e);
    return x < 0.0f ? -shaped : shaped;
}

/** Writes one output frame: an untouched track passes unaltered; anything else is soft-clipped
    above 0.7. */
inline void writeOutputFrame (float* outL, float* outR, int j, float left, float right, float dryL, float dryR) noexcept
{
    if (!(left == dryL && right == dryR))
    {
        left = softClip (left);
        right = softClip (right);
    }
    outL[j] = left;
    if (outR != nullptr)
        outR[j] = right;
}
} // namespace

OutputStage::Levels OutputStage::levelsFor (const BlockParams& params, double sampleRate) noexcept
{
    Levels l;
    l.outputGain = (float) std::pow (10.0, params.outputDb / 20.0);
    l.mixTarget = std::clamp (params.mix, 0.0f, 1.0f);
    l.dryLevel = std::clamp (params.dry, 0.0f, 1.0f);
    l.smoothK = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    l.firstTrackK = (float) (1.0 - std::exp (-1.0 / (0.001 * sampleRate)));
    l.peakDecay = (float) std::exp (-1.0 / (0.08 * sampleRate));
    l.recoverK = (float) (1.0 - std::exp (-1.0 / (0.06 * sampleRate)));
    l.dryHold = (std::int64_t) std::min (std::trunc (4.0 * sampleRate), 4.0e18);
    return l;
}

void OutputStage::reset() noexcept
{
    mixStarted = false;
    trackLevelStarted = false;
    mixSmoothed = 1.0f;
    outputSmoothed = 1.0f;
    dryGainSmoothed = 1.0f;
    trackPeak = 0.0f;
    ghostGain = 1.0f;
    lastTierActivity = longAgo;
    outputEnvCell = -1;
}

// State that persists across sub-blocks is copied into locals for the loops, so the compiler keeps
// it in registers instead of reloading it after every store to the output buffers.

void OutputStage::startMixAtFirstTarget (const Levels& levels) noexcept
{
    if (!mixStarted)
    {
        mixSmoothed = levels.mixTarget;
        outputSmoothed = levels.outputGain;
        mixStarted = true;
    }
}

void OutputStage::mixTiersAndTrack (const DelayedTrack& track, std::int64_t r, int frames, const Levels& levels,
                                    const float* tierL, const float* tierR, const float* ghostL, const float* ghostR,
                                    float* outL, float* outR) noexcept
{
    startMixAtFirstTarget (levels);
    float mix = mixSmoothed;
    // The Output level glides too: a step of it steps the whole mix, a click on every sound.
    float output = outputSmoothed;
    const float outputTarget = levels.outputGain;
    bool trackLevelOn = trackLevelStarted;
    float dryGain = dryGainSmoothed;
    float peakHold = trackPeak;
    float limiter = ghostGain;
    const std::int64_t lastActivity = lastTierActivity;
    const float* lineL = track.leftData();
    const float* lineR = track.rightData();
    const std::int64_t mask = track.indexMask();
    const bool hasDry = !track.isSilent();
    const float mixTarget = levels.mixTarget;
    const float smoothK = levels.smoothK;

    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = r + j;
        float dryL = 0.0f, dryR = 0.0f;
        if (hasDry && t >= 0)
        {
            const auto index = (std::size_t) (t & mask);
            dryL = lineL[index];
            dryR = lineR[index];
        }

        mix = glideTowards (mix, mixTarget, smoothK);
        output = glideTowards (output, outputTarget, smoothK);

        const float peak = std::max (std::abs (dryL), std::abs (dryR));
        peakHold = peak > peakHold ? peak : peakHold * levels.peakDecay;

        // The Track level applies only while a tier or ghost sounded within dryHold. Each time it
        // comes to apply (the first answer of a render, or after a pause), the track falls to it
        // within a few ms: a 10 ms glide from full would let the hit being answered through under
        // the tier that answers it, and a step would click on a track that sounds on. Changes of
        // the level while it applies, and the return to full, glide over 10 ms.
        const bool tierSounded = t - lastActivity < levels.dryHold;
        const float dryTarget = tierSounded ? levels.dryLevel : 1.0f;
        dryGain = glideTowards (dryGain, dryTarget, tierSounded && !trackLevelOn ? levels.firstTrackK : smoothK);
        trackLevelOn = tierSounded && (trackLevelOn || std::abs (dryTarget - dryGain) < 1e-4f);

        // Ghost notes stay under 1.41 times the track's recent peak while the track is heard.
        const float gL = ghostL[j];
        const float gR = ghostR[j];
        const float cap = std::max (1.41f * peakHold, 0.02f);
        const float g = std::max (std::abs (gL), std::abs (gR)) * mix;
        if (dryGain > 0.5f && g > 1e-9f && g * limiter + peak > cap)
            limiter = std::max (0.0f, (cap - peak) / g);
        else
            limiter += (1.0f - limiter) * levels.recoverK;

        const float left = (mix * (tierL[j] + limiter * gL) + dryGain * dryL) * output;
        const float right = (mix * (tierR[j] + limiter * gR) + dryGain * dryR) * output;

        writeOutputFrame (outL, outR, j, left, right, dryL, dryR);
    }

    mixSmoothed = mix;
    outputSmoothed = output;
    dryGainSmoothed = dryGain;
    trackLevelStarted = trackLevelOn;
    trackPeak = peakHold;
    ghostGain = limiter;
}

void OutputStage::mixFillPage (const DelayedTrack& track, std::int64_t r, int frames, const Levels& levels,
                               const float* fxL, const float* fxR, float* outL, float* outR) noexcept
{
    // Only the delayed track and its effect are heard on this page.
    startMixAtFirstTarget (levels);
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = r + j;
        const float dryL = track.left (t);
        const float dryR = track.right (t);

        mixSmoothed = glideTowards (mixSmoothed, levels.mixTarget, levels.smoothK);
        outputSmoothed = glideTowards (outputSmoothed, levels.outputGain, levels.smoothK);

        const float left = (dryL + (fxL[j] - dryL) * mixSmoothed) * outputSmoothed;
        const float right = (dryR + (fxR[j] - dryR) * mixSmoothed) * outputSmoothed;
        writeOutputFrame (outL, outR, j, left, right, dryL, dryR);
    }
}

float OutputStage::trackOutputEnvelope (const PositionSegment& seg, std::int64_t r, int frames, const float* outL,
                                        const float* outR, EngineTelemetry& telemetry) noexcept
{
    float peak = 0.0f;
    if (!seg.playing)
    {
        for (int j = 0; j < frames; ++j)
            peak = std::max ({ peak, std::abs (outL[j]), outR != nullptr ? std::abs (outR[j]) : 0.0f });
        return peak;
    }

    EnvelopeWriter envelope (telemetry.outputEnvelope, outputEnvCell);
    for (int j = 0; j < frames; ++j)
    {
        const float l = std::abs (outL[j]);
        const float rr = outR != nullptr ? std::abs (outR[j]) : l;
        peak = std::max ({ peak, l, rr });
        envelope.add (seg.positionAt (r + j), (l + rr) * 0.5f);
    }
    return peak;
}
} // namespace tier
