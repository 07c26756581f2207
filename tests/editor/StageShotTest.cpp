#include "support/ToolProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
class StageShotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-stage-shot");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    tier::test::ToolRun run (const juce::StringArray& args)
    {
        return tier::test::runToolIn (TIER_TOOLS_DIR "/tier-shot", folder, args);
    }

    juce::File folder;
};

bool accentAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return (int) c.getBlue() - (int) c.getRed() > 50;
}
} // namespace

// The host's time signature reaches the FILL page: "Rewind End" fills the last two beats of a
// four-bar cycle, which ends on beat 16 in 4/4 and on beat 12 in 3/4.
TEST_F (StageShotTest, TimeSignatureMovesTheFillOnTheFillPage)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image shots[2];
    const char* const signatures[] = { "4/4", "3/4" };
    for (int i = 0; i < 2; ++i)
    {
        const auto name = juce::String ("fill") + juce::String (i) + ".png";
        const auto r = run ({ "--page", "fill", "--preset", "Rewind End", "--seconds", "2", "--sig", signatures[i],
                              "--out", name });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        shots[i] = juce::ImageFileFormat::loadFrom (folder.getChildFile (name));
        ASSERT_TRUE (shots[i].isValid());
    }
    // Window x of a cycle fraction: the stage starts at x 16, its content 14 further, 1060 wide.
    const auto xAt = [] (double fraction) { return 16 + 14 + (int) (fraction * 1060.0); };
    const int y = 92 + 300;
    EXPECT_FALSE (accentAt (shots[0], xAt (0.85), y)); // 4/4: the fill starts at 14/16
    EXPECT_TRUE (accentAt (shots[0], xAt (0.9), y));
    EXPECT_TRUE (accentAt (shots[1], xAt (0.85), y)); // 3/4: at 10/12
    EXPECT_FALSE (accentAt (shots[1], xAt (0.8), y));

    for (const char* bad : { "3", "3/0", "x/4", "65/4" })
    {
        const auto r = run ({ "--page", "fill", "--sig", bad, "--out", "bad.png" });
        EXPECT_EQ (r.exitCode, 2) << bad;
        EXPECT_TRUE (r.output.contains ("--sig")) << r.output;
    }
    const auto help = run ({ "--help" });
    EXPECT_TRUE (help.output.contains ("--sig N/D")) << help.output;
}
