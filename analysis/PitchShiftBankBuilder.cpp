#include "analysis/PitchShiftBankBuilder.h"

#include "analysis/OfflineTranspose.h"
#include "analysis/SampleData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <future>
#include <vector>

namespace tier
{
namespace
{
constexpr int slots = SampleData::shiftBankSize;
constexpr int unshiftedSlot = 7;
constexpr std::int32_t shortestFrames = 64;
constexpr double longestSeconds = 30.0;
constexpr float silenceFloor = 1.0e-6f;

bool qualifies (const SampleData& s)
{
    return !s.oneShot && s.rootNote >= 0.0f && s.numFrames >= shortestFrames
        && (double) s.numFrames <= s.rate * longestSeconds && s.left.size() >= (std::size_t) s.numFrames
        && s.right.size() >= (std::size_t) s.numFrames;
}

// Stereo as soon as the channels differ at any seventh frame; a NaN never equals itself.
int channelsOf (const SampleData& s)
{
    for (std::size_t i = 0; i < (std::size_t) s.numFrames; i += 7)
        if (!(s.left[i] == s.right[i]))
            return 2;
    return 1;
}

} // namespace

void buildShiftBank (SampleData& sample, const StopRequest& stop)
{
    if (!qualifies (sample))
        return;
    const int channels = channelsOf (sample);

    std::array<std::vector<float>, slots> results;
    {
        // Every slot gets a thread of its own; a future that goes out of scope (an exception on
        // the way) waits for its thread, so no worker outlives this call.
        std::vector<std::future<void>> tasks;
        tasks.reserve (slots);
        for (int id = 0; id < slots; ++id)
            tasks.push_back (std::async (std::launch::async,
                                         [id, channels, &sample, &results, &stop]
                                         {
                                             if (id != unshiftedSlot)
                                                 results[(std::size_t) id] = transposedCopy (
                                                     sample, channels, id - unshiftedSlot, sample.keepsFormants, stop);
                                         }));
        for (auto& task : tasks)
            task.get();
    }

    storeShiftBank (sample, results, channels == 2);
}

void storeShiftBank (SampleData& sample, const std::array<std::vector<float>, SampleData::shiftBankSize>& copies,
                     bool stereo)
{
    // One scale for every copy and channel keeps the copies' loudness relative to each other.
    // Non-finite values count for nothing here and are stored as silence.
    float peak = silenceFloor;
    for (const auto& copy : copies)
        for (const float v : copy)
            if (std::isfinite (v))
                peak = std::max (peak, std::abs (v));
    const float scale = (float) (peak / 32767.0);

    for (std::size_t id = 0; id < copies.size(); ++id)
    {
        const auto& copy = copies[id];
        if (copy.empty())
            continue;
        auto& stored = sample.shiftBank[id];
        stored.resize (copy.size());
        for (std::size_t i = 0; i < copy.size(); ++i)
        {
            const float v = copy[i];
            stored[i] = std::isfinite (v) ? (std::int16_t) std::lround (std::clamp (v / scale, -32767.0f, 32767.0f))
                                          : (std::int16_t) 0;
        }
    }
    sample.bankScale = scale;
    sample.bankStereo = stereo;

    // Only a bank that sounds may choose the Slice warp for a melodic or vocal loop: copies that
    // all came out silent (a sample shorter than the stretcher can work on) would play nothing.
    const bool audible = peak > silenceFloor;
    if (audible && !copies[0].empty() && !sample.drumLike && sample.bars > 0.0)
        sample.autoWarp = 5;
}

void PitchShiftBankBuilder::build (SampleData& sample, const StopRequest& stop) const
{
    buildShiftBank (sample, stop);
}
} // namespace tier
