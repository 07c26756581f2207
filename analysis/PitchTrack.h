#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tier
{
/** Sizes of the offline pitch track at one sample rate. The track runs on the mono mix low-passed
    and decimated to about 12 kHz; lags and hops count decimated samples, `pitchHop` and `markStep`
    count frames at the sample's own rate. */
struct PitchTrackLayout
{
    int decimation = 4; // frames per decimated sample
    double decRate = 12000; // Hz of the decimated signal
    int hopDec = 60; // decimated samples between two pitch frames (5 ms)
    int pitchHop = 240; // frames at the sample rate between two pitch frames
    int window = 300; // difference window W (25 ms)
    int maxLag = 240; // longest lag tested (50 Hz)
    int minLag = 10; // shortest lag a candidate may sit at (about 1.1 kHz)
    int markStep = 4; // decimation of the signal the pitch marks are searched on

    static PitchTrackLayout forRate (double rate);
};

/** The dips of one pitch frame's normalised difference function that the path search chooses
    from: at most five, each a fractional lag (decimated samples) and the normalised difference
    there (0 = perfectly periodic). When the list is full a new dip replaces the weakest entry
    (largest value, the earliest on ties) if it is strictly stronger; the first entry, the shortest
    lag that dipped under the threshold, is never replaced, because on harmonic tones the dips at
    multiples of the period are often deeper than the fundamental's own and would otherwise push it
    out, leaving only octaves below the note. Plain value type. */
struct PitchCandidates
{
    static constexpr int capacity = 5;

    struct Candidate
    {
        float lag = 0.0f;
        float value = 1.0f;
    };

    std::array<Candidate, capacity> entries {};
    int count = 0;

    void offer (float lag, float value) noexcept;
};

/** Sets every run of voiced frames (pitch 0 or more) shorter than 5 frames (25 ms) back to -1. */
void dropShortVoicedRuns (std::vector<float>& framePitch);

/** The frame-by-frame pitch of a mono signal: a cumulative-mean-normalised difference function per
    5 ms frame (YIN), up to five dips per frame as candidates, a minimum-cost path through the
    candidates of all frames that decides voicing and octave (Viterbi), and removal of voiced runs
    shorter than 5 frames. A frame whose tone repeats below the shortest searched lag (above about
    1.1 kHz) is unvoiced, not read at a multiple of its period. Returns one fractional MIDI pitch
    per frame (frame f centred at frame f x pitchHop of the input), -1 where unvoiced; always at
    least one entry. Runs on the analysing thread; allocates its working arrays once. `rate` in Hz,
    at least 4000. */
std::vector<float> trackPitch (const std::vector<float>& mono, double rate);
} // namespace tier
