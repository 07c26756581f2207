#include "PlaybackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace tiertest::playback;

// A voice's short fade-out must end the voice wherever the fade's last frame falls: inside a
// render call, on its last frame, or on the last frame of a host block. These runs drive the
// whole engine with many block sizes, fixed and varying, so fades end at every place in a call.
namespace
{
struct FadeRun
{
    int voicesAfterLastChop = -1; // tier voices once the last chop's fade is over
    int voicesAfterStop = -1; // tier voices 40 ms after the stop reached the tiers
    float peakAfterStop = 0.0f; // output peak from 10 ms after that
};

/** A chop tier on a long steady tone answers three clicks (each answer fades the one before), then
    the transport stops. Blocks come from nextBlock (called with the frames done so far). */
FadeRun runChopsThenStop (double rate, const std::function<int (long)>& nextBlock)
{
    Rig rig (rate);
    rig.engine->prepare (1024, false, rate);
    rig.params.dry = 0.0f;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = 2; // Chop
    rig.params.slots[0].release = 1.0f; // long enough that only the next chop or the stop ends a voice
    putSample (*rig.snapshot, 0, oneShot (220.0, 2.0, 0.5f, rate));

    const auto at = [rate] (double seconds) { return (long) (seconds * rate); };
    std::vector<float> in ((size_t) at (0.6), 0.0f);
    for (int k = 0; k < 3; ++k)
        addClick (in, (size_t) (at (0.1 + 0.1 * k) + 29 * k), 0.9f, 3.0, rate);
    const long lastAnswerSettled = at (0.3 + 0.08 + 0.03) + 29 * 2; // answer plus its fade
    const long stopAt = at (0.45);
    long stopHeard = -1; // the stop reaches the tiers with the delayed track, 80 ms after its block

    FadeRun result;
    std::vector<float> l (1024), r (1024);
    long done = 0;
    bool checkedChops = false;
    while (done < (long) in.size())
    {
        int n = std::clamp (nextBlock (done), 1, 1024);
        n = (int) std::min<long> (n, (long) in.size() - done);
        if (!checkedChops && done >= lastAnswerSettled)
        {
            result.voicesAfterLastChop = rig.engine->tiers().row (0).activeCount();
            checkedChops = true;
        }
        if (done >= stopAt && rig.transport.playing)
        {
            rig.transport.playing = false;
            stopHeard = done + at (0.08);
        }
        std::copy (in.begin() + done, in.begin() + done + n, l.begin());
        std::copy (in.begin() + done, in.begin() + done + n, r.begin());
        rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), n, rig.transport, nullptr, 0,
                             rig.params, rig.current, nullptr);
        for (int i = 0; i < n; ++i)
            if (stopHeard >= 0 && done + i >= stopHeard + at (0.01))
                result.peakAfterStop
                    = std::max ({ result.peakAfterStop, std::abs (l[(size_t) i]), std::abs (r[(size_t) i]) });
        if (rig.transport.playing)
            rig.transport.ppq += n / rig.samplesPerBeat();
        done += n;
        if (result.voicesAfterStop < 0 && stopHeard >= 0 && done >= stopHeard + at (0.04))
            result.voicesAfterStop = rig.engine->tiers().row (0).activeCount();
    }
    return result;
}

void expectFadesEnd (const FadeRun& run, const std::string& label)
{
    EXPECT_EQ (run.voicesAfterLastChop, 1) << label << ": earlier chops still sounding";
    EXPECT_EQ (run.voicesAfterStop, 0) << label << ": voices left after the transport stopped";
    EXPECT_LT (run.peakAfterStop, 1.0e-4f) << label << ": sound after the transport stopped";
}
} // namespace

// Every block size from 1 to 1024 frames, in eight ranges that run as separate tests.
class VoiceFadeEndFixedBlocks : public ::testing::TestWithParam<int>
{
};

TEST_P (VoiceFadeEndFixedBlocks, fadedVoicesStayEnded)
{
    const int first = GetParam() * 128 + 1;
    for (int block = first; block < first + 128; ++block)
        expectFadesEnd (runChopsThenStop (48000.0, [block] (long) { return block; }),
                        "48 kHz, " + std::to_string (block) + "-frame blocks");
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, VoiceFadeEndFixedBlocks, ::testing::Range (0, 8));

TEST (VoiceFadeEnd, fadedVoicesStayEndedWhereTheFadeIsAWholeNumberOfBlocks)
{
    const struct
    {
        double rate;
        int block;
    } divisors[] = { { 96000.0, 32 }, { 44100.0, 44 }, { 44100.0, 66 }, { 88200.0, 12 } };
    for (const auto& d : divisors)
        expectFadesEnd (runChopsThenStop (d.rate, [d] (long) { return d.block; }),
                        std::to_string ((int) d.rate) + " Hz, " + std::to_string (d.block) + "-frame blocks");
}

TEST (VoiceFadeEnd, fadedVoicesStayEndedWithVaryingBlockSizes)
{
    // Hosts that vary the block: seeded random sizes over three ranges, and a cycle that puts a
    // block end 144 frames (the fade at 48 kHz) after many different starting points.
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
    {
        const int limit = seed <= 4 ? 64 : seed <= 8 ? 300 : 1024;
        std::uint32_t state = seed * 2654435761u;
        expectFadesEnd (runChopsThenStop (48000.0,
                                          [&state, limit] (long)
                                          {
                                              state = state * 1664525u + 1013904223u;
                                              return 1 + (int) ((state >> 8) % (std::uint32_t) limit);
                                          }),
                        "random sizes up to " + std::to_string (limit) + ", seed " + std::to_string (seed));
    }
    int step = 0;
    const int cycle[] = { 144, 7, 137, 144, 1, 143, 72, 72, 13, 131 };
    expectFadesEnd (runChopsThenStop (48000.0, [&step, &cycle] (long) { return cycle[step++ % 10]; }),
                    "a cycle of sizes around the fade length");
}
