#pragma once

#include <cstdint>

namespace tier
{
/** Onset detector: turns a mono signal, fed one sample at a time, into onset reports.

    An 80 Hz one-pole high-pass feeds a peak follower (0.5 ms attack, 15 ms release); an onset is
    reported when the envelope clears an absolute floor, has risen steeply within the last 8 ms
    (the lookback) and stands out against its recent maximum (shortPeak, 0.35 s decay). After a
    report the detector stays quiet for 45 ms (the refractory time). The reported onset position is
    placed back where the rise began, at most lookback samples before the detection.

    A plain record with no heap storage: every user owns its own instance (the engine holds two on
    the audio thread; the offline analysis and slicing prepare a fresh one per run on their own
    thread). Nothing here allocates or locks; the engine prepares its detectors when it is itself
    prepared. Positions are absolute sample positions, coefficients are per sample, levels are
    sample magnitudes (1 = full scale). */
struct OnsetDetector
{
    static constexpr int ringSize = 1024; // power of two: positions index it by & (ringSize - 1)

    OnsetDetector();

    double sampleRate = 48000.0;
    float lastInput = 0.0f;
    float highPassed = 0.0f;
    float highPassCoef = 0.0f;
    float envelope = 0.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float shortPeak = 0.0f;
    float shortPeakDecay = 0.0f;
    float longPeak = 0.0f;
    float longPeakDecay = 0.0f;
    float envelopeRing[ringSize] {};
    // A live drum guide's detectors (guide is true) also follow the signal above 120 Hz with an
    // envelope like the one above, and two envelopes that release over 25 ms, of the signal below
    // and above 150 Hz (see prepareGuideOnsetDetector).
    bool guide = false;
    float upperPassed = 0.0f, upperCoef = 0.0f, upperEnvelope = 0.0f, upperShortPeak = 0.0f;
    float lowPassed = 0.0f, lowCoef = 0.0f, slowLow = 0.0f, slowHigh = 0.0f, slowReleaseCoef = 0.0f;
    float upperRing[ringSize] {};
    float slowLowRing[ringSize] {};
    float slowHighRing[ringSize] {};
    std::int64_t lastOnset = -1000000000;
    std::int32_t lookback = 0;   // samples, at most 1000
    std::int32_t refractory = 0; // samples
    // The last reported hit's loudness: its envelope's peak over its first hitSpan samples, and the
    // long peak when it was reported (see hitStrength).
    float hitPeak = 0.0f;
    float hitReference = 0.0f;
    std::int64_t hitPeakEnd = -1000000000; // the last position of that span
    std::int32_t hitSpan = 0; // samples, 14 ms
};

/** Sets the rate and coefficients and clears every state, so the first sample fed afterwards can
    report an onset. A rate that is not a positive finite number is taken as 48000 Hz. */
void prepareOnsetDetector (OnsetDetector& detector, double sampleRate);

/** As prepareOnsetDetector, for a live drum guide, whose kick rings for hundreds of ms with a
    fundamental near or below 40 Hz, often as two close modes that beat. The plain envelope falls
    far enough between the slow peaks of such a ring, or near a beat's null, that its next swell
    reads as a steep rise, and the kick tiers answer hits no one played. So a guide's detector
    reports a rise only where the signal below or above 150 Hz has also risen as much in an
    envelope releasing over 25 ms, which bridges the ring's half-cycles and swells (above 150 Hz,
    only where that part holds a twentieth of the two). The same ring, high-passed only at 80 Hz,
    also hides a hat or snare struck into it, so a rise of an envelope of the signal above 120 Hz
    (the same attack, release and tests) counts as well, and such a rise, where the plain envelope
    did not show one, is placed where it began on that envelope. Every other onset is placed, and
    the hit's end is read, on the plain envelope as before. */
void prepareGuideOnsetDetector (OnsetDetector& detector, double sampleRate);

/** Feeds one sample at an absolute position (positions must rise by one per call). Returns true
    when an onset is reported and then writes its estimated position (at most lookback samples
    before position) and a strength in 0.1 .. 1; the outputs are untouched otherwise.
    sensitivity: 0 strict .. 1 most sensitive (values outside are clamped). */
bool detectOnset (OnsetDetector& detector, std::int64_t position, std::int64_t& onsetPosition, float& strength,
                  float sample, float sensitivity);

/** How loud the last reported hit was against what came before it, from 0.1 to 1: the peak of the
    envelope over the hit's first 14 ms after its onset, over the long peak (2.5 s decay) as it
    stood when the hit was reported. A hit as loud as anything in the last seconds reads 1, so does
    the first hit after silence. The strength detectOnset reports is the envelope at the report,
    which comes early in the attack, while the long peak still holds the hits before: after the
    first hit nearly every hit reads the floor of 0.1 there, whatever its level. This one is
    complete once position hitPeakEnd has been fed; before that it reads the peak so far. */
float hitStrength (const OnsetDetector& detector);

/** Where the envelope's rise that ends at position began: the latest position within the lookback
    still at or below a fifth of the way from the lowest level there to the level at position.
    position must be the last one fed. This is where a reported onset is placed. */
std::int64_t riseStart (const OnsetDetector& detector, std::int64_t position);
} // namespace tier
