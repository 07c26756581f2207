#pragma once

#include "analysis/SampleData.h"

#include <vector>

namespace tier
{
/** Key, classification, tempo and bars, and the automatic play and warp modes of a sample being
    analysed. Reads `mono`, onsets, voicedFraction, name and the host tempo (0 or less: none);
    writes key, keyScore, oneShot, drumLike, tonal, bpm, bars, autoPlay and autoWarp. */
void analyseKeyTempoClass (SampleData& sample, const std::vector<float>& mono, double hostBpm);
} // namespace tier
