#pragma once

#include "analysis/SampleData.h"

#include <vector>

namespace tier
{
/** Pitch track, pitch marks, voiced fraction and root note of a sample being analysed.
    Reads `mono` (the record's mono mix, numFrames values), `peak` and `rate`; writes pitchHop,
    framePitch, pitchMarks, markVoiced, voicedFraction and rootNote. Runs on the analysing thread. */
void analysePitch (SampleData& sample, const std::vector<float>& mono);

/** Voiced fraction and root note from a finished pitch track: a pitch frame is audible when the
    loudest sample of its hop reaches 5 % of the peak, voiced when it also has a pitch; the root note
    is the upper median of the voiced frames louder than 20 % of the peak, given only when there are
    at least 4 of them and more than a quarter of the audible frames are voiced. Reads `mono`,
    `peak`, `pitchHop` and `framePitch`; writes voicedFraction and rootNote. */
void findVoicingAndRoot (SampleData& sample, const std::vector<float>& mono);
} // namespace tier
