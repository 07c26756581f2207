#include "dsp/OnsetDetector.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tier
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr std::int64_t ringMask = OnsetDetector::ringSize - 1;

double usableRate (double rate) { return (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0; }

// A live guide's further envelopes (see prepareGuideOnsetDetector).
constexpr double upperHz = 120.0, slowSplitHz = 150.0, slowReleaseSeconds = 0.025;
constexpr float slowHighLeast = 0.05f; // share of the two slow envelopes the part above 150 Hz must hold

// A one-pole high-pass step: the new state from the old, the input and the input before it.
float highPass (float state, float input, float previousInput, float coef)
{
    return (state + input - previousInput) * coef;
}

// A peak follower's step: it rises with the attack coefficient and falls with the release one.
float follow (float envelope, float magnitude, float attack, float release)
{
    return magnitude + (magnitude > envelope ? attack : release) * (envelope - magnitude);
}
} // namespace

OnsetDetector::OnsetDetector() { prepareOnsetDetector (*this, 48000.0); }

void prepareOnsetDetector (OnsetDetector& d, double sampleRate)
{
    const double rate = usableRate (sampleRate);
    d.sampleRate = rate;
    d.highPassCoef = static_cast<float> (std::exp (-twoPi * 80.0 / rate));
    d.attackCoef = static_cast<float> (std::exp (-1.0 / (0.0005 * rate)));
    d.releaseCoef = static_cast<float> (std::exp (-1.0 / (0.015 * rate)));
    d.shortPeakDecay = static_cast<float> (std::exp (-1.0 / (0.35 * rate)));
    d.longPeakDecay = static_cast<float> (std::exp (-1.0 / (2.5 * rate)));
    // The ring must still hold the sample the rise test compares with.
    d.lookback = static_cast<std::int32_t> (std::min (std::trunc (0.008 * rate), 1000.0));
    d.refractory = static_cast<std::int32_t> (std::min (std::trunc (0.045 * rate), 2.0e9));
    d.hitSpan = static_cast<std::int32_t> (std::min (std::trunc (0.014 * rate), 2.0e9));
    d.hitPeak = d.hitReference = 0.0f;
    d.hitPeakEnd = -1000000000;

    d.lastInput = 0.0f;
    d.highPassed = 0.0f;
    d.envelope = 0.0f;
    d.shortPeak = 0.0f;
    d.longPeak = 0.0f;
    std::fill (std::begin (d.envelopeRing), std::end (d.envelopeRing), 0.0f);
    d.guide = false;
    d.upperPassed = d.upperEnvelope = d.upperShortPeak = 0.0f;
    d.lowPassed = d.slowLow = d.slowHigh = 0.0f;
    d.upperCoef = d.lowCoef = d.slowReleaseCoef = 0.0f;
    std::fill (std::begin (d.upperRing), std::end (d.upperRing), 0.0f);
    std::fill (std::begin (d.slowLowRing), std::end (d.slowLowRing), 0.0f);
    std::fill (std::begin (d.slowHighRing), std::end (d.slowHighRing), 0.0f);
    d.lastOnset = -1000000000; // far enough back that the first sample is never refractory
}

void prepareGuideOnsetDetector (OnsetDetector& d, double sampleRate)
{
    prepareOnsetDetector (d, sampleRate);
    d.guide = true;
    d.upperCoef = static_cast<float> (std::exp (-twoPi * upperHz / d.sampleRate));
    d.lowCoef = static_cast<float> (std::exp (-twoPi * slowSplitHz / d.sampleRate));
    d.slowReleaseCoef = static_cast<float> (std::exp (-1.0 / (slowReleaseSeconds * d.sampleRate)));
}

namespace
{
// The latest position within the lookback still at or below 20 % of the way from the lowest point
// of ring there to its level at position.
std::int64_t riseStartIn (const float* ring, std::int32_t lookback, std::int64_t position)
{
    const float env = ring[position & ringMask];
    std::int64_t start = position - lookback;
    if (lookback > 0)
    {
        float minimum = env;
        for (std::int32_t i = 1; i <= lookback; ++i)
            minimum = std::min (minimum, ring[(position - i) & ringMask]);
        const float level = minimum + 0.2f * (env - minimum);
        for (std::int32_t i = 1; i <= lookback; ++i)
        {
            if (ring[(position - i) & ringMask] <= level)
            {
                start = position - i;
                break;
            }
        }
    }
    return start;
}
} // namespace

std::int64_t riseStart (const OnsetDetector& d, std::int64_t position)
{
    return riseStartIn (d.envelopeRing, d.lookback, position);
}

bool detectOnset (OnsetDetector& d, std::int64_t position, std::int64_t& onsetPosition, float& strength,
                  float sample, float sensitivity)
{
    if (! std::isfinite (sample)) // one bad sample must not poison the recursive filter for good
        sample = 0.0f;
    const float previousInput = d.lastInput;
    d.highPassed = highPass (d.highPassed, sample, previousInput, d.highPassCoef);
    d.lastInput = sample;
    d.envelope = follow (d.envelope, std::abs (d.highPassed), d.attackCoef, d.releaseCoef);
    const float env = d.envelope;

    d.envelopeRing[position & ringMask] = env;
    const auto backIndex = (position - d.lookback) & ringMask;
    const float back = d.envelopeRing[backIndex];

    d.shortPeak = std::max (d.shortPeak * d.shortPeakDecay, env);
    d.longPeak = std::max (d.longPeak * d.longPeakDecay, env);
    if (position <= d.hitPeakEnd)
        d.hitPeak = std::max (d.hitPeak, env);

    if (d.guide)
    {
        const auto now = position & ringMask;
        d.upperPassed = highPass (d.upperPassed, sample, previousInput, d.upperCoef);
        d.upperEnvelope = follow (d.upperEnvelope, std::abs (d.upperPassed), d.attackCoef, d.releaseCoef);
        d.upperRing[now] = d.upperEnvelope;
        d.upperShortPeak = std::max (d.upperShortPeak * d.shortPeakDecay, d.upperEnvelope);
        d.lowPassed += (1.0f - d.lowCoef) * (sample - d.lowPassed);
        d.slowLow = follow (d.slowLow, std::abs (d.lowPassed), d.attackCoef, d.slowReleaseCoef);
        d.slowHigh = follow (d.slowHigh, std::abs (sample - d.lowPassed), d.attackCoef, d.slowReleaseCoef);
        d.slowLowRing[now] = d.slowLow;
        d.slowHighRing[now] = d.slowHigh;
    }

    if (position - d.lastOnset <= d.refractory)
        return false;

    // Sensitivity 0..1 becomes a strictness 1..0 (NaN counts as the strictest).
    const float strictness = sensitivity >= 0.0f ? 1.0f - std::min (sensitivity, 1.0f) : 1.0f;

    // All three tests must pass; the cheap ones run first so the power is rarely computed. A
    // guide's detector also takes the rise above 120 Hz, and asks the slow envelopes to have risen
    // as much.
    const float rise = 2.0f * strictness + 1.5f, ofPeak = 0.25f * strictness + 0.04f;
    const bool rose = env > back * rise + 0.00001f && env > ofPeak * d.shortPeak;
    if (d.guide)
    {
        const bool upperRose
            = d.upperEnvelope > d.upperRing[backIndex] * rise + 0.00001f && d.upperEnvelope > ofPeak * d.upperShortPeak;
        const bool slowRose = d.slowLow > d.slowLowRing[backIndex] * rise
            || (d.slowHigh > d.slowHighRing[backIndex] * rise
                && d.slowHigh >= slowHighLeast * (d.slowLow + d.slowHigh));
        if (!((rose || upperRose) && slowRose))
            return false;
    }
    else if (!rose)
    {
        return false;
    }
    if (! (env > std::pow (10.0f, (32.0f * strictness - 50.0f) / 20.0f)))
        return false;

    // A rise heard only above 120 Hz is placed where that envelope began to rise: the plain one may
    // have risen too little yet to show where the stroke began.
    const std::int64_t onset
        = d.guide && !rose ? riseStartIn (d.upperRing, d.lookback, position) : riseStart (d, position);

    float s = d.longPeak > 0.0f ? env / d.longPeak : 1.0f;
    s = std::min (std::max (s, 0.1f), 1.0f);

    onsetPosition = onset;
    strength = s;
    d.lastOnset = position;
    d.hitPeak = env;
    d.hitReference = d.longPeak;
    d.hitPeakEnd = std::max (onset + d.hitSpan, position);
    return true;
}

float hitStrength (const OnsetDetector& d)
{
    const float s = d.hitReference > 0.0f ? d.hitPeak / d.hitReference : 1.0f;
    return std::isfinite (s) ? std::min (std::max (s, 0.1f), 1.0f) : 1.0f;
}
} // namespace tier
