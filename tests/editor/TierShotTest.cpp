#include "editor/Palette.h"
#include "processor/TierProcessor.h"
#include "support/ToolProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
/** Runs tier-shot; the test process runs under a virtual display, which the tool inherits. */
tier::test::ToolRun runShot (const juce::File& folder, const juce::StringArray& args)
{
    return tier::test::runToolIn (TIER_TOOLS_DIR "/tier-shot", folder, args);
}

class TierShotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-shot");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::Image shoot (const juce::StringArray& args, const juce::String& name)
    {
        auto all = args;
        all.addArray ({ "--seconds", "2", "--out", name });
        const auto r = runShot (folder, all);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return juce::ImageFileFormat::loadFrom (folder.getChildFile (name));
    }

    juce::File folder;
};

/** Every other pixel of the two pictures is the same, outside `ignored`. */
bool sameImage (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> ignored = {})
{
    for (int y = 0; y < a.getHeight(); y += 2)
        for (int x = 0; x < a.getWidth(); x += 2)
            if (!ignored.contains (x, y) && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST_F (TierShotTest, WritesTheWholeWindowForEachPageAndBuild)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto tiers = shoot ({}, "tiers.png");
    const auto settings = shoot ({ "--page", "settings" }, "settings.png");
    const auto help = shoot ({ "--page", "help" }, "help.png");
    const auto roll = shoot ({ "--page", "roll", "--preset", "Follow - Hit On Every Hit" }, "roll.png");
    const auto instrument = shoot ({ "--instrument" }, "instrument.png");

    for (const auto* image : { &tiers, &settings, &help, &roll, &instrument })
    {
        ASSERT_TRUE (image->isValid());
        EXPECT_EQ (image->getWidth(), 1120);
        EXPECT_EQ (image->getHeight(), 720);
        // The header band is painted, not left to whatever the window's peer shows.
        EXPECT_EQ (image->getPixelAt (700, 4), tier::palette::bg1);
    }

    // Each option reaches the window: every page looks different from the others.
    EXPECT_FALSE (sameImage (tiers, settings));
    EXPECT_FALSE (sameImage (tiers, help));
    EXPECT_FALSE (sameImage (tiers, roll));
    EXPECT_FALSE (sameImage (settings, help));
    // The instrument has no ROLL page: its tab area is bare background below the status text where the effect
    // shows the TIERS tab.
    EXPECT_EQ (instrument.getPixelAt (90, 81), tier::palette::bg0);
    EXPECT_NE (tiers.getPixelAt (90, 81), tier::palette::bg0);
}

// A host state or a preset file that can be applied shows in the picture, over a factory preset
// given with it, as tier-render plays it (the preset's empty tiers once stood over the state).
TEST_F (TierShotTest, AppliesAStateOrPresetFile)
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        tier::TierProcessor processor (true, false, false);
        processor.setParameterValue ("swing", 0.4f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (folder.getChildFile ("swung.state").replaceWithData (state.getData(), state.getSize()));
        ASSERT_TRUE (folder.getChildFile ("swung.tier").replaceWithData (state.getData(), state.getSize()));
    }
    const auto plain = shoot ({}, "plain.png");
    const auto restored = shoot ({ "--state", "swung.state" }, "state.png");
    const auto preset = shoot ({ "--state", "swung.tier" }, "preset.png");
    const auto overInit = shoot ({ "--state", "swung.state", "--preset", "INIT" }, "over-init.png");
    ASSERT_TRUE (plain.isValid() && restored.isValid() && preset.isValid() && overInit.isValid());
    // The status line keeps the preset's description, as restoring a state in a host leaves it.
    EXPECT_TRUE (sameImage (restored, overInit, { 280, 50, 300, 40 }));
    EXPECT_FALSE (sameImage (plain, restored)); // the swing bar
    EXPECT_FALSE (sameImage (restored, preset)); // the preset's name in the header
}

TEST_F (TierShotTest, RejectsBadArgumentsWithStatusTwo)
{
    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { {}, "--out FILE.png is required" },
        { { "--page", "mixer", "--out", "a.png" }, "--page must be" },
        { { "--select", "5", "--out", "a.png" }, "--select N" },
        { { "--seconds", "0", "--out", "a.png" }, "--seconds" },
        { { "--preset", "No Such Preset", "--out", "a.png" }, "no factory preset named" },
        { { "--state", "missing.bin", "--out", "a.png" }, "cannot read" },
        { { "--state", "junk.wav", "--out", "a.png" }, "tier-shot: Unknown state." },
        { { "--state", "junk.tier", "--out", "a.png" }, "tier-shot: Unknown state." },
        { { "--guide", "missing.wav", "--out", "a.png" }, "cannot read" },
        { { "--bogus" }, "unknown argument" },
        { { "--instrument", "--page", "roll", "--out", "a.png" }, "--page roll needs the effect build" },
        { { "--instrument", "--page", "fill", "--out", "a.png" }, "--page fill needs the effect build" },
    };
    // Files that are there but hold no state: neither a host state nor a preset file.
    ASSERT_TRUE (folder.getChildFile ("junk.wav").replaceWithText ("RIFF, but not a state"));
    ASSERT_TRUE (folder.getChildFile ("junk.tier").replaceWithText ("not a preset"));
    for (const auto& c : cases)
    {
        const auto r = runShot (folder, c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
    }
    EXPECT_FALSE (folder.getChildFile ("a.png").exists());

    const auto help = runShot (folder, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("usage: tier-shot [--instrument] [--preset NAME]")) << help.output;
}
