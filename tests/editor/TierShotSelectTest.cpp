#include "editor/Palette.h"
#include "support/ToolProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

TEST (TierShotSelect, ShowsTheChosenTiersDetailPanel)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("tier-shot-select");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // A preset that puts the pad loop on tier 1 and leaves tier 2 empty.
    const auto shoot = [&folder] (const char* tier)
    {
        const juce::String name = juce::String ("select") + tier + ".png";
        const auto r = tier::test::runToolIn (
            TIER_TOOLS_DIR "/tier-shot", folder,
            { "--preset", "Follow - Pad Gated By The Groove", "--select", tier, "--seconds", "2", "--out", name });
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return juce::ImageFileFormat::loadFrom (folder.getChildFile (name));
    };
    const auto first = shoot ("1"), second = shoot ("2");
    folder.deleteRecursively();
    ASSERT_TRUE (first.isValid() && second.isValid());

    // The panel sits at (16, 498); its waveform box at (12, 26) inside it, 104 high, middle at 78.
    const int boxLeft = 16 + 12, middle = 498 + 78;
    const auto waveColumns = [&] (const juce::Image& image)
    {
        int n = 0;
        for (int x = boxLeft + 20; x < boxLeft + 620; ++x)
            n += image.getPixelAt (x, middle).getRed() > 0x90;
        return n;
    };
    // Tier 1's pad fills the box with its waveform; tier 2 shows the drop hint, whose text lies
    // above and below the middle row, so the row stays the box's own colour.
    EXPECT_GT (waveColumns (first), 400);
    EXPECT_EQ (waveColumns (second), 0);
    EXPECT_EQ (second.getPixelAt (boxLeft + 300, middle), tier::palette::bg2);
}
