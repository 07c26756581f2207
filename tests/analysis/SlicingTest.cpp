#include "analysis/Slicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Cuts = std::vector<std::int32_t>;

constexpr double rate = 48000.0;
constexpr int lookbackFrames = 384; // 8 ms at 48 kHz: the farthest an onset is placed before its detection

/** A stereo sample at 48 kHz holding `background` everywhere and a one-frame click at each click
    position. A one-frame click makes the detector's envelope peak on the frame it reports the
    onset, so its reported strength follows the click's amplitude. */
struct ClickSample
{
    std::shared_ptr<tier::SampleData> data = std::make_shared<tier::SampleData>();

    explicit ClickSample (int frames, float background = 0.0f)
    {
        data->rate = rate;
        data->numFrames = frames;
        data->left.assign ((size_t) frames, background);
        data->right.assign ((size_t) frames, background);
    }

    void click (int at, float amplitude)
    {
        data->left[(size_t) at] = amplitude;
        data->right[(size_t) at] = amplitude;
    }

    void fill (int from, int to, float value)
    {
        for (int i = from; i < to; ++i)
            data->left[(size_t) i] = data->right[(size_t) i] = value;
    }
};

/** True when every cut after the first lies within the detector's lookback before a click. */
::testing::AssertionResult cutsMatchClicks (const Cuts& cuts, int first, const std::vector<int>& clicks)
{
    if (cuts.empty() || cuts.front() != first)
        return ::testing::AssertionFailure() << "first cut is not the region start";
    if (cuts.size() != clicks.size() + 1)
        return ::testing::AssertionFailure() << cuts.size() - 1 << " cuts for " << clicks.size() << " clicks";
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        const int cut = cuts[i + 1];
        if (cut > clicks[i] || cut < clicks[i] - lookbackFrames)
            return ::testing::AssertionFailure() << "cut " << cut << " for the click at " << clicks[i];
    }
    return ::testing::AssertionSuccess();
}

struct GridCase
{
    const char* label;
    int start, end;
    double lengthBeats, stepBeats;
    Cuts expected;
};

Cuts evenCuts (int start, int step, int count)
{
    Cuts cuts;
    for (int k = 0; k < count; ++k)
        cuts.push_back (start + k * step);
    return cuts;
}

TEST (GridSlices, DividesTheRegionEvenly)
{
    const std::vector<GridCase> cases {
        { "sixteenths over a bar", 0, 48000, 4.0, 0.25, evenCuts (0, 3000, 16) },
        { "offset region", 1000, 49000, 4.0, 1.0, { 1000, 13000, 25000, 37000 } },
        { "remainder goes to the last slice", 100, 200, 3.0, 1.0, { 100, 133, 166 } },
        { "zero length", 500, 48000, 0.0, 0.25, { 500 } },
        { "less than half a step", 500, 48000, 0.1, 0.25, { 500 } },
        { "exactly half a step is one slice", 0, 48000, 0.125, 0.25, { 0 } },
        { "one and a half steps round up", 0, 48000, 0.375, 0.25, { 0, 24000 } },
        { "eighth notes over a bar", 0, 64000, 4.0, 0.125, evenCuts (0, 2000, 32) },
        { "capped at 128", 0, 128000, 64.0, 0.125, evenCuts (0, 1000, 128) },
        { "a zero step counts as tiny", 0, 128000, 4.0, 0.0, evenCuts (0, 1000, 128) },
        { "negative length", 0, 48000, -4.0, 0.25, { 0 } },
        { "not a number", 0, 48000, std::nan (""), 0.25, { 0 } },
        { "infinite length", 0, 128000, 1.0e300 * 1.0e300, 0.25, evenCuts (0, 1000, 128) },
        { "reversed region", 5000, 1000, 4.0, 1.0, { 5000 } },
        { "region shorter than the cuts keeps them distinct", 0, 16, 4.0, 0.125, evenCuts (0, 1, 16) },
        { "frame positions beyond 32 bits of product", 0, 2000000000, 4.0, 1.0, { 0, 500000000, 1000000000, 1500000000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (tier::gridSlices (c.start, c.end, c.lengthBeats, c.stepBeats), c.expected);
    }
}

TEST (TransientSlices, SilenceGivesOnlyTheStart)
{
    ClickSample s (48000);
    EXPECT_EQ (tier::transientSlices (*s.data, 1000, 40000, 0.6f), Cuts { 1000 });
    EXPECT_EQ (tier::transientSlices (*s.data, -20, 40000, 0.9f), Cuts { 0 });
}

TEST (TransientSlices, CutsAtWellSpacedOnsets)
{
    ClickSample s (96000);
    const std::vector<int> clicks { 6000, 18000, 30000, 42000, 60000 };
    for (int at : clicks)
        s.click (at, 1.0f);

    EXPECT_TRUE (cutsMatchClicks (tier::transientSlices (*s.data, 0, 96000, 0.6f), 0, clicks));

    // Only the onsets inside the region, measured from its start; the end is never a cut.
    EXPECT_TRUE (cutsMatchClicks (tier::transientSlices (*s.data, 10000, 42000, 0.6f), 10000, { 18000, 30000 }));
}

TEST (TransientSlices, KeepsFortyMillisecondsBetweenCuts)
{
    struct SpacingCase
    {
        const char* label;
        std::vector<int> clicks;
        std::vector<int> kept;
    };
    const std::vector<SpacingCase> cases {
        { "30 ms after the region start is dropped", { 1440 }, {} },
        { "50 ms after the region start is kept", { 2400 }, { 2400 } },
        { "two onsets 30 ms apart keep the first", { 9600, 11040 }, { 9600 } },
        { "two onsets 50 ms apart are both kept", { 9600, 12000 }, { 9600, 12000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ClickSample s (48000);
        for (int at : c.clicks)
            s.click (at, 1.0f);
        EXPECT_TRUE (cutsMatchClicks (tier::transientSlices (*s.data, 0, 48000, 0.6f), 0, c.kept));
    }
}

TEST (TransientSlices, SnapsBackToAZeroCrossingWithinAMillisecond)
{
    const int click = 12000;

    // A faint negative background turns faintly positive 10 frames before the burst: the cut lands
    // on the first frame after that crossing.
    ClickSample near (48000, -1.0e-4f);
    near.fill (click - 10, click, 1.0e-4f);
    near.click (click, 1.0f);
    EXPECT_EQ (tier::transientSlices (*near.data, 0, 48000, 0.6f), (Cuts { 0, click - 10 }));

    // The same crossing 60 frames before the burst lies beyond the 48-frame reach: the cut stays
    // where the detector placed the onset.
    ClickSample far (48000, -1.0e-4f);
    far.fill (click - 60, click, 1.0e-4f);
    far.click (click, 1.0f);
    const auto cuts = tier::transientSlices (*far.data, 0, 48000, 0.6f);
    ASSERT_EQ (cuts.size(), 2u);
    EXPECT_GT (cuts[1], click - 60);
    EXPECT_LE (cuts[1], click);
}

TEST (TransientSlices, StartBeyondTheSampleScansItsLastFrame)
{
    ClickSample s (4800);
    s.click (2400, 1.0f);
    EXPECT_EQ (tier::transientSlices (*s.data, 100000, 200000, 0.6f), Cuts { 4799 });
    EXPECT_EQ (tier::transientSlices (*s.data, 3000, 3000, 0.6f), Cuts { 3000 });

    // A record without frames reads nothing.
    tier::SampleData empty;
    EXPECT_EQ (tier::transientSlices (empty, 0, 100, 0.6f), Cuts { 0 });
}

TEST (TransientSlices, KeepsTheStrongestOnsetsWhenThereAreTooMany)
{
    // 200 onsets 100 ms apart: 127 loud ones among 73 faint ones. The result holds the start and
    // exactly the 127 loud onsets, in ascending order.
    const int spacing = 4800;
    ClickSample s (spacing * 201);
    std::vector<int> loud;
    for (int k = 0; k < 200; ++k)
    {
        const int at = spacing * (k + 1);
        const bool isLoud = (k * 127) % 200 < 127; // spreads the loud ones evenly
        s.click (at, isLoud ? 1.0f : 0.2f);
        if (isLoud)
            loud.push_back (at);
    }
    ASSERT_EQ (loud.size(), 127u);

    // All 200 are heard when there is room for them.
    const auto few = tier::transientSlices (*s.data, 0, spacing * 60 + spacing / 2, 0.9f);
    EXPECT_EQ (few.size(), 61u);

    const auto cuts = tier::transientSlices (*s.data, 0, s.data->numFrames, 0.9f);
    EXPECT_TRUE (cutsMatchClicks (cuts, 0, loud));
    EXPECT_EQ ((int) cuts.size(), tier::maxSlices);
    EXPECT_TRUE (std::is_sorted (cuts.begin(), cuts.end()));
}
} // namespace
