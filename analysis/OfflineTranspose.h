#pragma once

#include "analysis/AnalysisStop.h"
#include "analysis/SampleData.h"

#include <vector>

namespace tier
{
/** A copy of the sample transposed by `semitones` with its length kept, made by Rubber Band's
    offline engine: as many frames as the sample and aligned with it, the mono mix when channels
    is 1, interleaved left and right when it is 2. With keepFormants the spectral envelope stays
    where it was. Deterministic. Runs on an analysing thread (allocates); asks stop before every
    portion of 4096 frames and throws AnalysisStopped when it says so. */
std::vector<float> transposedCopy (const SampleData& s, int channels, int semitones, bool keepFormants,
                                   const StopRequest& stop = {});

/** Whether the sample keeps its level, within 4 dB, when it is moved by up to an octave either way
    with its formants kept; measured on its loudest 0.3 s (the whole of a shorter sample; false
    below 2048 frames or for a silent sample). Made for tonal samples, to choose whether their
    formants are kept when moved. A few hundredths of a second's work on three worker threads of
    its own, deterministic; asks and throws as transposedCopy does. */
bool keepsLevelWithFormants (const SampleData& s, const StopRequest& stop = {});
} // namespace tier
