/*
 * Turns a sample region into ascending cut frames, either by arithmetic alone or by listening to
 * the audio. The grid path bounds the part count before spacing the cuts in integers. The
 * transient path clamps the region, feeds the mono mix frame by frame to a detector created for
 * that call, then snaps, spaces and thins the reported onsets. Neither keeps state between calls.
 */
#include "analysis/Slicing.h"

#include "dsp/OnsetDetector.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tier
{
std::vector<std::int32_t> gridSlices (int start, int end, double lengthBeats, double stepBeats)
{
    const double parts = lengthBeats / std::max (stepBeats, 1.0e-6);

    // Rounded on a bounded copy: beyond the limit, NaN or an infinite length must not reach lround.
    int n = 1;
    // NaN and negative values fail both tests, so n stays 1.
    if (parts >= (double) maxSlices)
        n = maxSlices;
    else if (parts >= 0.0)
        n = std::max ((int) std::lround (parts), 1);

    std::vector<std::int32_t> cuts;
    cuts.reserve ((size_t) n);
    const auto span = (std::int64_t) end - (std::int64_t) start;
    for (int k = 0; k < n; ++k)
    {
        // The 64-bit product cannot overflow. For 0 to 10 with n = 4 the cuts are 0, 2, 5 and 7.
        const auto cut = (std::int32_t) (start + ((std::int64_t) k * span) / n);
        // A span of 3 with n = 4 gives 0, 0, 1, 2 and drops the repeat; a negative span leaves
        // only start.
        if (cuts.empty() || cut > cuts.back())
            cuts.push_back (cut);
    }
    return cuts;
}

std::vector<std::int32_t> transientSlices (const SampleData& sample, int start, int end, float sensitivity)
{
    const int numFrames = sample.numFrames;
    // The inner max keeps the result at 0 for an empty sample.
    const int first = start < 0 ? 0 : std::min (start, std::max (numFrames, 1) - 1);
    const int stop = first >= end ? first + 1 : std::min (end, numFrames);

    std::vector<std::int32_t> result { first };

    // Frames that can actually be read: the record's count, bounded by the channel storage.
    const bool hasRight = sample.right.size() >= sample.left.size();
    // A right channel shorter than the left is ignored altogether, and mono then averages the left
    // with itself.
    const auto stored = (std::int64_t) std::min<std::size_t> (
        sample.left.size(), hasRight ? sample.right.size() : sample.left.size());
    const int readable = (int) std::min<std::int64_t> (stored, std::max (numFrames, 0));
    const int last = std::min (stop, readable);
    if (first >= last)
        return result;

    const auto mono = [&sample, hasRight] (int i) noexcept
    {
        const float r = hasRight ? sample.right[(size_t) i] : sample.left[(size_t) i];
        return (sample.left[(size_t) i] + r) * 0.5f;
    };

    const double rate = sample.rate > 0.0 && std::isfinite (sample.rate) ? sample.rate : 48000.0;
    // At 48000 Hz this is 1920 frames, and snapReach is 48.
    const int minSpacing = (int) (0.04 * rate);
    const int snapReach = (int) (0.001 * rate);

    // About 4 KB: kept off the stack.
    auto detector = std::make_unique<OnsetDetector>();
    prepareOnsetDetector (*detector, rate);

    struct Candidate
    {
        std::int32_t position;
        float strength;
    };
    std::vector<Candidate> candidates;

    for (int i = first; i < last; ++i)
    {
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (! detectOnset (*detector, i, onset, strength, mono (i), sensitivity))
            continue;

        // The reported onset need not be i; clamping keeps the reads through mono within the
        // scanned frames.
        int c = (int) std::clamp<std::int64_t> (onset, first, last - 1);

        // Snap back onto the frame just after the nearest zero crossing within reach.
        int looked = 0;
        for (int j = c - 1; j > first && looked < snapReach; --j, ++looked)
        {
            if ((mono (j) < 0.0f) != (mono (j + 1) < 0.0f))
            {
                c = j + 1;
                break;
            }
        }

        // Spacing is tested after the snap, so it holds for the final positions; the earlier of
        // two close cuts wins, whatever their strengths.
        if (c - first < minSpacing)
            continue;
        if (! candidates.empty() && c - candidates.back().position < minSpacing)
            continue;
        candidates.push_back ({ c, strength });
    }

    // The region start already takes one entry, so 128 candidates would make 129 cuts.
    if ((int) candidates.size() >= maxSlices)
    {
        // Strongest first; equal strengths keep their order, so the choice is deterministic.
        std::stable_sort (candidates.begin(), candidates.end(),
                          [] (const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
        candidates.resize ((size_t) (maxSlices - 1));
        // Choosing by strength broke the time order that callers rely on.
        std::sort (candidates.begin(), candidates.end(),
                   [] (const Candidate& a, const Candidate& b) { return a.position < b.position; });
    }

    result.reserve (candidates.size() + 1);
    for (const auto& candidate : candidates)
        result.push_back (candidate.position);
    return result;
}
} // namespace tier
