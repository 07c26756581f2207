/*
 * Runs the pitch stages in the order their data needs: the layout for the sample rate fixes the
 * hop, the tracker returns one pitch per hop, the marks are placed along that track, and a summary
 * is drawn from it last. The SampleData record carries the results between stages, so pitchHop and
 * framePitch must be set before findVoicingAndRoot reads them.
 */
#include "analysis/PitchAnalysis.h"

#include "analysis/PitchMarks.h"
#include "analysis/PitchTrack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tier
{
void analysePitch (SampleData& sample, const std::vector<float>& mono)
{
    const double rate = sample.rate > 0.0 ? sample.rate : 48000.0;
    sample.pitchHop = PitchTrackLayout::forRate (rate).pitchHop;
    sample.framePitch = trackPitch (mono, rate);
    placePitchMarks (mono, rate, sample.pitchHop, sample.framePitch, sample.pitchMarks, sample.markVoiced);
    findVoicingAndRoot (sample, mono);
}

void findVoicingAndRoot (SampleData& sample, const std::vector<float>& mono)
{
    // The floor keeps the gate above zero for a silent sample, whose frames would otherwise all
    // pass as audible.
    const float gate = std::max (sample.peak, 1e-6f) * 0.05f;
    const float strong = sample.peak * 0.2f;
    const long hop = std::max (1, sample.pitchHop);
    const long n = static_cast<long> (mono.size());

    int audible = 0, voiced = 0;
    std::vector<float> roots;
    for (std::size_t f = 0; f < sample.framePitch.size(); ++f)
    {
        const long from = static_cast<long> (f) * hop;
        // A last pitch frame that starts at or past the end gives an empty range, so its level
        // stays 0 and the gate skips it.
        const long to = std::min (from + hop, n);
        float level = 0.0f;
        for (long i = from; i < to; ++i)
            level = std::max (level, std::abs (mono[static_cast<std::size_t> (i)]));
        if (level < gate)
            continue;
        ++audible;
        if (sample.framePitch[f] < 0.0f)
            continue;
        ++voiced;
        if (level > strong)
            roots.push_back (sample.framePitch[f]);
    }

    sample.voicedFraction = audible > 0 ? static_cast<float> (voiced) / static_cast<float> (audible) : 0.0f;
    sample.rootNote = -1.0f;
    if (roots.size() >= 4 && sample.voicedFraction > 0.25f)
    {
        // With 57, 57, 60, 60 the index is 2 and the root is 60, a value taken from the track and
        // not an average.
        const auto middle = roots.begin() + static_cast<std::ptrdiff_t> (roots.size() / 2);
        std::nth_element (roots.begin(), middle, roots.end());
        sample.rootNote = *middle;
    }
}
} // namespace tier
