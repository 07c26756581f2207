#pragma once

#include <vector>

namespace tier
{
/** Offline sample-rate conversion of imported samples: a Kaiser-windowed (beta 9) sinc kernel with
    16 zero crossings on each side, read from a 4098-entry table (256 entries per zero crossing)
    with linear interpolation between entries. Every output is divided by the sum of its own
    weights, so a constant input stays exactly constant, also where the kernel is cut short at the
    two ends of the signal.

    Runs on whatever thread imports a sample (pool threads, the message thread, the host's thread
    during prepare or state restore), never on the audio thread. The kernel table is built once per
    process by the first conversion between two different rates (thread-safe static) and only read
    afterwards; each call writes only its own output. Rates are in Hz. */

/** Converts `count` samples of `src` from srcRate to dstRate into `out` (its contents are
    replaced). Output length: floor(count / (srcRate / dstRate)), at least 1 for a non-empty input;
    rates closer than 1e-6 Hz copy the input unchanged; a count of 0 or less (or a rate that
    is not a positive finite number) empties `out`. */
void resampleSinc (const float* src, int count, std::vector<float>& out, double srcRate, double dstRate);

/** The same conversion for two channels of equal length in one pass: outLeft and outRight receive
    exactly what two calls of resampleSinc would give, at about half the cost (the weights are
    shared). */
void resampleSincPair (const float* srcLeft, const float* srcRight, int count, std::vector<float>& outLeft,
                       std::vector<float>& outRight, double srcRate, double dstRate);

/** Kernel table entry k (0 .. 4097) as the converter uses it; exposed for tests. */
float resampleKernelEntry (int k);
} // namespace tier
