#include "analysis/PitchShiftBankBuilder.h"

#include "analysis/MusicalSignals.h"
#include "analysis/SampleData.h"
#include "support/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using tier::SampleData;

/** A melodic loop as the analysis hands it over: a harmonic tone with a root note, 2 bars. */
SampleData tonalLoop (double rate, double seconds, double midi = 57.0)
{
    auto s = tiertest::recordOf (tiertest::tone (rate, seconds, midi, tiertest::Timbre::saw), rate);
    s.rootNote = (float) midi;
    s.tonal = true;
    s.bars = 2.0;
    s.autoWarp = 4;
    return s;
}

std::vector<float> decoded (const SampleData& s, int slot, int channel = 0)
{
    const auto& v = s.shiftBank[(std::size_t) slot];
    const std::size_t step = s.bankStereo ? 2 : 1;
    std::vector<float> out;
    for (std::size_t i = (std::size_t) channel; i < v.size(); i += step)
        out.push_back ((float) v[i] * s.bankScale);
    return out;
}

bool hasBank (const SampleData& s)
{
    return std::any_of (s.shiftBank.begin(), s.shiftBank.end(), [] (const auto& v) { return !v.empty(); });
}

TEST (PitchShiftBank, FourteenFullLengthCopiesEachAtItsTransposition)
{
    // A tone with a 0.2 s rest in the middle shows whether the copies stay aligned with it.
    auto s = tonalLoop (48000.0, 1.0);
    std::fill (s.left.begin() + 19200, s.left.begin() + 28800, 0.0f);
    s.right = s.left;
    tier::buildShiftBank (s);

    ASSERT_TRUE (hasBank (s));
    EXPECT_FALSE (s.bankStereo);
    EXPECT_TRUE (s.shiftBank[7].empty());
    int loudest = 0;
    for (int slot = 0; slot < 15; ++slot)
    {
        if (slot == 7)
            continue;
        SCOPED_TRACE (slot);
        const auto& v = s.shiftBank[(std::size_t) slot];
        ASSERT_EQ (v.size(), (std::size_t) s.numFrames);
        for (const auto x : v)
            loudest = std::max (loudest, std::abs ((int) x));
        EXPECT_EQ (std::count (v.begin(), v.end(), std::numeric_limits<std::int16_t>::min()), 0);

        const auto y = decoded (s, slot);
        const double expected = tiertest::noteHz (57.0 + slot - 7);
        const double hz = tiertest::measureHz (y, 32000, 8192, 48000.0, expected);
        EXPECT_NEAR (tiertest::centsBetween (hz, expected), 0.0, 10.0);

        // Aligned with the source: it sounds until the rest, rests with it (a few milliseconds of
        // the stretcher's smear at the edges aside) and sounds again after it.
        const double level = tiertest::rms (s.left, 4800, 9600);
        EXPECT_GT (tiertest::rms (y, 9600, 9600), 0.5 * level);
        EXPECT_LT (tiertest::rms (y, 19200 + 480, 9600 - 960), 0.02 * level);
        EXPECT_GT (tiertest::rms (y, 28800 + 480, 9600), 0.5 * level);
    }
    EXPECT_EQ (loudest, 32767); // one shared scale: the loudest value of the whole bank is full scale
    EXPECT_EQ (s.autoWarp, 5);
}

TEST (PitchShiftBank, TwoBuildsOfTheSameAudioAreIdentical)
{
    auto a = tonalLoop (44100.0, 0.5);
    auto b = tonalLoop (44100.0, 0.5);
    for (std::size_t i = 0; i < a.right.size(); ++i)
        a.right[i] = b.right[i] = 0.5f * a.left[(i + 100) % a.left.size()]; // stereo
    tier::buildShiftBank (a);
    tier::buildShiftBank (b);
    ASSERT_TRUE (a.bankStereo);
    EXPECT_EQ (a.bankScale, b.bankScale);
    for (int slot = 0; slot < 15; ++slot)
        EXPECT_EQ (a.shiftBank[(std::size_t) slot], b.shiftBank[(std::size_t) slot]) << "slot " << slot;
}

TEST (PitchShiftBank, StereoIsInterleavedAndChannelsAlikeAtEverySeventhFrameMakeAMonoMix)
{
    // Right differs from left: an interleaved stereo bank whose channels keep their own content.
    auto stereo = tonalLoop (48000.0, 0.5);
    std::fill (stereo.right.begin(), stereo.right.end(), 0.0f);
    tier::buildShiftBank (stereo);
    ASSERT_TRUE (stereo.bankStereo);
    ASSERT_EQ (stereo.shiftBank[3].size(), 2 * (std::size_t) stereo.numFrames);
    EXPECT_GT (tiertest::rms (decoded (stereo, 3, 0), 2400, 19200), 0.05);
    EXPECT_LT (tiertest::rms (decoded (stereo, 3, 1), 2400, 19200), 1.0e-3);

    // Equal at frames 0, 7, 14 ... but not between them: a mono bank made from (left + right) / 2,
    // the same bank that a record holding that mix in both channels gets.
    auto odd = tonalLoop (48000.0, 0.5);
    auto mix = odd;
    for (std::size_t i = 0; i < odd.right.size(); ++i)
    {
        if (i % 7 != 0)
            odd.right[i] = -0.5f * odd.left[i];
        mix.left[i] = mix.right[i] = (odd.left[i] + odd.right[i]) * 0.5f;
    }
    tier::buildShiftBank (odd);
    tier::buildShiftBank (mix);
    EXPECT_FALSE (odd.bankStereo);
    EXPECT_EQ (odd.shiftBank[3].size(), (std::size_t) odd.numFrames);
    EXPECT_EQ (odd.bankScale, mix.bankScale);
    EXPECT_EQ (odd.shiftBank[3], mix.shiftBank[3]);
}

TEST (PitchShiftBank, OnlyQualifyingLoopsGetOne)
{
    // A low engine rate keeps the 30-second cases small: the cap is 30 seconds at that rate.
    const double rate = 8000.0;
    struct Case
    {
        const char* name;
        double seconds;
        bool oneShot;
        float rootNote;
        std::int32_t frames; // 0: seconds x rate
        bool bank;
    };
    for (const Case c :
         { Case { "one-shot", 0.5, true, 57.0f, 0, false }, Case { "no root note", 0.5, false, -1.0f, 0, false },
           Case { "63 frames", 0.1, false, 57.0f, 63, false }, Case { "64 frames", 0.1, false, 57.0f, 64, true },
           Case { "30 seconds", 30.0, false, 57.0f, 0, true },
           Case { "30 seconds and a frame", 30.0, false, 57.0f, 240001, false } })
    {
        SCOPED_TRACE (c.name);
        auto s = tonalLoop (rate, c.seconds + 0.01, 45.0);
        const auto frames = c.frames > 0 ? c.frames : (std::int32_t) std::lround (c.seconds * rate);
        s.left.resize ((std::size_t) frames, 0.1f);
        s.right.resize ((std::size_t) frames, 0.1f);
        s.numFrames = frames;
        s.oneShot = c.oneShot;
        s.rootNote = c.rootNote;
        if (c.seconds >= 30.0) // a rest a second before the end
        {
            std::fill (s.left.begin() + 28 * 8000, s.left.begin() + 29 * 8000, 0.0f);
            std::fill (s.right.begin() + 28 * 8000, s.right.begin() + 29 * 8000, 0.0f);
        }
        const int warp = s.autoWarp;
        tier::buildShiftBank (s);
        EXPECT_EQ (hasBank (s), c.bank);
        if (!c.bank)
        {
            EXPECT_EQ (s.bankScale, 1.0f);
            EXPECT_EQ (s.autoWarp, warp);
        }
        else
        {
            EXPECT_EQ (s.shiftBank[0].size(), (std::size_t) frames);
        }
        if (c.bank && c.seconds >= 30.0)
        {
            // The rest stays a rest in the copies: nothing was lost or shifted over the length.
            const double level = tiertest::rms (s.left, 27 * 8000, 8000);
            for (const int slot : { 0, 14 })
            {
                const auto y = decoded (s, slot);
                EXPECT_GT (tiertest::rms (y, 27 * 8000, 7000), 0.5 * level) << "slot " << slot;
                EXPECT_LT (tiertest::rms (y, 28 * 8000 + 400, 7200), 0.02 * level) << "slot " << slot;
            }
        }
    }
}

TEST (PitchShiftBank, SliceWarpOnlyForAnAudibleMelodicLoopOfKnownLength)
{
    struct Case
    {
        const char* name;
        double bars;
        bool drumLike;
        bool silent;
        bool slice;
    };
    for (const Case c :
         { Case { "melodic 2-bar loop", 2.0, false, false, true }, Case { "no loop length", 0.0, false, false, false },
           Case { "drum loop", 2.0, true, false, false }, Case { "silent copies", 2.0, false, true, false } })
    {
        SCOPED_TRACE (c.name);
        auto s = tonalLoop (48000.0, 0.25);
        s.bars = c.bars;
        s.drumLike = c.drumLike;
        if (c.silent)
        {
            std::fill (s.left.begin(), s.left.end(), 0.0f);
            std::fill (s.right.begin(), s.right.end(), 0.0f);
        }
        tier::buildShiftBank (s);
        EXPECT_TRUE (hasBank (s));
        EXPECT_EQ (s.autoWarp, c.slice ? 5 : 4);
    }
}

TEST (PitchShiftBank, StoringScalesByTheLoudestFiniteValueAndStoresNonFiniteAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::array<std::vector<float>, SampleData::shiftBankSize> copies;
    for (std::size_t slot = 0; slot < copies.size(); ++slot)
        if (slot != 7)
            copies[slot] = { 0.0f, 0.25f, -0.5f, 0.1f };
    // Slot 3: the loudest finite value, exact half steps, and the values that have no number.
    const float step = 0.5f / 32767.0f;
    copies[3] = { 0.5f, -0.5f, 2.5f * step, -2.5f * step, nan, inf, -inf, 0.0f };

    SampleData s;
    s.bars = 2.0;
    s.autoWarp = 4;
    tier::storeShiftBank (s, copies, false);

    EXPECT_FLOAT_EQ (s.bankScale, 0.5f / 32767.0f);
    const std::vector<std::int16_t> expected { 32767, -32767, 3, -3, 0, 0, 0, 0 };
    EXPECT_EQ (s.shiftBank[3], expected);
    EXPECT_EQ (s.shiftBank[0], (std::vector<std::int16_t> { 0, 16384, -32767, 6553 }));
    EXPECT_TRUE (s.shiftBank[7].empty());
    EXPECT_FALSE (s.bankStereo);
    EXPECT_EQ (s.autoWarp, 5);

    // Copies that are all silent (or hold nothing finite) make a silent bank: it must not pick
    // the Slice warp, which would then play nothing.
    for (auto& copy : copies)
        std::fill (copy.begin(), copy.end(), 0.0f);
    copies[5] = { nan, inf, 0.0f, 0.0f };
    SampleData quiet;
    quiet.bars = 2.0;
    quiet.autoWarp = 4;
    tier::storeShiftBank (quiet, copies, false);
    EXPECT_EQ (quiet.autoWarp, 4);
    EXPECT_FLOAT_EQ (quiet.bankScale, 1.0e-6f / 32767.0f);
    EXPECT_EQ (quiet.shiftBank[5], (std::vector<std::int16_t> { 0, 0, 0, 0 }));
}
} // namespace
