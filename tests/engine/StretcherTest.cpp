#include "engine/Stretcher.h"

#include "engine/StretchTurns.h"

#include "PlaybackRig.h"
#include "analysis/AnalyseSample.h"
#include "analysis/BuiltinSounds.h"
#include "analysis/SampleData.h"
#include "support/AllocationCounter.h"
#include "support/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

// The COMPLEX unit listened to through its output: tempo, pitch and timing are measured on the
// rendered audio (tone hand-overs, autocorrelation pitch, envelopes), not read from its fields.
namespace
{
using tier::SampleData;
using tier::Stretcher;

constexpr double sr = 48000.0;
constexpr int block = 256;
constexpr double twoPi = 6.283185307179586476925286766559;

struct Controls
{
    double rate = 1.0;
    float semitones = 0.0f;
    float formant = 0.0f;
    bool compensation = false;
};

std::unique_ptr<Stretcher> preparedUnit()
{
    auto unit = std::make_unique<Stretcher>();
    EXPECT_TRUE (unit->prepare (sr, block));
    return unit;
}

std::shared_ptr<SampleData> sampleOf (std::vector<float> left)
{
    auto s = std::make_shared<SampleData>();
    s->numFrames = (std::int32_t) left.size();
    s->right = left;
    s->left = std::move (left);
    return s;
}

/** The render clock the tests' blocks run on, as an engine's would. */
std::int64_t renderClock = 0;

/** Renders frames output frames in blocks of `block`, returning the left channel. */
std::vector<float> play (Stretcher& unit, int frames, const Controls& c = {}, std::vector<float>* right = nullptr)
{
    std::vector<float> out ((std::size_t) frames), other ((std::size_t) frames);
    for (int done = 0; done < frames; done += block)
    {
        const int n = std::min (block, frames - done);
        unit.render (out.data() + done, other.data() + done, n, c.compensation, c.rate, c.semitones, c.formant,
                     renderClock);
        renderClock += n;
    }
    if (right != nullptr)
        *right = std::move (other);
    return out;
}

/** Harmonic tones (saw-like, 12 partials) alternating between hzA and hzB every segment frames. */
std::vector<float> alternating (int frames, double hzA, double hzB, int segment)
{
    std::vector<float> v ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double hz = (i / segment) % 2 == 0 ? hzA : hzB;
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin (twoPi * h * hz * i / sr) / h;
        v[(std::size_t) i] = (float) (0.25 * s);
    }
    return v;
}

/** Output frames at which alternating tones hand over (A to B first, then back), one per expected
    position searched within +-search frames: where the power at the new tone's fundamental
    overtakes the old one's. */
std::vector<double> rawHandOvers (const std::vector<float>& y, double hzA, double hzB,
                                  const std::vector<double>& expected, int search)
{
    const auto a = tiertest::bandPower (y, sr, hzA);
    const auto b = tiertest::bandPower (y, sr, hzB);
    std::vector<double> found;
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        const bool toB = k % 2 == 0;
        auto i = std::max (1L, (long) expected[k] - search);
        const auto to = std::min ((long) y.size(), (long) expected[k] + search);
        while (i < to && (toB ? b[(std::size_t) i] < a[(std::size_t) i] : a[(std::size_t) i] < b[(std::size_t) i]))
            ++i;
        found.push_back ((double) i);
    }
    return found;
}

/** The same, less the detector's own delay, measured on ideal hand-overs of the same tones. */
std::vector<double> handOvers (const std::vector<float>& y, double hzA, double hzB, const std::vector<double>& expected,
                               int search = 2000)
{
    const int segment = 9600;
    const auto ideal = alternating (segment * 5, hzA, hzB, segment);
    const std::vector<double> at { 1.0 * segment, 2.0 * segment, 3.0 * segment, 4.0 * segment };
    const auto measured = rawHandOvers (ideal, hzA, hzB, at, search);
    double delay = 0.0;
    for (std::size_t k = 0; k < at.size(); ++k)
        delay += (measured[k] - at[k]) / (double) at.size();
    auto found = rawHandOvers (y, hzA, hzB, expected, search);
    for (auto& f : found)
        f -= delay;
    return found;
}

/** Hand-overs where they belong: on average within 3 ms, none further off than 10 ms (the
    stretcher's transitions wobble by a few milliseconds when it compresses or stretches by two),
    and the later half on average within 3 ms of the earlier half (no drift). */
void expectOnTime (const std::vector<double>& found, const std::vector<double>& expected)
{
    const std::size_t n = expected.size(), half = n / 2;
    double mean = 0.0, early = 0.0, late = 0.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        EXPECT_NEAR (found[k], expected[k], 480.0) << "hand-over " << k;
        const double off = found[k] - expected[k];
        mean += off / (double) n;
        (k < half ? early : late) += off / (double) (k < half ? half : n - half);
    }
    EXPECT_NEAR (mean, 0.0, 144.0);
    EXPECT_NEAR (late, early, 144.0);
}

TEST (Stretcher, PlaysTheRegionAtTheAskedTempoWithItsPitchUnchanged)
{
    const int segment = 4800;
    auto sample = sampleOf (alternating (segment * 24, 500.0, 800.0, segment));
    for (const double rate : { 0.5, 1.0, 1.5, 2.0 })
    {
        SCOPED_TRACE (rate);
        auto unit = preparedUnit();
        unit->start (sample.get(), 0, sample->numFrames, 0.0, rate, 0.0);
        const int frames = (int) (segment * 10 / rate);
        const auto y = play (*unit, frames, { rate });
        EXPECT_DOUBLE_EQ (unit->position(), frames * rate);

        std::vector<double> expected;
        for (int k = 1; k * segment / rate < frames - 2000; ++k)
            expected.push_back (k * segment / rate);
        const auto found = handOvers (y, 500.0, 800.0, expected, (int) (segment / rate / 2) - 100);
        expectOnTime (found, expected);

        const auto mid = (std::size_t) (2.5 * segment / rate) - 1024;
        EXPECT_NEAR (tiertest::centsBetween (tiertest::measureHz (y, mid, 2048, sr, 500.0), 500.0), 0.0, 10.0);
    }
}

TEST (Stretcher, TranspositionMovesThePitchAndKeepsTheTiming)
{
    const int segment = 9600;
    auto sample = sampleOf (alternating (segment * 18, 300.0, 500.0, segment));
    for (const float semitones : { 12.0f, -12.0f, 7.0f, -5.0f })
    {
        SCOPED_TRACE (semitones);
        const double ratio = std::exp2 (semitones / 12.0);
        auto unit = preparedUnit();
        unit->start (sample.get(), 0, sample->numFrames, 0.0, 1.0, 0.0);
        const auto y = play (*unit, segment * 17, { 1.0, semitones });

        for (const int k : { 0, 2, 4 })
        {
            const auto mid = (std::size_t) (k * segment + segment / 2 - 2048);
            const double hz = tiertest::measureHz (y, mid, 4096, sr, 300.0 * ratio);
            EXPECT_NEAR (tiertest::centsBetween (hz, 300.0 * ratio), 0.0, 10.0) << "segment " << k;
        }
        // Unchanged duration: the hand-overs stay where they were.
        std::vector<double> expected;
        for (int k = 1; k <= 16; ++k)
            expected.push_back (k * segment);
        expectOnTime (handOvers (y, 300.0 * ratio, 500.0 * ratio, expected), expected);
    }
}

/** A cosine that starts at full level on its first frame, so its onset shows where it begins. */
std::shared_ptr<SampleData> cosineFromFrameZero (int frames, double hz = 440.0)
{
    std::vector<float> v ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(std::size_t) i] = 0.5f * (float) std::cos (twoPi * hz * i / sr);
    return sampleOf (std::move (v));
}

/** First frame from which the 64-frame RMS stays above a fraction of the steady level. */
long onsetOf (const std::vector<float>& y, double level, double fraction = 0.5)
{
    for (std::size_t i = 0; i + 64 < y.size(); ++i)
        if (tiertest::rms (y, i, 64) > fraction * level)
            return (long) i + 32;
    return -1;
}

TEST (Stretcher, StartsExactlyAtTheAskedSourceFrame)
{
    auto sample = cosineFromFrameZero (48000);
    const double steady = 0.5 / std::sqrt (2.0);
    struct Case
    {
        double position;
        double rate;
        float semitones;
        long onset;
        double tolerance; // exact at rate 1 without transposition; within the stretcher's smear otherwise
    };
    for (const Case c : { Case { -100.0, 1.0, 0.0f, 100, 48.0 }, Case { -99.5, 1.0, 0.0f, 100, 48.0 },
                          Case { 0.0, 1.0, 0.0f, 0, 48.0 }, Case { -100.0, 1.0, 7.0f, 100, 240.0 },
                          Case { -2000.0, 2.0, -5.0f, 1000, 240.0 }, Case { -1000.0, 0.5, 0.0f, 2000, 240.0 } })
    {
        SCOPED_TRACE (testing::Message() << "position " << c.position << " rate " << c.rate << " semitones "
                                         << c.semitones);
        auto unit = preparedUnit();
        unit->start (sample.get(), 0, sample->numFrames, c.position, c.rate, 0.0);
        EXPECT_DOUBLE_EQ (unit->position(), std::floor (c.position));
        const auto y = play (*unit, 6000, { c.rate, c.semitones });
        if (c.onset >= 64 + 2 * (long) c.tolerance)
        {
            EXPECT_LT (tiertest::rms (y, 0, (std::size_t) (c.onset - 2 * c.tolerance) - 64), 0.05 * steady);
        }
        EXPECT_NEAR ((double) onsetOf (y, steady), (double) c.onset, c.tolerance);
    }
}

TEST (Stretcher, RegionInsideALongerLoopPlaysSilenceForTheRestOfTheLoop)
{
    auto sample = cosineFromFrameZero (48000);
    auto unit = preparedUnit();
    unit->start (sample.get(), 1000, 40000, 1000.0, 1.0, 48000.0);
    const auto y = play (*unit, 100000);
    const double steady = 0.5 / std::sqrt (2.0);

    EXPECT_GT (tiertest::rms (y, 1000, 37000), 0.9 * steady); // source 2000 .. 39000
    EXPECT_LT (tiertest::rms (y, 39000 + 200, 9000 - 400), 1.0e-3); // loop frames 40000 .. 48999
    EXPECT_GT (tiertest::rms (y, 48000 + 200, 38000), 0.9 * steady); // the region again from 1000
    EXPECT_NEAR ((double) onsetOf (std::vector<float> (y.begin() + 39000 + 4500, y.end()), steady) + 39000 + 4500,
                 48000.0, 48.0);

    // A loop length of 1 or less never wraps: after the region the unit stays silent.
    auto once = preparedUnit();
    once->start (sample.get(), 1000, 40000, 1000.0, 1.0, 1.0);
    const auto z = play (*once, 100000);
    EXPECT_LT (tiertest::rms (z, 39000 + 200, 60000), 1.0e-3);
}

TEST (Stretcher, OutOfRangeControlsBehaveLikeTheirLimits)
{
    auto sample = sampleOf (alternating (48000, 300.0, 450.0, 4000));
    struct Case
    {
        Controls given, limit;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c :
         { Case { { 20.0 }, { 8.0 } }, Case { { 0.01 }, { 0.1 } }, Case { { 1.0, 30.0f }, { 1.0, 24.0f } },
           Case { { 1.0, -40.0f }, { 1.0, -24.0f } }, Case { { 1.0, 3.0f, -15.0f, true }, { 1.0, 3.0f, -12.0f, true } },
           Case { { 1.0, 0.0f, 20.0f }, { 1.0, 0.0f, 12.0f } }, Case { { 1.0, nan, nan }, { 1.0, 0.0f, 0.0f } } })
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.given.rate << " semitones " << c.given.semitones << " formant "
                                         << c.given.formant);
        auto a = preparedUnit();
        auto b = preparedUnit();
        a->start (sample.get(), 0, sample->numFrames, 100.0, c.given.rate, 0.0);
        b->start (sample.get(), 0, sample->numFrames, 100.0, c.limit.rate, 0.0);
        const auto ya = play (*a, 8192, c.given);
        const auto yb = play (*b, 8192, c.limit);
        EXPECT_EQ (ya, yb);
        EXPECT_DOUBLE_EQ (a->position(), b->position());
        EXPECT_GT (tiertest::rms (ya, 4096, 4096), 0.01);
    }
}

TEST (Stretcher, RendersSilenceWhenUnpreparedIdleOrPreparedAgain)
{
    auto sample = cosineFromFrameZero (48000);
    std::vector<float> left (block, 7.0f), right (block, 7.0f);
    const auto silent = [&]
    {
        return std::all_of (left.begin(), left.end(), [] (float v) { return v == 0.0f; })
            && std::all_of (right.begin(), right.end(), [] (float v) { return v == 0.0f; });
    };

    Stretcher never;
    EXPECT_FALSE (never.available());
    never.start (sample.get(), 0, 48000, 0.0, 1.0, 0.0);
    never.render (left.data(), right.data(), block, false, 1.0, 0.0f, 0.0f, 0);
    EXPECT_TRUE (silent());

    auto unit = preparedUnit();
    EXPECT_TRUE (unit->available());
    EXPECT_GT (unit->latencyFrames(), 0);
    std::fill (left.begin(), left.end(), 7.0f);
    unit->render (left.data(), right.data(), block, false, 1.0, 0.0f, 0.0f, 0); // idle after prepare
    EXPECT_TRUE (silent());

    unit->start (sample.get(), 0, 48000, 0.0, 1.0, 0.0);
    play (*unit, 4096);
    std::fill (left.begin(), left.end(), 7.0f);
    unit->render (left.data(), right.data(), 0, false, 1.0, 0.0f, 0.0f, 0); // zero frames: nothing written
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float v) { return v == 7.0f; }));

    unit->start (nullptr, 0, 48000, 0.0, 1.0, 0.0); // a null sample leaves the unit idle
    unit->render (left.data(), right.data(), block, false, 1.0, 0.0f, 0.0f, 0);
    EXPECT_TRUE (silent());

    unit->start (sample.get(), 0, 48000, 0.0, 1.0, 0.0);
    play (*unit, 4096);
    ASSERT_TRUE (unit->prepare (44100.0, block)); // preparing again silences a playing unit
    std::fill (left.begin(), left.end(), 7.0f);
    unit->render (left.data(), right.data(), block, false, 1.0, 0.0f, 0.0f, 0);
    EXPECT_TRUE (silent());
}

TEST (Stretcher, NudgedPositionIsAbsorbedByTheFollowingBlocks)
{
    const int segment = 4800;
    auto sample = sampleOf (alternating (segment * 30, 500.0, 800.0, segment));
    for (const double moved : { -200.0, 200.0, -2.0 })
    {
        SCOPED_TRACE (moved);
        auto reference = preparedUnit();
        auto nudged = preparedUnit();
        reference->start (sample.get(), 0, sample->numFrames, 0.0, 1.0, 0.0);
        nudged->start (sample.get(), 0, sample->numFrames, 0.0, 1.0, 0.0);
        auto a = play (*reference, 8192);
        auto b = play (*nudged, 8192);
        nudged->nudge (moved);
        EXPECT_DOUBLE_EQ (nudged->position(), reference->position() + moved);
        const auto moreA = play (*reference, 96000);
        const auto moreB = play (*nudged, 96000);
        EXPECT_DOUBLE_EQ (nudged->position(), reference->position() + moved);
        a.insert (a.end(), moreA.begin(), moreA.end());
        b.insert (b.end(), moreB.begin(), moreB.end());

        // Once absorbed (a few dozen blocks), the nudged unit plays the same source -moved frames
        // later: its hand-overs follow the reference's by that much.
        std::vector<double> expected;
        for (int k = 11; k * segment < (int) a.size() - 3000; ++k)
            expected.push_back (k * segment);
        const auto ta = handOvers (a, 500.0, 800.0, expected, 2000);
        const auto tb = handOvers (b, 500.0, 800.0, expected, 2000);
        double mean = 0.0;
        for (std::size_t k = 0; k < expected.size(); ++k)
            mean += (tb[k] - ta[k]) / (double) expected.size();
        EXPECT_NEAR (mean, -moved, 48.0);
    }
}

TEST (Stretcher, LargeNudgeJumpsToTheNewPosition)
{
    auto sample = cosineFromFrameZero (96000);
    std::vector<float> v (96000, 0.0f);
    for (int i = 30000; i < 96000; ++i)
        v[(std::size_t) i] = sample->left[(std::size_t) i];
    auto late = sampleOf (v); // silent until frame 30000

    auto unit = preparedUnit();
    unit->start (late.get(), 0, 96000, 0.0, 1.0, 0.0);
    play (*unit, 4096);
    unit->nudge (30000.0 - 4096.0 - 1000.0); // the sound now begins 1000 frames ahead
    const auto y = play (*unit, 8192);
    EXPECT_NEAR ((double) onsetOf (y, 0.5 / std::sqrt (2.0)), 1000.0, 48.0);
}

TEST (Stretcher, TempoChangeTakesEffectWhereThePositionSays)
{
    const int segment = 4800;
    auto sample = sampleOf (alternating (segment * 40, 500.0, 800.0, segment));
    for (int phase = 0; phase < 4; ++phase) // units keep different amounts of output in hand
    {
        SCOPED_TRACE (phase);
        auto unit = preparedUnit();
        unit->start (sample.get(), 0, sample->numFrames, 0.0, 1.0, 0.0);
        std::vector<float> y = play (*unit, 24064, { 1.0 });
        const double at = unit->position(); // 24064
        const auto faster = play (*unit, 96000, { 1.5 });
        y.insert (y.end(), faster.begin(), faster.end());

        std::vector<double> expected;
        for (int k = 1; k < 40; ++k)
        {
            const double source = k * segment;
            const double out = source <= at ? source : 24064.0 + (source - at) / 1.5;
            if (out < (double) y.size() - 3000)
                expected.push_back (out);
        }
        // What is already inside the stretcher (its delay, its look-ahead, a hop, the output in
        // hand: some 2700 stretched frames) plays at the old rate, about 900 output frames late;
        // the ratio trim then brings the sound to where the position says within a third of a
        // second, and keeps it there as closely as at a steady rate.
        const auto found = handOvers (y, 500.0, 800.0, expected, 1400);
        std::vector<double> settledFound, settledExpected;
        for (std::size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_NEAR (found[k], expected[k], 1000.0) << "hand-over " << k;
            if (expected[k] > 24064.0 + 16000.0)
            {
                settledFound.push_back (found[k]);
                settledExpected.push_back (expected[k]);
            }
        }
        expectOnTime (settledFound, settledExpected);
    }
}

TEST (Stretcher, FormantsStayWithCompensationAndMoveByTheFormantShift)
{
    // A sung vowel: 200 Hz harmonics under one formant at 800 Hz (150 Hz wide).
    const double f0 = 200.0, formantHz = 800.0;
    std::vector<float> v (96000);
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        double s = 0.0;
        for (int h = 1; h * f0 < 6000.0; ++h)
            s += std::sin (twoPi * h * f0 * (double) i / sr) / (1.0 + std::pow ((h * f0 - formantHz) / 150.0, 2.0));
        v[i] = (float) (0.3 * s);
    }
    auto sample = sampleOf (v);

    struct Case
    {
        float semitones;
        bool compensation;
        float formant;
        double lowestHz, highestHz; // where the strongest output harmonic may lie
    };
    const double up7 = f0 * std::exp2 (7.0 / 12.0);
    // Kept in place, the formant's strongest harmonic is the one nearest 800 Hz; moved with the
    // pitch, nearest 1199 Hz; shifted up an octave, near 1600 Hz (the stretcher's smoothed
    // envelope puts a narrow peak's maximum a harmonic lower).
    for (const Case c : { Case { 7.0f, true, 0.0f, 3 * up7, 3 * up7 }, Case { 7.0f, false, 0.0f, 4 * up7, 4 * up7 },
                          Case { 0.0f, true, 12.0f, 7 * f0, 8 * f0 }, Case { 0.0f, false, 0.0f, 4 * f0, 4 * f0 } })
    {
        SCOPED_TRACE (testing::Message() << c.semitones << " semitones, compensation " << c.compensation << ", formant "
                                         << c.formant);
        auto unit = preparedUnit();
        unit->start (sample.get(), 0, sample->numFrames, 0.0, 1.0, 0.0);
        const auto y = play (*unit, 48000, { 1.0, c.semitones, c.formant, c.compensation });
        const double harmonic = f0 * std::exp2 (c.semitones / 12.0);
        double strongest = 0.0, bestPower = -1.0;
        for (int h = 1; h * harmonic < 4000.0; ++h)
        {
            const auto p = tiertest::bandPower (y, sr, h * harmonic, 2400.0);
            const double mean = std::accumulate (p.begin() + 24000, p.end(), 0.0);
            if (mean > bestPower)
            {
                bestPower = mean;
                strongest = h * harmonic;
            }
        }
        EXPECT_GE (strongest, c.lowestHz - 1.0);
        EXPECT_LE (strongest, c.highestHz + 1.0);
    }
}

TEST (Stretcher, PitchGlideThroughUnisonDoesNotClick)
{
    std::vector<float> v (144000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 0.4f * (float) std::sin (twoPi * 440.0 * (double) i / sr);
    auto sample = sampleOf (v);
    auto unit = preparedUnit();
    unit->start (sample.get(), 0, sample->numFrames, 0.0, 1.0, 0.0);

    std::vector<float> y;
    for (int b = 0; b < 400; ++b)
    {
        // Steady at -2, then a glide to +2 over 100 blocks, and a jump back down across unison.
        const float s = b < 100 ? -2.0f : b < 200 ? -2.0f + 4.0f * (float) (b - 100) / 100.0f : b < 300 ? 2.0f : -3.0f;
        const auto part = play (*unit, block, { 1.0, s });
        y.insert (y.end(), part.begin(), part.end());
    }
    // The largest second difference of a 0.4 sine at up to 523 Hz is 0.4 (2 pi 523 / sr)^2.
    const double smooth = 0.4 * std::pow (twoPi * 523.0 / sr, 2.0);
    double largest = 0.0;
    for (std::size_t i = 12000; i < y.size(); ++i)
        largest = std::max (largest, (double) std::abs (y[i] - 2.0f * y[i - 1] + y[i - 2]));
    EXPECT_LT (largest, 4.0 * smooth); // a click would be a hundred times that
}

TEST (Stretcher, StartAndRenderNeverAllocateOrFree)
{
    auto sample = sampleOf (alternating (96000, 300.0, 450.0, 4000));
    auto loop = sampleOf (alternating (48000, 200.0, 250.0, 3000));
    auto unit = preparedUnit();
    std::vector<float> left (block), right (block);
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> unit01 (0.0, 1.0);

    tiertest::ScopedAllocationCount count;
    for (int restart = 0; restart < 40; ++restart)
    {
        const bool looping = restart % 2 == 1;
        const SampleData* s = looping ? loop.get() : sample.get();
        unit->start (s, looping ? 1000 : 0, s->numFrames, unit01 (rng) * 40000.0 - 2000.0, 1.0,
                     looping ? 48000.0 : 0.0);
        for (int b = 0; b < 30; ++b)
        {
            const double rate = std::exp (std::log (0.1) + unit01 (rng) * std::log (80.0)); // 0.1 .. 8
            const auto semitones = (float) (unit01 (rng) * 48.0 - 24.0);
            const auto formant = (float) (unit01 (rng) * 24.0 - 12.0);
            if (b % 7 == 3)
                unit->nudge (unit01 (rng) * 4.0 - 2.0);
            const int frames = 1 + (int) (unit01 (rng) * (block - 1));
            unit->render (left.data(), right.data(), frames, b % 3 == 0, rate, semitones, formant, renderClock);
            renderClock += frames;
        }
    }
    EXPECT_EQ (count.counts().allocations, 0);
    EXPECT_EQ (count.counts().frees, 0);
}
/** The render clock of a test of several units: an offset, and blocks rendered in one call or
    cut in two by an event. */
struct Clock
{
    std::int64_t offset;
    int split; // the block is rendered in two calls, this many frames first (0: one call)
};

/** Renders one block of the unit at time t as the clock cuts it; returns its hand-overs. */
int renderBlock (Stretcher& unit, const Controls& c, const Clock& clock, std::int64_t t, std::vector<float>& left,
                 std::vector<float>& right)
{
    int handOvers = 0, done = 0;
    for (const int n : { clock.split, block - clock.split })
    {
        if (n == 0)
            continue;
        unit.render (left.data(), right.data(), n, c.compensation, c.rate, c.semitones, c.formant, t + done);
        handOvers += unit.handOversInLastRender();
        done += n;
    }
    return handOvers;
}

// Rubber Band works in lumps of about 512 output frames. Ten units made one after the other
// take turns on the render clock, so that in any block at most five of them hand source over,
// and none works in two blocks running; also when the clock is not a multiple of the block
// (an engine's look-ahead) and when a block is cut in two by an event.
TEST (Stretcher, TenUnitsTakeTurnsAtTheirWork)
{
    const Controls settings[10]
        = { { 1.0, 0.0f, 0.0f, false },  { 0.8, -7.0f, 0.0f, true },   { 1.25, 7.0f, 0.0f, true },
            { 2.0, 4.0f, 0.0f, false },  { 0.5, -5.0f, 0.0f, true },   { 1.0, 2.0f, 0.0f, false },
            { 0.95, -2.0f, 0.0f, true }, { 1.6, -12.0f, 0.0f, false }, { 0.85, -3.0f, 0.0f, true },
            { 1.2, 12.0f, 0.0f, false } };
    auto sample = sampleOf (alternating (96000, 220.0, 330.0, 6000));
    std::vector<std::unique_ptr<Stretcher>> units;
    for (int u = 0; u < 10; ++u)
        units.push_back (preparedUnit());
    std::vector<float> left (block), right (block);
    for (const Clock clock : { Clock { 0, 0 }, Clock { 100, 0 }, Clock { 0, 100 }, Clock { 37, 200 } })
    {
        SCOPED_TRACE (testing::Message() << "clock offset " << clock.offset << ", split " << clock.split);
        for (int u = 0; u < 10; ++u)
            units[(std::size_t) u]->start (sample.get(), 0, sample->numFrames, 3000.0 * u, settings[u].rate,
                                           sample->numFrames);
        std::vector<int> worked (10, 0), workedBefore (10, 0);
        int busiest = 0, twiceRunning = 0;
        for (int b = 0; b < 400; ++b)
        {
            const std::int64_t t = clock.offset + (std::int64_t) b * block;
            for (int u = 0; u < 10; ++u)
            {
                const int handOvers = renderBlock (*units[(std::size_t) u], settings[u], clock, t, left, right);
                worked[(std::size_t) u] = handOvers > 0 ? 1 : 0;
            }
            if (b < 8) // the starts fill their streams first
                continue;
            busiest = std::max (busiest, (int) std::count (worked.begin(), worked.end(), 1));
            for (int u = 0; u < 10; ++u)
                twiceRunning += worked[(std::size_t) u] & workedBefore[(std::size_t) u];
            workedBefore = worked;
        }
        EXPECT_LE (busiest, 5);
        EXPECT_GE (busiest, 4); // they do work
        EXPECT_EQ (twiceRunning, 0);
    }
}

// The units of one engine share a ledger. Which of them sound depends on the voices (every slot
// starts its first voice on its first unit, all made in the same half of the cycle), and some
// hop dearer than others (formant scaling, a raised source): the ledger moves units between the
// halves until neither carries more than a hop over the other, and a unit that needs a second
// hop in a busy block only to read further ahead takes it in its next turn instead. The work of
// a block is what the ledger booked there: hops, each weighted by its cost.
TEST (Stretcher, UnitsOfOneEngineShareTheirWorkEvenly)
{
    const Controls plain { 1.0, 0.0f, 0.0f, false };
    const Controls dear { 0.9, 4.0f, 0.0f, true }; // raised and formant-compensated
    const Controls lowered { 1.1, -3.0f, 0.0f, false };
    const Controls quick { 1.25, 7.0f, 0.0f, true }; // hops a frame short of a cycle now and then
    struct Sounding
    {
        int unit;
        Controls controls;
    };
    struct Case
    {
        const char* name;
        std::vector<Sounding> sounding;
    };
    const Case cases[] = {
        { "the first units of five slots",
          { { 0, plain }, { 2, lowered }, { 4, plain }, { 6, lowered }, { 8, plain } } },
        { "dear units made in one half",
          { { 0, dear }, { 2, dear }, { 4, dear }, { 6, dear }, { 1, plain }, { 3, lowered }, { 5, plain } } },
        { "ten units, the dear ones made in one half",
          { { 0, dear },
            { 1, plain },
            { 2, quick },
            { 3, lowered },
            { 4, dear },
            { 5, plain },
            { 6, dear },
            { 7, lowered },
            { 8, dear },
            { 9, plain } } },
    };
    auto sample = sampleOf (alternating (96000, 220.0, 330.0, 6000));
    std::vector<float> left (block), right (block);
    for (const Case& k : cases)
        for (const Clock clock : { Clock { 0, 0 }, Clock { 100, 0 }, Clock { 37, 200 } })
        {
            SCOPED_TRACE (testing::Message()
                          << k.name << ", clock offset " << clock.offset << ", split " << clock.split);
            const auto turns = std::make_shared<tier::StretchTurns>();
            std::vector<std::unique_ptr<Stretcher>> units;
            for (int u = 0; u < 10; ++u)
            {
                units.push_back (std::make_unique<Stretcher> (turns));
                ASSERT_TRUE (units.back()->prepare (sr, block));
            }
            for (const Sounding& s : k.sounding)
                units[(std::size_t) s.unit]->start (sample.get(), 0, sample->numFrames, 3000.0 * s.unit,
                                                    s.controls.rate, sample->numFrames);
            std::vector<double> loads;
            int mostByOne = 0;
            for (int b = 0; b < 400; ++b)
            {
                const std::int64_t t = clock.offset + (std::int64_t) b * block;
                for (const Sounding& s : k.sounding)
                {
                    const int handOvers = renderBlock (*units[(std::size_t) s.unit], s.controls, clock, t, left, right);
                    if (b >= 16)
                        mostByOne = std::max (mostByOne, handOvers);
                }
                // The starts fill their streams and the ledger sees both halves first.
                if (b >= 16)
                    loads.push_back (turns->loadAt (t));
            }
            const double mean = std::accumulate (loads.begin(), loads.end(), 0.0) / (double) loads.size();
            const double most = *std::max_element (loads.begin(), loads.end());
            EXPECT_GT (mean, 0.0);
            // Half a dear hop over the mean: the halves differ by less than one hop.
            EXPECT_LE (most, mean + 0.75);
            if (clock.split == 0) // a block cut in two may need a hop in each part
            {
                EXPECT_EQ (mostByOne, 1);
            }
        }
}

// A start primes its stream in its own block, several hops at once, and says so when it is asked
// for. Most units whose turn it is in that block, rendered before or after the starting one,
// put their hops off by a block (their streams cover it), so that the start's block holds
// little more than a usual one.
TEST (Stretcher, TurnsInAStartsBlockWaitABlock)
{
    const Controls settings[10]
        = { { 1.0, 0.0f, 0.0f, false },  { 0.8, -7.0f, 0.0f, true },  { 1.25, 7.0f, 0.0f, true },
            { 0.9, 4.0f, 0.0f, false },  { 1.1, -5.0f, 0.0f, true },  { 1.0, 2.0f, 0.0f, false },
            { 0.95, -2.0f, 0.0f, true }, { 1.05, 5.0f, 0.0f, false }, { 0.85, -3.0f, 0.0f, true },
            { 1.2, 3.0f, 0.0f, false } };
    auto sample = sampleOf (alternating (96000, 220.0, 330.0, 6000));
    const auto turns = std::make_shared<tier::StretchTurns>();
    std::vector<std::unique_ptr<Stretcher>> units;
    for (int u = 0; u < 10; ++u)
    {
        units.push_back (std::make_unique<Stretcher> (turns));
        ASSERT_TRUE (units.back()->prepare (sr, block));
        units.back()->start (sample.get(), 0, sample->numFrames, 4800.0 * u, settings[u].rate, sample->numFrames);
    }
    std::vector<float> left (block), right (block);
    int starts = 0, others = 0;
    for (int b = 0; b < 600; ++b)
    {
        const bool restart = b >= 40 && b % 32 == 8;
        const int restarted = (b / 32) % 10;
        if (restart)
        {
            Stretcher& unit = *units[(std::size_t) restarted];
            unit.start (sample.get(), 0, sample->numFrames, unit.position() + 1000.0, settings[restarted].rate,
                        sample->numFrames);
        }
        int othersHandOvers = 0;
        for (int u = 0; u < 10; ++u)
        {
            const Controls& c = settings[u];
            units[(std::size_t) u]->render (left.data(), right.data(), block, c.compensation, c.rate, c.semitones,
                                            c.formant, (std::int64_t) b * block);
            if (restart && u != restarted)
                othersHandOvers += units[(std::size_t) u]->handOversInLastRender();
        }
        if (restart)
        {
            SCOPED_TRACE (testing::Message() << "restart of unit " << restarted << " in block " << b);
            EXPECT_LE (othersHandOvers, 2); // the first ones fill the block up to a usual one
            ++starts;
            others += othersHandOvers;
        }
    }
    EXPECT_GT (starts, 10);
    EXPECT_LE (others, starts * 2);
}

// Where in the cycle a unit hops is the ledger's business; what it plays is not: the same units
// with and without a shared ledger play the same audio, moves and put-off hops included.
TEST (Stretcher, SharingALedgerDoesNotChangeWhatTheUnitsPlay)
{
    const Controls settings[7] = { { 0.9, 4.0f, 0.0f, true },   { 1.25, 7.0f, 0.0f, true }, { 0.95, -2.0f, 0.0f, true },
                                   { 0.85, -3.0f, 0.0f, true }, { 1.0, 0.0f, 0.0f, false }, { 1.1, -3.0f, 0.0f, false },
                                   { 1.2, 3.0f, 0.0f, false } };
    const int made[7] = { 0, 2, 4, 6, 1, 3, 5 }; // the dear ones made in one half
    auto sample = sampleOf (alternating (96000, 220.0, 330.0, 6000));
    const int blocks = 300;
    std::vector<std::vector<float>> played[2];
    std::vector<int> worked[2]; // per block and unit: handed source over
    for (int shared = 0; shared < 2; ++shared)
    {
        const auto turns = shared == 1 ? std::make_shared<tier::StretchTurns>() : nullptr;
        std::vector<std::unique_ptr<Stretcher>> units;
        for (int u = 0; u < 10; ++u)
        {
            units.push_back (std::make_unique<Stretcher> (turns));
            ASSERT_TRUE (units.back()->prepare (sr, block));
        }
        // Without a ledger the halves come from a count shared by all units: take the same ones.
        std::vector<Stretcher*> sounding;
        for (const int m : made)
            sounding.push_back (units[(std::size_t) m].get());
        for (int i = 0; i < 7; ++i)
            sounding[(std::size_t) i]->start (sample.get(), 0, sample->numFrames, 2000.0 * i, settings[i].rate,
                                              sample->numFrames);
        played[shared].assign (7, std::vector<float> ((std::size_t) (blocks * block)));
        worked[shared].assign ((std::size_t) (blocks * 7), 0);
        std::vector<float> right (block);
        for (int b = 0; b < blocks; ++b)
            for (int i = 0; i < 7; ++i)
            {
                const Controls& c = settings[i];
                sounding[(std::size_t) i]->render (played[shared][(std::size_t) i].data() + b * block, right.data(),
                                                   block, c.compensation, c.rate, c.semitones, c.formant,
                                                   (std::int64_t) b * block);
                worked[shared][(std::size_t) (b * 7 + i)] = sounding[(std::size_t) i]->handOversInLastRender() > 0;
            }
    }
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (testing::Message() << "unit " << i);
        float most = 0.0f;
        for (std::size_t k = 0; k < played[0][(std::size_t) i].size(); ++k)
            most = std::max (most, std::abs (played[0][(std::size_t) i][k] - played[1][(std::size_t) i][k]));
        EXPECT_GT (tiertest::rms (played[0][(std::size_t) i], 0, played[0][(std::size_t) i].size()), 0.1);
        EXPECT_EQ (most, 0.0f);
    }
    EXPECT_NE (worked[0], worked[1]); // the ledger did move work
}

// Through the engine: a COMPLEX tier with its engine's Rubber Band units, a two-bar loop of one
// tone per beat (recorded at 120 BPM) played by the tier renderer in 256-frame blocks.
/** Tier 0 of a rig playing s through COMPLEX as a gated loop in Free rhythm (it loops while the
    song plays) over loopBeats, fitted to them or not; the rig's stretch units are real ones. */
void gatedComplexTier (tiertest::playback::Rig& rig, const std::shared_ptr<SampleData>& s, bool tempoLoop,
                       double loopBeats)
{
    rig.engine->setStretchUnitFactory (tier::makeStretcher);
    rig.engine->prepare (512, false, sr);
    tiertest::playback::putSample (*rig.snapshot, 0, s);
    auto& t = rig.snapshot->tiers[0];
    t.tempoLoop = tempoLoop;
    t.loopBeats = loopBeats;
    auto& slot = rig.params.slots[0];
    slot = tiertest::playback::liveSlot();
    slot.play = 1; // Gate
    slot.trig = 0; // Free
    slot.warp = 4; // Complex
}

struct ComplexLoopRig
{
    tiertest::playback::Rig rig;
    std::shared_ptr<SampleData> loop;

    ComplexLoopRig()
    {
        loop = sampleOf (alternating (8 * 24000, 500.0, 800.0, 24000));
        gatedComplexTier (rig, loop, true, 8.0);
    }

    /** Renders tier 0 for frames output frames from engine time `from`, the song following seg. */
    std::vector<float> render (const tier::PositionSegment& seg, std::int64_t from, int frames)
    {
        std::vector<float> out ((std::size_t) frames), right ((std::size_t) frames);
        for (int done = 0; done < frames; done += block)
            rig.engine->renderTier (0, from + done, std::min (block, frames - done), seg, rig.ctx(), out.data() + done,
                                    right.data() + done);
        return out;
    }

    const tier::Voice* loopVoice() const
    {
        const auto& row = rig.engine->tiers().row (0);
        return row.loopVoice >= 0 && row.voices[row.loopVoice].active != 0 ? &row.voices[row.loopVoice] : nullptr;
    }
};

/** A pure sine at hz for frames frames, from phase 0, at 0.5. */
std::vector<float> sineFrames (int frames, double hz)
{
    std::vector<float> v ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(std::size_t) i] = 0.5f * (float) std::sin (twoPi * hz * i / sr);
    return v;
}

/** The largest step from one output sample to the next in y[from ..). */
double largestStep (const std::vector<float>& y, std::size_t from)
{
    double largest = 0.0;
    for (std::size_t i = from; i + 1 < y.size(); ++i)
        largest = std::max (largest, (double) std::abs (y[i + 1] - y[i]));
    return largest;
}

TEST (Stretcher, ComplexFreeLoopTakesItsRegionWhenTheRegionIsMoved)
{
    // Four seconds, 500 Hz then 700 Hz, looped over eight beats in Free length at +3 semitones.
    // After a second, the region's end moves to the middle (the loop becoming four beats, as the
    // model works it out): from then on only the first half sounds.
    ComplexLoopRig r;
    auto first = sineFrames (96000, 500.0), second = sineFrames (96000, 700.0);
    first.insert (first.end(), second.begin(), second.end());
    r.loop = sampleOf (first);
    tiertest::playback::putSample (*r.rig.snapshot, 0, r.loop);
    auto& t = r.rig.snapshot->tiers[0];
    t.tempoLoop = false;
    t.loopBeats = 8.0;
    r.rig.params.slots[0].pitch = 3.0f;
    const tier::PositionSegment song { 0, 1000000000, 0.0, 24000.0, 4.0, true };
    auto y = r.render (song, 0, 48000);
    ASSERT_NE (r.loopVoice(), nullptr);
    ASSERT_EQ (r.loopVoice()->kind, tier::VoiceKind::complex);
    t.end = 96000;
    t.loopBeats = 4.0;
    const auto rest = r.render (song, 48000, 5 * 48000);
    y.insert (y.end(), rest.begin(), rest.end());

    const double up = std::exp2 (3.0 / 12.0);
    const auto kept = tiertest::bandPower (y, sr, 500.0 * up), trimmed = tiertest::bandPower (y, sr, 700.0 * up);
    for (int tenth = 12; tenth < 59; ++tenth)
    {
        const auto i = (std::size_t) (tenth * sr / 10);
        EXPECT_LT (trimmed[i], 0.01 * kept[i]) << "at " << tenth / 10.0 << " s";
    }
    // The unit starting again on the new region fades over instead of clicking.
    EXPECT_LT (largestStep (y, 4800), 2.0 * 0.5 * twoPi * 500.0 * up / sr);
}

TEST (Stretcher, AComplexLoopTurnsWithoutAClick)
{
    // A 500 Hz sine looped at +3 semitones with nothing edited, where a turn of the loop joins two
    // places of the sample that do not meet: silence after a region shorter than its loop, a
    // region that ends and starts at different phases of the sine, and a region whose start is
    // being dragged (40 frames every fourth block, as a mouse drag writes it) across a turn. No
    // output sample steps much further than the sine itself does (two overlapping sines, a loop
    // fading out and one fading in, may add their steps).
    struct Case
    {
        const char* what;
        int start, end;
        double loopBeats;
        bool tempoLoop;
        int dragStep;
    };
    const Case cases[] = {
        { "a region shorter than its Free loop, starting at the sine's trough", 30024, 90024, 4.0, false, 0 },
        { "a fitted loop whose ends meet at different phases", 0, 100000, 4.0, true, 0 },
        { "a region start dragged across a turn", 0, 192000, 8.0, false, 40 },
    };
    const double ownStep = 0.5 * twoPi * 500.0 * std::exp2 (3.0 / 12.0) / sr;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ComplexLoopRig r;
        r.loop = sampleOf (sineFrames (192000, 500.0));
        tiertest::playback::putSample (*r.rig.snapshot, 0, r.loop);
        auto& t = r.rig.snapshot->tiers[0];
        t.start = c.start;
        t.end = c.end;
        t.tempoLoop = c.tempoLoop;
        t.loopBeats = c.loopBeats;
        r.rig.params.slots[0].pitch = 3.0f;
        const tier::PositionSegment song { 0, 1000000000, 0.0, 24000.0, 4.0, true };
        std::vector<float> y;
        const int blocks = (int) (4.5 * sr) / block;
        for (int b = 0; b < blocks; ++b)
        {
            if (c.dragStep != 0 && b >= 94 && b % 4 == 0)
                t.start += c.dragStep;
            const auto part = r.render (song, (std::int64_t) b * block, block);
            y.insert (y.end(), part.begin(), part.end());
        }
        ASSERT_NE (r.loopVoice(), nullptr);
        EXPECT_EQ (r.loopVoice()->kind, tier::VoiceKind::complex);
        EXPECT_GT (tiertest::rms (y, 4800, 24000), 0.2);
        double largest = 0.0;
        std::size_t at = 0;
        for (std::size_t i = 4800; i + 1 < y.size(); ++i)
            if (std::abs (y[i + 1] - y[i]) > largest)
            {
                largest = std::abs (y[i + 1] - y[i]);
                at = i + 1;
            }
        EXPECT_LT (largest, 2.0 * ownStep) << "at sample " << at;
    }
}

TEST (Stretcher, ALoopWhoseEndsMeetTurnsWithoutADip)
{
    // A loop fitted to its bars whose end runs on into its start (a whole number of periods of a
    // 500 Hz sine), as a sustained pad is cut: its level holds through every turn.
    ComplexLoopRig r;
    r.loop = sampleOf (sineFrames (192000, 500.0));
    tiertest::playback::putSample (*r.rig.snapshot, 0, r.loop);
    auto& t = r.rig.snapshot->tiers[0];
    t.start = 0;
    t.end = 96000;
    t.tempoLoop = true;
    t.loopBeats = 4.0;
    r.rig.params.slots[0].pitch = 3.0f;
    const tier::PositionSegment song { 0, 1000000000, 0.0, 24000.0, 4.0, true };
    std::vector<float> y;
    const int blocks = (int) (4.5 * sr) / block;
    for (int b = 0; b < blocks; ++b)
    {
        const auto part = r.render (song, (std::int64_t) b * block, block);
        y.insert (y.end(), part.begin(), part.end());
    }
    ASSERT_NE (r.loopVoice(), nullptr);
    EXPECT_EQ (r.loopVoice()->kind, tier::VoiceKind::complex);

    // The quietest 2 ms from the first turn on against the loudest.
    double quietest = 1.0e9, loudest = 0.0;
    const int window = (int) (0.002 * sr);
    for (std::size_t at = 48000; at + (std::size_t) window < y.size(); at += (std::size_t) window / 2)
    {
        const double level = tiertest::rms (y, at, (std::size_t) window);
        quietest = std::min (quietest, level);
        loudest = std::max (loudest, level);
    }
    EXPECT_GT (loudest, 0.2);
    EXPECT_GT (20.0 * std::log10 (quietest / loudest), -3.0);
}

TEST (Stretcher, ComplexLoopFollowsTheSongsTempoAndItsChangesAtItsOwnPitch)
{
    ComplexLoopRig r;
    // 100 BPM: the loop is stretched to 0.83 of its speed, one tone per beat of 28800 frames.
    const tier::PositionSegment slow { 0, 1000000000, 0.0, 28800.0, 4.0, true };
    const int change = 1001 * block; // beat 8.9, in the loop's second turn
    auto y = r.render (slow, 0, change);
    const tier::Voice* v = r.loopVoice();
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->kind, tier::VoiceKind::complex); // not the resampler, which would lower the pitch
    EXPECT_NEAR (v->stretch, 24000.0 / 28800.0, 1e-9);

    // 150 BPM from the change on, the song carrying on from where it was: the first block at the
    // new tempo already plays the loop at the new speed.
    const double beatAtChange = slow.positionAt (change);
    const tier::PositionSegment fast { change, 1000000000, beatAtChange, 19200.0, 4.0, true };
    auto after = r.render (fast, change, block);
    v = r.loopVoice();
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->kind, tier::VoiceKind::complex);
    EXPECT_NEAR (v->stretch, 24000.0 / 19200.0, 1e-9);
    const auto rest = r.render (fast, change + block, 10 * 19200);
    after.insert (after.end(), rest.begin(), rest.end());
    y.insert (y.end(), after.begin(), after.end());

    std::vector<double> before, following;
    for (int beat = 1; beat < 8; ++beat)
        before.push_back (beat * 28800.0);
    // From beat 9 on (2112 frames after the change at the new tempo, 3168 at the old one), each
    // turn of the loop starting on its 500 Hz tone.
    for (int beat = 9; beat < 18; ++beat)
        following.push_back (change + (beat - beatAtChange) * 19200.0);
    expectOnTime (handOvers (y, 500.0, 800.0, before), before);
    expectOnTime (handOvers (y, 500.0, 800.0, following, 1000), following);

    for (const double at : { 2.5 * 28800.0, change + (10.5 - beatAtChange) * 19200.0 })
        EXPECT_NEAR (tiertest::centsBetween (tiertest::measureHz (y, (std::size_t) at - 2048, 4096, sr, 500.0), 500.0),
                     0.0, 10.0)
            << at;
}
/** A tone of `partials` harmonics (amplitude 1/h) at hz, seconds long, analysed as an import is. */
std::shared_ptr<const SampleData> analysedTone (double hz, int partials, double seconds)
{
    juce::AudioBuffer<float> audio (1, (int) (seconds * sr));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= partials; ++h)
            v += std::sin (twoPi * h * hz * i / sr) / h;
        audio.setSample (0, i, (float) (0.3 * v));
    }
    return tier::analyseSample (audio, "tone", false, sr, sr, 120.0);
}

/** Tier 0 of a rig playing s as a gated Free loop at its own speed through COMPLEX, pitch and
    glide as given; the rig's stretch units are real ones. */
void playComplexLoop (tiertest::playback::Rig& rig, const std::shared_ptr<const SampleData>& s, float pitch, bool notes)
{
    gatedComplexTier (rig, std::const_pointer_cast<SampleData> (s), false, 16.0);
    auto& slot = rig.params.slots[0];
    slot.notes = notes;
    slot.glide = 0.0f;
    slot.pitch = pitch;
}

TEST (Stretcher, AMovedToneKeepsItsLevelAndAVoiceItsFormants)
{
    // A pure tone has no envelope to keep apart from its one partial: moved with it held in place,
    // it all but vanished a fifth up. A voice keeps its formants (and so its vowel) where it was.
    const auto sine = analysedTone (261.63, 1, 2.0);
    const auto vox = tier::analyseSample (tier::synthBuiltin (10, sr, 120.0), "Vox Ah C2", false, sr, sr, 120.0);
    ASSERT_TRUE (sine != nullptr && vox != nullptr);
    ASSERT_TRUE (sine->tonal && vox->tonal);

    // Level (dB) and spectral centroid (Hz, below 4 kHz) of 0.3 .. 0.9 s of the tier's output.
    const auto measure = [] (const std::shared_ptr<const SampleData>& s, float pitch)
    {
        tiertest::playback::Rig rig;
        playComplexLoop (rig, s, pitch, false);
        const auto y = rig.runSilence (0.9);
        const std::size_t from = (std::size_t) (0.3 * sr), count = (std::size_t) (0.6 * sr);
        // Power spectra of 1024-frame Hann windows (47 Hz apart: wide enough that no partial falls
        // between the 25 Hz steps), summed.
        constexpr std::size_t window = 1024;
        constexpr int bins = 158; // 50 Hz to 3975 Hz
        static const auto basis = []
        {
            std::vector<std::pair<double, double>> b ((std::size_t) bins * window);
            for (int k = 0; k < bins; ++k)
                for (std::size_t i = 0; i < window; ++i)
                {
                    const double w = 0.5 - 0.5 * std::cos (twoPi * (double) i / (double) window);
                    const double phase = twoPi * (50.0 + 25.0 * k) * (double) i / sr;
                    b[(std::size_t) k * window + i] = { w * std::cos (phase), w * std::sin (phase) };
                }
            return b;
        }();
        double weighted = 0.0, total = 0.0;
        for (std::size_t at = from; at + window <= from + count; at += window)
            for (int k = 0; k < bins; ++k)
            {
                double re = 0.0, im = 0.0;
                for (std::size_t i = 0; i < window; ++i)
                {
                    re += y[at + i] * basis[(std::size_t) k * window + i].first;
                    im += y[at + i] * basis[(std::size_t) k * window + i].second;
                }
                weighted += (50.0 + 25.0 * k) * (re * re + im * im);
                total += re * re + im * im;
            }
        return std::pair { 20.0 * std::log10 (tiertest::rms (y, from, count) + 1e-12), weighted / (total + 1e-30) };
    };
    const auto [sineLevel, sineCentroid] = measure (sine, 0.0f);
    const auto [voxLevel, voxCentroid] = measure (vox, 0.0f);
    for (const float pitch : { -12.0f, -7.0f, 7.0f, 12.0f })
    {
        SCOPED_TRACE (pitch);
        EXPECT_NEAR (measure (sine, pitch).first, sineLevel, 3.0);
        // Moved without its formants the voice's centroid would follow the pitch, by 0.5 to 2 times.
        const auto [level, centroid] = measure (vox, pitch);
        EXPECT_NEAR (level, voxLevel, 4.0);
        EXPECT_NEAR (std::log2 (centroid / voxCentroid), 0.0, 0.25);
    }
}

TEST (Stretcher, AGatedComplexLoopSoundsANewNoteAtOnce)
{
    // A gated COMPLEX loop following notes, glide 0: each new note (all raised, so the unit never
    // changes sides) sounds within 40 ms, not after the stretcher's window, on a sine and on a
    // harmonic tone, at two block sizes.
    for (const int partials : { 1, 8 })
        for (const int blockSize : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << partials << " partials, blocks of " << blockSize);
            std::vector<float> tone ((std::size_t) (4.0 * sr));
            for (std::size_t i = 0; i < tone.size(); ++i)
                for (int h = 1; h <= partials; ++h)
                    tone[i] += (float) (0.3 * std::sin (twoPi * h * 220.0 * (double) i / sr) / h);
            auto s = sampleOf (tone);
            s->rootNote = 57.0f;
            s->tonal = true;
            tiertest::playback::Rig rig;
            rig.blockSize = blockSize;
            playComplexLoop (rig, s, 0.0f, true);
            const auto& e = *rig.engine;
            rig.engine->onGuideHit (e.clock() - e.lookahead(), 64, -1, 64, 1, 1.0f, 0.0, rig.ctx());
            rig.runSilence (0.3);
            int old = 64;
            for (const int note : { 69, 66, 71 })
            {
                SCOPED_TRACE (note);
                rig.engine->onGuideHit (e.clock() - e.lookahead(), note, -1, note, 1, 1.0f, 0.0, rig.ctx());
                const auto y = rig.runSilence (0.25);
                const auto hz = [] (int n) { return 440.0 * std::exp2 ((n - 69) / 12.0); };
                const auto before = tiertest::bandPower (y, sr, hz (old)),
                           after = tiertest::bandPower (y, sr, hz (note));
                std::size_t i = 0;
                while (i < y.size() && after[i] < 10.0 * before[i])
                    ++i;
                EXPECT_LT ((double) i / sr, 0.040);
                EXPECT_GT (after.back(), 20.0 * before.back()); // the filters' own overlap is 15 dB
                old = note;
            }
        }
}

TEST (Stretcher, AStrummedChordRetunesAGatedComplexLoopWithoutAClick)
{
    // The notes of a chord a few milliseconds apart, as a strum or a humanised part plays them:
    // each jump starts the loop afresh on the row's other unit, and one that comes while the unit
    // left by the last jump still fades waits for that fade rather than cutting it off.
    std::vector<float> tone ((std::size_t) (4.0 * sr));
    for (std::size_t i = 0; i < tone.size(); ++i)
        for (int h = 1; h <= 3; ++h)
            tone[i] += (float) (0.2 * std::sin (twoPi * h * 220.0 * (double) i / sr) / h);
    auto s = sampleOf (tone);
    s->rootNote = 57.0f;
    s->tonal = true;
    const auto largestBend = [] (const std::vector<float>& y, std::size_t from, std::size_t to)
    {
        float largest = 0.0f;
        for (std::size_t i = from + 2; i < to; ++i)
            largest = std::max (largest, std::abs (y[i] - 2.0f * y[i - 1] + y[i - 2]));
        return largest;
    };
    for (const double spreadMs : { 0.0, 1.0, 2.0, 8.0 })
    {
        SCOPED_TRACE (testing::Message() << "notes " << spreadMs << " ms apart");
        tiertest::playback::Rig rig;
        rig.blockSize = 32;
        playComplexLoop (rig, s, 0.0f, true);
        const auto& e = *rig.engine;
        const auto play = [&] (int note)
        { rig.engine->onGuideHit (e.clock() - e.lookahead(), note, -1, note, 1, 1.0f, 0.0, rig.ctx()); };
        play (57);
        rig.runSilence (0.3);
        for (const auto& chord : { std::array<int, 3> { 60, 64, 67 }, std::array<int, 3> { 62, 65, 69 },
                                   std::array<int, 3> { 59, 62, 67 } })
        {
            std::vector<float> y;
            for (const int note : chord)
            {
                play (note);
                const auto part = rig.runSilence (spreadMs / 1000.0);
                y.insert (y.end(), part.begin(), part.end());
            }
            const auto rest = rig.runSilence (0.3);
            y.insert (y.end(), rest.begin(), rest.end());
            // The chord's last note held, steady, against the switches.
            const float own = largestBend (y, y.size() - (std::size_t) (0.1 * sr), y.size());
            ASSERT_GT (own, 0.0f);
            EXPECT_LT (largestBend (y, 0, (std::size_t) (0.05 * sr)), 3.0f * own) << chord[0];
        }
    }
}
} // namespace
