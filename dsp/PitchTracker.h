#pragma once

#include <cstdint>

namespace tier
{
/** Monophonic pitch tracker (YIN: cumulative-mean-normalised difference function).

    The input is decimated by plain averaging to about 11 kHz; every 128 decimated samples the
    newest window + maxLag samples are analysed. Accepted notes pass a 5-entry median; the result
    is written to a history indexed by hop (one entry per decimation x hop input samples, about
    4000 hops deep) so that pitchAt can answer for past input positions. Confident notes that
    have held within half a semitone over the last three analyses, with a period inside the lag
    range, add the window's RMS level to a 12-bin pitch-class histogram (chroma) for key estimation;
    its owner reads and zeroes it. Drum hits, whose body glides and dies or lies below the range,
    leave the chroma alone while their pitch is still reported.

    A plain record with no heap storage, used by one thread (the engine holds two on the audio
    thread). Nothing here allocates or locks; the engine prepares its trackers when it is itself
    prepared. Pitches are fractional MIDI notes (69 = 440 Hz), -1 none;
    positions are absolute input sample positions. */
struct PitchTracker
{
    static constexpr int ringSize = 2048; // decimated samples, power of two
    static constexpr int lagCapacity = 1024; // cmnd entries and frame samples
    static constexpr int medianSize = 5;
    static constexpr int historySize = 4096; // power of two
    static constexpr int historyReach = 4000; // hops that stay readable behind the newest
    static constexpr int steadyAnalyses = 3; // notes in a row that must agree before the chroma counts one
    static constexpr float steadySemitones = 0.5f; // how far apart those notes may lie

    /** Starts out as preparePitchTracker (48000) leaves it. */
    PitchTracker();

    float chroma[12] {};
    std::int32_t decimation = 4;
    std::int32_t hop = 128;
    std::int32_t window = 512;
    std::int32_t maxLag = 266;
    std::int32_t minLag = 9;
    std::int32_t decimCount = 0;
    double decRate = 12000.0;
    float decimSum = 0.0f;
    float ring[ringSize] {};
    std::int32_t ringPos = 0;
    std::int32_t hopCount = 0;
    float cmnd[lagCapacity] {};
    float frame[lagCapacity] {};
    float medianRing[medianSize] {};
    std::int32_t medianCount = 0;
    float history[historySize] {};
    std::int64_t historyPos = -1;
    float pitch = -1.0f;
    float confidence = 0.0f;

    // An analysis in progress: its share of the lags is computed every shareSpacing decimated
    // samples over the hop that follows its window (nextLag 0: none in progress).
    static constexpr int analysisShares = 8;
    static constexpr int shareSpacing = 12; // decimated samples; the shares end within the hop
    std::int32_t nextLag = 0;
    double running = 0.0; // the difference function's running sum so far
    double analysedRms = 0.0;
    std::int64_t analysedPosition = 0;
};

/** Sets decimation and lag range for the rate and clears every state (history and median to -1).
    A rate that is not a positive finite number is taken as 48000 Hz. */
void preparePitchTracker (PitchTracker& tracker, double rate);

/** Feeds one input sample at an absolute position. When a hop is complete its window is taken and
    analysed in shares over the next hop, the result (and the history up to that window) following
    about 90 decimated samples later; a block of any size then holds at most a share of it. */
void pushPitchSample (PitchTracker& tracker, float sample, std::int64_t position);

/** One whole analysis of the newest window + maxLag decimated samples, at once (an analysis in
    progress is finished first); updates pitch, confidence, the median, the chroma and the
    history. position: the input position of the newest sample. */
void analysePitchHop (PitchTracker& tracker, std::int64_t position);

/** Pitch recorded for an input position, -1 when none. A position after the newest analysis reads
    the newest pitch. */
float pitchAt (const PitchTracker& tracker, std::int64_t position);
} // namespace tier
