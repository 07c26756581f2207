/*
 * Checks how a stored start and end become playable frames, how those frames are counted in beats,
 * and how the beats or the audio become slice cuts. Most tests are tables run through one loop,
 * where the table row names its inputs and the exact result. The region repair comes first in that
 * chain: the rescaling and slicing tables expect results measured from the repaired region, not
 * from the stored numbers. The tier overloads are checked separately, to show that they pass on
 * the tier's own settings and cope with a tier that has no sample.
 */
#include "model/SlicePoints.h"

#include "analysis/Slicing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Cuts = std::vector<std::int32_t>;
using tier::SampleRegion;

/** A silent 48 kHz sample of the given length and detected bars (0 = not a loop); withAudio false
    leaves the channels empty for tests that only read the record's numbers. */
std::shared_ptr<tier::SampleData> makeSample (int frames, double bars = 0.0, bool withAudio = true)
{
    auto s = std::make_shared<tier::SampleData>();
    s->rate = 48000.0;
    s->numFrames = frames;
    if (withAudio)
    {
        // A negative length is raised to zero before the cast, because as a size_t it would become
        // a huge allocation. numFrames keeps the value as given.
        s->left.assign ((size_t) std::max (frames, 0), 0.0f);
        s->right.assign ((size_t) std::max (frames, 0), 0.0f);
    }
    s->bars = bars;
    return s;
}

// Gives the first frame of count equal parts, without the end itself. Fractions are cut off after
// multiplying, so rounding errors do not add up: 10 frames in 4 parts start at 0, 2, 5 and 7.
Cuts evenCuts (int start, int end, int count)
{
    Cuts cuts;
    // The product is taken in 64 bits, and multiplying before dividing keeps the remainder that a
    // fixed step width would lose.
    for (int k = 0; k < count; ++k)
        cuts.push_back ((std::int32_t) (start + (std::int64_t) k * (end - start) / count));
    return cuts;
}

// Stored start and end with the sample's length, and the region that should really play.
struct RegionCase
{
    int start, end, frames;
    SampleRegion expected;
};

TEST (EffectiveRegion, RepairsEmptyReversedAndOutsideRegions)
{
    // The end is compared with the start as stored, before either is clamped. That is why -50..0
    // counts as a real end and becomes 0..16, while 995..0 runs to frame 1000 and then has its
    // start moved back to 984 to keep 16 frames.
    const std::vector<RegionCase> cases {
        { 0, 0, 1000, { 0, 1000 } },          // end not above start: to the end of the sample
        { -50, 0, 1000, { 0, 16 } },          // end 0 lies after start -50, so it is an end
        { 995, 0, 1000, { 984, 1000 } },      // start pulled back, runs to the end
        { 400, 300, 1000, { 400, 1000 } },    // reversed: to the end
        { 100, 110, 1000, { 100, 116 } },     // at least 16 frames
        { 1000, 1005, 48000, { 1000, 1016 } },
        { 50000, 60000, 48000, { 47984, 48000 } },
        { 0, 90000, 48000, { 0, 48000 } },    // never past the last frame
        { 2000, 6000, 48000, { 2000, 6000 } },
        { 0, 0, 10, { 0, 10 } },              // shorter than 16 frames: the whole sample
        { 3, 5, 10, { 0, 10 } },
        { -5, 4, 10, { 0, 10 } },
        { 0, 0, 0, { 0, 0 } },
        { 7, 8, 0, { 0, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto got = tier::effectiveRegion (c.start, c.end, c.frames);
        EXPECT_EQ (got, c.expected) << c.start << ".." << c.end << " of " << c.frames << " gives " << got.start
                                    << ".." << got.end;
    }
}

TEST (EffectiveRegion, TierOverloadUsesItsSample)
{
    tier::TierSlot t;
    t.kind = 1;
    t.start = 995;
    // The start of 995 is already set here, so a tier without a sample must give an empty region
    // whatever its stored numbers say.
    EXPECT_EQ (tier::effectiveRegion (t), (SampleRegion { 0, 0 })); // no sample: nothing to play
    t.sample = makeSample (1000);
    EXPECT_EQ (tier::effectiveRegion (t), (SampleRegion { 984, 1000 }));
}

// The region is given in frames of the old sample; newFrames is the real length of the new one,
// which may differ by a frame from oldFrames times ratio.
struct RescaleCase
{
    const char* label;
    int start, end, oldFrames;
    double ratio;
    int newFrames;
    SampleRegion expected;
};

TEST (RescaleRegion, CarriesTheEffectiveRegionToTheNewRate)
{
    // An end at the old sample's end goes to newFrames rather than to its scaled value, which is
    // how 44100 becomes 48001 or 47999. Repair happens before scaling and the 16-frame minimum is
    // not applied again: 100..110 is first 100..116, then 50..58 at half rate. With ratio 0.001
    // both ends round to 0, so the end is lifted to 1.
    const std::vector<RescaleCase> cases {
        { "double rate", 1000, 5000, 48000, 2.0, 96000, { 2000, 10000 } },
        { "whole sample stays whole", 0, 0, 48000, 2.0, 96000, { 0, 96000 } },
        { "whole sample with rounding", 0, 0, 44100, 48000.0 / 44100.0, 48001, { 0, 48001 } },
        { "explicit end at the sample end", 100, 44100, 44100, 48000.0 / 44100.0, 47999, { 109, 47999 } },
        { "to the end from a late start", 995, 0, 1000, 2.0, 2000, { 1968, 2000 } },
        { "short region lengthened first", 100, 110, 1000, 0.5, 500, { 50, 58 } },
        { "tiny ratio still ends after its start", 100, 200, 1000, 0.001, 1, { 0, 1 } },
        { "bad ratio counts as one", 100, 200, 1000, std::nan (""), 1000, { 100, 200 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto got = tier::rescaleRegion (c.start, c.end, c.oldFrames, c.ratio, c.newFrames);
        EXPECT_EQ (got, c.expected) << got.start << ".." << got.end;
    }
}

// tierBars above zero is a fixed length, zero follows the bars detected in the sample, and a
// negative value is free and goes by duration. fromBars tells which way the beats were found.
struct BeatsCase
{
    const char* label;
    SampleRegion region;
    double tierBars;
    int sampleFrames;
    double sampleBars;
    double tempo;
    double beats;
    bool fromBars;
};

TEST (RegionLengthBeats, FromBarsOrFromDurationAtTheTempo)
{
    // Detected bars are scaled by the part of the sample that the region covers: 96000 of 192000
    // frames of a 4-bar sample is 2 bars, or 8 beats. By duration, 144000 frames are 3 s, which is
    // 6 beats at 120 and 5 at 100, and both are rounded up to 8. The 200 s region would be 400
    // beats and stops at 256.
    const std::vector<BeatsCase> cases {
        { "fixed bars", { 0, 1000 }, 2.0, 48000, 4.0, 120.0, 8.0, true },
        { "automatic, half of a 4-bar sample", { 0, 96000 }, 0.0, 192000, 4.0, 120.0, 8.0, true },
        { "automatic, half of a 2-bar sample", { 96000, 192000 }, 0.0, 192000, 2.0, 120.0, 4.0, true },
        { "automatic without detected bars", { 0, 144000 }, 0.0, 144000, 0.0, 120.0, 8.0, false },
        { "free, 3 s at 120", { 0, 144000 }, -1.0, 144000, 2.0, 120.0, 8.0, false },
        { "free, 3 s at 100", { 0, 144000 }, -1.0, 144000, 2.0, 100.0, 8.0, false },
        { "free, 1.9 s at 120", { 0, 91200 }, -1.0, 91200, 0.0, 120.0, 4.0, false },
        { "free, just under 4 beats", { 0, 96000 }, -1.0, 96000, 0.0, 120.0, 4.0, false },
        { "free, just over 4 beats", { 0, 96720 }, -1.0, 96720, 0.0, 120.0, 8.0, false },
        { "free, long", { 0, 48000 * 200 }, -1.0, 48000 * 200, 0.0, 120.0, 256.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Only the numbers are read here, so the channels stay empty; the longest row would
        // otherwise allocate 9.6 million floats for each channel.
        const auto sample = makeSample (c.sampleFrames, c.sampleBars, false);
        const auto got = tier::regionLengthBeats (c.region, c.tierBars, *sample, c.tempo);
        EXPECT_DOUBLE_EQ (got.beats, c.beats);
        EXPECT_EQ (got.fromBars, c.fromBars);
    }
}

// start, end and mode are passed as a tier would store them, so the expected cuts also depend on
// the region repair.
struct SliceCase
{
    const char* label;
    int frames;
    double sampleBars;
    int start, end, mode;
    double tierBars;
    Cuts manual;
    double tempo;
    Cuts expected;
};

TEST (ComputeSlicePoints, FollowsTheSliceMode)
{
    // Grid modes 1 to 4 cut one, two, four and eight times per beat. Two bars in mode 3 are 8
    // beats and 32 cuts; 32 bars in mode 4 would be 1024 cuts and are held at 128. The region
    // start is the first cut in every mode, and manual points count only when strictly between
    // start and end.
    const std::vector<SliceCase> cases {
        { "short stored region: 16 frames, 4 beats at one per beat", 48000, 0.0, 1000, 1005, 1, 0.0, {}, 120.0,
          { 1000, 1004, 1008, 1012 } },
        { "start past the end pulled back", 48000, 0.0, 60000, 70000, 6, 0.0, {}, 120.0, { 47984 } },
        { "two bars in quarter beats", 96000, 0.0, 0, 96000, 3, 2.0, {}, 120.0, evenCuts (0, 96000, 32) },
        { "two bars in quarter beats over a region", 96000, 0.0, 10000, 58000, 3, 2.0, {}, 120.0,
          evenCuts (10000, 58000, 32) },
        { "automatic bars, half of a 4-bar sample, one per beat", 192000, 4.0, 0, 96000, 1, 0.0, {}, 120.0,
          evenCuts (0, 96000, 8) },
        { "free, 3 s at 120, one per beat", 144000, 2.0, 0, 144000, 1, -1.0, {}, 120.0, evenCuts (0, 144000, 8) },
        { "half beats", 96000, 2.0, 0, 96000, 2, 0.0, {}, 120.0, evenCuts (0, 96000, 16) },
        { "eighth beats capped", 960000, 0.0, 0, 960000, 4, 32.0, {}, 120.0, evenCuts (0, 960000, 128) },
        { "manual: inside, sorted, once", 48000, 0.0, 100, 48000, 5, 0.0, { 500, 200, 200, 90000 }, 120.0,
          { 100, 200, 500 } },
        { "manual: bounds are not points", 48000, 0.0, 100, 1000, 5, 0.0, { 100, 1000, 999, 101, -4 }, 120.0,
          { 100, 101, 999 } },
        { "manual without points", 48000, 0.0, 100, 1000, 5, 0.0, {}, 120.0, { 100 } },
        { "none", 48000, 0.0, 300, 4000, 6, 0.0, { 1000, 2000 }, 120.0, { 300 } },
        // A stored region with its end at or before its start is the sample to its end: the grid
        // spans the whole two-bar loop, not 16 frames.
        { "whole sample, automatic bars", 96000, 2.0, 0, 0, 3, 0.0, {}, 120.0, evenCuts (0, 96000, 32) },
        { "whole sample of a short sample stays inside it", 10, 0.0, 0, 0, 1, 0.0, {}, 120.0, { 0, 2, 5, 7 } },
        { "transients over silence", 48000, 0.0, 700, 40000, 0, 0.0, {}, 120.0, { 700 } },
        { "unknown mode slices by transients", 48000, 0.0, 700, 40000, 42, 0.0, { 5000 }, 120.0, { 700 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto sample = makeSample (c.frames, c.sampleBars);
        // The sensitivity can stay fixed because the rows that reach transient detection hold only
        // silence.
        const auto got = tier::computeSlicePoints (sample.get(), c.start, c.end, c.mode, 0.6f, c.tierBars, c.manual,
                                                   c.tempo);
        EXPECT_EQ (got, c.expected);
        const auto region = tier::effectiveRegion (c.start, c.end, c.frames);
        for (auto cut : got)
        {
            EXPECT_GE (cut, region.start);
            // The upper limit is at least one frame past the start, so the cut at the start would
            // pass even for an empty region.
            EXPECT_LT (cut, std::max (region.end, region.start + 1));
        }
    }
}

TEST (ComputeSlicePoints, TierWithoutSampleHasNoSlices)
{
    // Manual points are set on purpose: without audio they must not produce cuts, not even the one
    // at the region start.
    tier::TierSlot t;
    t.kind = 1;
    t.path = "/missing/loop.wav";
    t.slices = { 10, 20 };
    t.sliceMode = 5;
    EXPECT_TRUE (tier::computeSlicePoints (t, 120.0).empty());
    EXPECT_TRUE (tier::computeSlicePoints (nullptr, 0, 0, 6, 0.6f, 0.0, {}, 120.0).empty());
}

TEST (ComputeSlicePoints, TierOverloadReadsTheTiersSettings)
{
    // A drum loop with clicks a beat apart at 120 BPM (24000 frames), two bars long.
    auto sample = makeSample (192000, 2.0);
    // Beat 0 gets no click, so the first of the eight cuts can only come from the region start.
    for (int beat = 1; beat < 8; ++beat)
        sample->left[(size_t) (beat * 24000)] = sample->right[(size_t) (beat * 24000)] = 1.0f;

    tier::TierSlot t;
    t.kind = 1;
    t.sample = sample;
    t.start = 0;
    t.end = 0;

    t.sliceMode = 0;
    const auto transients = tier::computeSlicePoints (t, 120.0);
    ASSERT_EQ (transients.size(), 8u);
    for (int beat = 1; beat < 8; ++beat)
    {
        // A cut may lie up to 384 frames, 8 ms at this rate, before its click but never after it,
        // or the attack would be lost from the slice.
        EXPECT_LE (transients[(size_t) beat], beat * 24000);
        EXPECT_GE (transients[(size_t) beat], beat * 24000 - 384);
    }
    // Calling the detector directly with the tier's own sensitivity shows that the overload passes
    // on that setting and the whole repaired region.
    EXPECT_EQ (tier::computeSlicePoints (t, 120.0), tier::transientSlices (*sample, 0, 192000, t.sliceSense));

    // The tier's bars are still at their default here, so the two detected bars give 8 beats and
    // 16 half-beat cuts.
    t.sliceMode = 2;
    EXPECT_EQ (tier::computeSlicePoints (t, 120.0), evenCuts (0, 192000, 16));
    t.bars = 1.0; // the user's length wins over the detected one
    EXPECT_EQ (tier::computeSlicePoints (t, 120.0), evenCuts (0, 192000, 8));
    t.bars = -1.0; // free: 4 s at 90 BPM is 6 beats, rounded up to 8
    EXPECT_EQ (tier::computeSlicePoints (t, 90.0), evenCuts (0, 192000, 16));

    t.sliceMode = 5;
    // Unsorted on purpose, with 0 and 200000 outside the region set below; the region start takes
    // the first place.
    t.slices = { 48000, 24000, 0, 200000 };
    t.start = 12000;
    t.end = 60000;
    EXPECT_EQ (tier::computeSlicePoints (t, 120.0), (Cuts { 12000, 24000, 48000 }));
}
} // namespace
