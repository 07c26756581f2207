#pragma once

#include "analysis/SampleData.h"

#include <vector>

namespace tier
{
/** Pitch track, pitch marks, voiced fraction and root note of a sample being analysed.
    Reads `mono` (the record's mono mix, numFrames values), `peak` and `rate`; writes pitchHop,
    framePitch, pitchMarks, markVoiced, voicedFraction and rootNote. Runs on the analysing thread. */
void analysePitch (SampleData& sample, const std::vector<float>& mono);
} // namespace tier
