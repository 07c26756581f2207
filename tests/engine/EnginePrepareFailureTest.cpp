// Preparing the engine when memory runs out: the allocation failure must not escape into the host.
// Each case runs in a fresh child process (a death-test child) whose address space is capped just
// above what it already uses, so that the delay line's allocation really fails.
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
/** Bytes of address space the process uses now. */
long long virtualBytes()
{
    long long pages = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%lld", &pages) != 1)
            pages = 0;
        std::fclose (f);
    }
    return pages * (long long) sysconf (_SC_PAGESIZE);
}

void capAddressSpace (long long headroomBytes)
{
    rlimit limit {};
    limit.rlim_cur = limit.rlim_max = (rlim_t) (virtualBytes() + headroomBytes);
    if (setrlimit (RLIMIT_AS, &limit) != 0)
        std::_Exit (90);
}

/** Runs an impulse through a prepared engine: 0 when it comes out exactly lookahead later. */
int impulseComesOutDelayed (tier::Engine& engine, std::vector<float>& left, std::vector<float>& right)
{
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    left[0] = right[0] = 0.5f;
    tier::BlockTransport transport;
    tier::BlockParams params;
    engine.process (left.data(), right.data(), nullptr, nullptr, left.data(), right.data(), (int) left.size(),
                    transport, nullptr, 0, params, nullptr, nullptr);
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float expected = (int) i == engine.lookahead() ? 0.5f : 0.0f;
        if (left[i] != expected || right[i] != expected)
            return 20;
    }
    return 0;
}

[[noreturn]] void keepPreviousLineChild()
{
    auto engine = std::make_unique<tier::Engine>();
    std::vector<float> left (8192), right (8192);
    engine->prepare (512, false, 96000.0); // 4194304 frames per channel
    capAddressSpace (4 << 20); // the 48 kHz line needs 2 x 8 MiB
    engine->prepare (512, false, 48000.0);
    if (engine->lookahead() != 3840 || engine->sampleRate() != 48000.0)
        std::_Exit (10);
    if (engine->track().frames() != 4194304 || engine->track().indexMask() != 4194303)
        std::_Exit (11);
    std::_Exit (impulseComesOutDelayed (*engine, left, right));
}

[[noreturn]] void shorterLineChild()
{
    auto engine = std::make_unique<tier::Engine>();
    std::vector<float> left (8192), right (8192);
    capAddressSpace (3 << 20); // far below the 2 x 8 MiB the full line needs
    engine->prepare (512, false, 48000.0);
    if (engine->lookahead() != 3840)
        std::_Exit (10);
    const auto frames = engine->track().frames();
    if (frames < 32768 || frames >= 2097152 || (frames & (frames - 1)) != 0
        || engine->track().indexMask() != frames - 1)
        std::_Exit (11);
    std::_Exit (impulseComesOutDelayed (*engine, left, right));
}

class EnginePrepareFailureTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_F (EnginePrepareFailureTest, keepsThePreviousLineWhenTheNewOneCannotBeHad)
{
    EXPECT_EXIT (keepPreviousLineChild(), ::testing::ExitedWithCode (0), "");
}

TEST_F (EnginePrepareFailureTest, fallsBackToAShorterLineThatHoldsTheLookahead)
{
    EXPECT_EXIT (shorterLineChild(), ::testing::ExitedWithCode (0), "");
}
} // namespace
