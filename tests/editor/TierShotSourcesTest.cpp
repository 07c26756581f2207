/*
 * Runs the tier-shot tool as a separate process and judges it by its exit code, its output and the
 * PNG it writes. Each test gets its own temporary folder, which the tool runs in, so the bare file
 * names in the arguments refer to files there. Good sources are checked by counting painted pixels
 * in the tier rows, bad ones by status 2 and a message.
 */
#include "EditorFixture.h"

#include "editor/Palette.h"
#include "support/ToolProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
class TierShotSourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder still has to be created.
        folder = juce::File::createTempFile ("tier-shot-sources");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    tier::test::ToolRun shot (const juce::StringArray& args)
    {
        return tier::test::runToolIn (TIER_TOOLS_DIR "/tier-shot", folder, args);
    }

    juce::File folder;
};
} // namespace

TEST_F (TierShotSourcesTest, TiersAndTheClipAreLoadedBeforeThePicture)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tier::test::writeMidiClip (folder.getChildFile ("groove.mid"), 8, 0.5);

    const auto r = shot ({ "--tier", "2=builtin:11", "--tier", "3=track", "--clip", "groove.mid", "--seconds", "2",
                           "--out", "four.png" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("four.png"));
    ASSERT_TRUE (image.isValid());

    // Row 2's waveform strip holds the loop's waveform, row 3's the track's line of text: both
    // differ from a bare strip.
    const auto painted = [&] (int rowTop)
    {
        // Samples 18 lines by 780 columns, starting 2 px below the row's top edge. Rows are 74 px
        // apart from y 198, so tier 2 is read from 274 to 291.
        int n = 0;
        for (int y = rowTop + 2; y < rowTop + 20; ++y)
            for (int x = 220; x < 1000; ++x)
                n += image.getPixelAt (x, y) != tier::palette::bg1 ? 1 : 0;
        return n;
    };
    EXPECT_GT (painted (198 + 74), 500);
    // A line of text covers far fewer pixels than a waveform, hence the lower bound.
    EXPECT_GT (painted (198 + 2 * 74), 50);
    EXPECT_EQ (painted (198 + 3 * 74), 0) << "tier 4 stays empty";
}

TEST_F (TierShotSourcesTest, BadSourcesStopWithStatusTwo)
{
    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { { "--tier", "5=builtin:1", "--out", "a.png" }, "--tier N must lie between 1 and 4" },
        { { "--tier", "1", "--out", "a.png" }, "--tier must be N=FILE" },
        { { "--tier", "1=builtin:14", "--out", "a.png" }, "between 0 and 13" },
        { { "--tier", "1=track", "--instrument", "--out", "a.png" }, "needs the effect build" },
        { { "--tier", "1=missing.wav", "--out", "a.png" }, "missing.wav" },
        { { "--clip", "missing.mid", "--out", "a.png" }, "Cannot read" },
    };
    for (const auto& c : cases)
    {
        const auto r = shot (c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
    }
    // Each case names a.png as its output, so one look after the loop covers them all.
    EXPECT_FALSE (folder.getChildFile ("a.png").exists());
}
