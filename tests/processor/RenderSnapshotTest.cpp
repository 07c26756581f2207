// Building render snapshots from the model: region repair, slices and their median pitch, loop
// length, root note, and the pattern clamp.
#include "processor/RenderSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <vector>

namespace
{
std::shared_ptr<tier::SampleData> sampleOf (int frames, double rate = 48000.0)
{
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->rate = rate;
    s->left.assign ((size_t) frames, 0.0f);
    s->right = s->left;
    s->framePitch.assign ((size_t) (frames / 240 + 1), -1.0f);
    return s;
}

tier::TierSlot sampleTier (std::shared_ptr<tier::SampleData> s, int start = 0, int end = 0)
{
    tier::TierSlot t;
    t.kind = 1;
    t.sample = std::move (s);
    t.start = start;
    t.end = end;
    return t;
}

TEST (RenderSnapshotBuild, regionIsRepairedToAtLeastSixteenFramesInsideTheSample)
{
    struct Case
    {
        int frames, start, end, expectedStart, expectedEnd;
    };
    const Case cases[] = {
        { 1000, 0, 0, 0, 1000 }, // end 0: to the end of the sample
        { 1000, -50, 0, 0, 16 }, // the end 0 lies after the start, so it counts as an end
        { 1000, 995, 0, 984, 1000 }, // start pulled back to leave 16 frames
        { 1000, 100, 110, 100, 116 },  { 1000, 100, 5000, 100, 1000 },
        { 1000, 500, 300, 500, 1000 }, // reversed: to the end
        { 10, 0, 0, 0, 10 }, // shorter than 16 frames: the whole sample, never past its end
        { 10, 5, 8, 0, 10 },
    };
    for (const auto& c : cases)
    {
        const auto rt = tier::makeRenderTier (sampleTier (sampleOf (c.frames), c.start, c.end), 120.0);
        EXPECT_EQ (rt.start, c.expectedStart) << c.frames << " " << c.start << ".." << c.end;
        EXPECT_EQ (rt.end, c.expectedEnd) << c.frames << " " << c.start << ".." << c.end;
        EXPECT_EQ (rt.sliceCount, 1);
        EXPECT_EQ (rt.slices[0], rt.start);
    }
}

TEST (RenderSnapshotBuild, slicesKeepTheFirst127QualifyingPointsInTheTiersOrderSorted)
{
    auto t = sampleTier (sampleOf (100000), 1000, 90000);
    // 200 points in descending order, with some outside the region or too close to its end.
    for (int i = 0; i < 200; ++i)
        t.slices.push_back (89000 - i * 400);
    t.slices.insert (t.slices.begin() + 3, { 500, 1000, 89990, 95000 });

    const auto rt = tier::makeRenderTier (t, 120.0);
    ASSERT_EQ (rt.sliceCount, 128);
    EXPECT_EQ (rt.slices[0], 1000);
    // The qualifying points in the tier's order are 89000, 88600, ... : the first 127 of them.
    std::vector<int> expected { 1000 };
    for (int i = 0; i < 127; ++i)
        expected.push_back (89000 - i * 400);
    std::sort (expected.begin(), expected.end());
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (rt.slices[(size_t) i], expected[(size_t) i]) << i;
}

TEST (RenderSnapshotBuild, slicePitchIsTheMedianOfEnoughVoicedTrackFrames)
{
    auto s = sampleOf (48000);
    s->pitchHop = 240;
    s->framePitch.assign (201, -1.0f);
    // Slice 0 (frames 0..12000, track frames 0..50): voiced 60, 62, 61, 64 over its whole length.
    for (int g = 0; g <= 50; ++g)
        s->framePitch[(size_t) g] = 60.0f + (float) (g % 4 == 1 ? 2 : g % 4 == 2 ? 1 : g % 4 == 3 ? 4 : 0);
    // Slice 1 (frames 12000..24000): voiced on fewer than a third of its frames.
    for (int g = 51; g <= 60; ++g)
        s->framePitch[(size_t) g] = 70.0f;
    // Slice 2 (24000..36000) unvoiced; slice 3 (36000..48000) two voiced values only.
    s->framePitch[160] = 50.0f;
    s->framePitch[161] = 52.0f;

    auto t = sampleTier (s);
    t.slices = { 12000, 24000, 36000 };
    const auto rt = tier::makeRenderTier (t, 120.0);
    ASSERT_EQ (rt.sliceCount, 4);

    // Independent median: slice 0 visits track frames 0..50 (51 values); sorted, element 25.
    std::vector<float> v (s->framePitch.begin(), s->framePitch.begin() + 51);
    std::sort (v.begin(), v.end());
    EXPECT_EQ (rt.slicePitch[0], v[25]);
    EXPECT_EQ (rt.slicePitch[1], -1.0f);
    EXPECT_EQ (rt.slicePitch[2], -1.0f);
    EXPECT_EQ (rt.slicePitch[3], -1.0f) << "2 voiced values among 51 frames is under a third";

    // Two voiced values in a short slice do count, and the upper middle wins.
    EXPECT_EQ (tier::slicePitchMedian (*s, 38400, 38640), 52.0f);
}

TEST (RenderSnapshotBuild, aPitchHopOfZeroIsNeverDividedBy)
{
    auto s = sampleOf (4800);
    s->framePitch.assign (21, 60.0f);
    s->pitchHop = 0;
    EXPECT_EQ (tier::slicePitchMedian (*s, 0, 4800), -1.0f);
    s->pitchHop = -240;
    EXPECT_EQ (tier::slicePitchMedian (*s, 0, 4800), -1.0f);
    s->pitchHop = 240;
    EXPECT_EQ (tier::slicePitchMedian (*s, 0, 4800), 60.0f);
}

TEST (RenderSnapshotBuild, loopLengthFromBarsOrFromTheRegionsDurationAtTheTempo)
{
    struct Case
    {
        const char* name;
        int frames, start, end;
        double tierBars, sampleBars, tempo, loopBeats;
        bool tempoLoop;
        double rate;
    };
    const Case cases[] = {
        { "detected 2 bars, region half the sample", 192000, 0, 96000, 0.0, 2.0, 120.0, 4.0, true, 48000.0 },
        { "fixed 1 bar", 48000, 0, 0, 1.0, 0.0, 120.0, 4.0, true, 48000.0 },
        { "free, 3 s at 120", 144000, 0, 0, -1.0, 2.0, 120.0, 8.0, false, 48000.0 },
        { "free, 3 s at 100", 144000, 0, 0, -1.0, 0.0, 100.0, 8.0, false, 48000.0 },
        { "automatic without bars, 1.9 s", 91200, 0, 0, 0.0, 0.0, 120.0, 4.0, false, 48000.0 },
        { "automatic without bars, whole 20 s", 960000, 0, 0, 0.0, 0.0, 120.0, 64.0, false, 48000.0 },
        { "200 s", 800000, 0, 0, -1.0, 0.0, 120.0, 256.0, false, 4000.0 },
    };
    for (const auto& c : cases)
    {
        auto s = sampleOf (c.frames, c.rate);
        s->bars = c.sampleBars;
        auto t = sampleTier (s, c.start, c.end);
        t.bars = c.tierBars;
        const auto rt = tier::makeRenderTier (t, c.tempo);
        EXPECT_DOUBLE_EQ (rt.loopBeats, c.loopBeats) << c.name;
        EXPECT_EQ (rt.tempoLoop, c.tempoLoop) << c.name;
    }
}

TEST (RenderSnapshotBuild, rootNoteKindAndPattern)
{
    auto s = sampleOf (1000);
    s->rootNote = 45.3f;
    auto t = sampleTier (s);
    EXPECT_FLOAT_EQ (tier::makeRenderTier (t, 120.0).rootNote, 45.3f);
    t.root = 50;
    EXPECT_FLOAT_EQ (tier::makeRenderTier (t, 120.0).rootNote, 50.0f);
    t.root = -1;
    s->rootNote = -1.0f;
    EXPECT_FLOAT_EQ (tier::makeRenderTier (t, 120.0).rootNote, 60.0f);

    std::array<tier::TierSlot, 5> tiers {};
    tiers[0] = t;
    tiers[1].kind = 1; // missing source
    tiers[1].steps[3].on = 1;
    tiers[2].kind = 2; // the track itself
    tiers[2].steps[5].on = 1;
    tier::FillProgram fill;
    fill.count = 7;
    fill.segments[2].op = 9;

    for (const auto& [length, expected] : std::vector<std::pair<int, int>> { { 0, 1 }, { 100, 64 }, { 12, 12 } })
    {
        tier::Pattern pattern;
        pattern.length = length;
        pattern.stepsPerBar = 12;
        const auto snap = tier::makeRenderSnapshot (pattern, tiers, fill, 120.0);
        EXPECT_EQ (snap->pattern.length, expected);
        EXPECT_EQ (snap->pattern.stepsPerBar, 12);
        EXPECT_EQ (snap->fillProgram.count, 7);
        EXPECT_EQ (snap->fillProgram.segments[2].op, 9);
        EXPECT_EQ (snap->tiers[0].kind, 1);
        EXPECT_EQ (snap->tiers[1].kind, 0) << "a sample tier without its sample plays as empty";
        EXPECT_EQ (snap->tiers[1].sample, nullptr);
        EXPECT_EQ (snap->tiers[1].steps[3].on, 1) << "steps are copied for every kind";
        EXPECT_EQ (snap->tiers[2].kind, 2);
        EXPECT_EQ (snap->tiers[2].steps[5].on, 1);
        EXPECT_EQ (snap->tiers[2].sliceCount, 0);
        EXPECT_TRUE (snap->holdsSample (s.get()));
        EXPECT_FALSE (snap->holdsSample (nullptr));
    }
}
} // namespace
