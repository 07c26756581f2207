// A value bar's marker never runs through the caption or the value written on the bar.
#include "WidgetHarness.h"

#include "editor/widgets/ValueBar.h"

#include <gtest/gtest.h>

using namespace tier;
using namespace tier::test;

namespace
{
bool isMarker (juce::Colour c)
{
    return std::abs (c.getRed() - palette::accent.getRed()) <= 24
        && std::abs (c.getGreen() - palette::accent.getGreen()) <= 24
        && std::abs (c.getBlue() - palette::accent.getBlue()) <= 24;
}

/** The columns of the bar holding marker pixels in rows [top, bottom). */
juce::Array<int> markerColumns (const juce::Image& image, int width, int top, int bottom)
{
    juce::Array<int> columns;
    for (int x = 0; x < width; ++x)
        for (int y = top; y < bottom; ++y)
            if (isMarker (image.getPixelAt (x, y)))
            {
                columns.add (x);
                break;
            }
    return columns;
}
} // namespace

TEST (ValueBarTextTest, TheMarkerBreaksOffUnderTheCaptionAndTheValue)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ParameterHost host;

    struct Case
    {
        const char* caption;
        const char* id;
        float value;
        int crossed; // 0 the caption, 1 the value text, -1 neither
    };
    // OUT at 0 dB puts the marker under "0.0 dB"; TRACK turned well down puts it under "TRACK".
    for (const Case& c :
         { Case { "OUT", "output", 0.0f, 1 }, Case { "TRACK", "dry", 0.08f, 0 }, Case { "TIERS", "mix", 0.5f, -1 } })
    {
        SCOPED_TRACE (c.caption);
        host.set (c.id, c.value);
        TestWindow window (122, 26);
        ValueBar bar (c.caption, "");
        bar.attach (host.state, c.id);
        window.addAndMakeVisible (bar);
        bar.setBounds (0, 0, 122, 26);
        const auto image = window.createComponentSnapshot (window.getLocalBounds());

        // The marker spans rows 3 to 22; above any letters it is whole.
        const auto outside = markerColumns (image, 122, 3, 6);
        ASSERT_FALSE (outside.isEmpty()) << "the marker shows above the text";

        if (c.crossed < 0)
        {
            EXPECT_FALSE (markerColumns (image, 122, 12, 14).isEmpty()) << "nothing to break off for";
            continue;
        }
        const auto box = bar.textBoxes()[(size_t) c.crossed];
        ASSERT_TRUE (box.getHorizontalRange().contains (outside.getFirst()))
            << "the value puts the marker under the text";
        ASSERT_GT (box.getY(), 5);
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                ASSERT_FALSE (isMarker (image.getPixelAt (x, y))) << x << ", " << y;
        EXPECT_FALSE (markerColumns (image, 122, box.getBottom(), 23).isEmpty()) << "and below it";
    }
}
