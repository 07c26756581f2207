#pragma once

namespace tier
{
/** Key of a 12-bin pitch-class histogram (C = 0 .. B = 11) by correlation with the
    Krumhansl-Kessler major and minor key profiles.

    Returns 0..11 for a major key on that tonic, 12..23 for a minor key on tonic (key - 12), -1 when
    the histogram is empty (sum below 1e-6). Writes the winning correlation (-1..1; 0 for none) to
    score when score is not null. Pure; allocation- and lock-free, callable from any thread. */
int estimateKey (const float chroma[12], float* score);
} // namespace tier
