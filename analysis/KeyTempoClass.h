#pragma once

#include "analysis/SampleData.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tier
{
/** Key, classification, tempo and bars, and the automatic play and warp modes of a sample being
    analysed. Reads `mono` (the mono mix, numFrames values), onsets, voicedFraction, name, rate,
    numFrames and the host tempo in BPM (0 or less: none); writes key, keyScore, oneShot, drumLike,
    tonal, bpm, bars, autoPlay and autoWarp. Runs on the analysing thread; its FFT is private to
    the call. */
void analyseKeyTempoClass (SampleData& sample, const std::vector<float>& mono, double hostBpm);

/** Pitch-class histogram (C = 0 .. B = 11) of a mono signal at `rate` Hz: the signal is low-passed
    and decimated to about 11 kHz, cut into 4096-point Hann frames every 2048 samples, and every
    spectral peak between 60 Hz and 2 kHz adds its weight (closeness to an equal-tempered note times
    the square root of its level against the frame's loudest bin) to its pitch class. All zeros
    when the decimated signal is 2048 samples or shorter. */
std::array<float, 12> keyChroma (const std::vector<float>& mono, double rate);

/** The tempo written in a sample's name, in BPM, or 0: a number of 2 or 3 digits from 60 to 200
    marked with "bpm" before or after it (white space allowed between), else the first number from
    70 to 190 that stands alone (no letter or digit touching it). Case is ignored. */
int tempoFromName (const juce::String& name);

/** Loop length in 4/4 bars (0.25 .. 32, or 0 for none) of a sample of `numFrames` frames at `rate`
    Hz that is not a one-shot: the length whose tempo matches the name's tempo within 0.06 octave,
    else the host's within 0.085 octave (given 3 onsets or a name tempo), else the length between
    70 and 180 BPM whose sixteenth-note grid holds at least 80 % of the onsets (6 onsets or more),
    preferring a clearly better fit and then the tempo nearer the host's. Tempos in BPM, 0 or less
    for none. */
double chooseLoopBars (std::int32_t numFrames, double rate, const std::vector<std::int32_t>& onsets, double nameBpm,
                       double hostBpm);
} // namespace tier
