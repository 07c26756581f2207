#include "editor/BinaryData.h"
#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "editor/TierLook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tier;

namespace
{
/** Channel-wise comparison with a tolerance for antialiasing and rounding. */
::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const int d = std::max (
        { std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
          std::abs (actual.getBlue() - expected.getBlue()), std::abs (actual.getAlpha() - expected.getAlpha()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

/** Paints into an opaque image filled with bg0, as the window behind the widgets is. */
template <typename Fn> juce::Image paintOnWindow (int w, int h, Fn&& fn)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (palette::bg0);
    fn (g);
    return image;
}

class LookTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST (PaletteTest, PhrasesKeepTheirArithmetic)
{
    // with alpha keeps red, green and blue exactly and replaces the alpha byte.
    EXPECT_EQ (withAlpha (palette::accent, 0x40).getARGB(), 0x406f9bffu);
    EXPECT_EQ (withAlpha (withAlpha (palette::accent, 0x33), 0xcc).getARGB(), 0xcc6f9bffu);

    // brightened by a: 255 - (255 - c) / (1 + a), truncated, alpha kept. Expected values worked
    // out by hand from that rule.
    struct Case
    {
        juce::uint32 in;
        float amount;
        juce::uint32 out;
    };
    for (const auto& c : { Case { 0xff20242bu, 0.08f, 0xff30343au }, // bg2 highlighted: 48.5, 52.2, 58.7
                           Case { 0xff272b33u, 0.16f, 0xff44484fu }, // bg3 as a bar's fill: 68.8, 72.2, 79.1
                           Case { 0x336f9bffu, 0.12f, 0x337ea5ffu }, // 126.4, 165.7, 255; alpha 0x33 survives
                           Case { 0xff000000u, 0.0f, 0xff000000u } })
        EXPECT_EQ (brightenedBy (juce::Colour (c.in), c.amount).getARGB(), c.out) << std::hex << c.in;
}

TEST_F (LookTest, TypefacesComeFromTheEmbeddedFontsAndSurviveAHeightChange)
{
    // The web builds of the fonts name each weight as a family of its own.
    EXPECT_EQ (uiTypeface (0)->getName(), "Saira Condensed Medium");
    EXPECT_EQ (uiTypeface (1)->getName(), "Saira Condensed SemiBold");
    EXPECT_EQ (uiTypeface (2)->getName(), "Michroma");
    EXPECT_EQ (uiTypeface (2), uiTypeface (7)); // any other value is Michroma, the same shared object
    EXPECT_EQ (uiTypeface (0), uiTypeface (0));

    // The font keeps the embedded typeface at its height; had JUCE dropped it, the text would
    // fall back to a system font of the same name, which the machine does not have.
    const auto medium = uiFont (0, 15.5f), semiBold = uiFont (1, 15.5f), display = displayFont (13.0f);
    EXPECT_EQ (medium.getTypefacePtr(), uiTypeface (0));
    EXPECT_EQ (semiBold.getTypefacePtr(), uiTypeface (1));
    EXPECT_EQ (display.getTypefacePtr(), uiTypeface (2));
    EXPECT_FLOAT_EQ (medium.getHeight(), 15.5f);
    EXPECT_FLOAT_EQ (display.getHeight(), 13.0f);
    // Same height, another weight: the SemiBold letters are wider.
    EXPECT_FLOAT_EQ (medium.getHeight(), semiBold.getHeight());
    EXPECT_GT (semiBold.getStringWidthFloat ("RHYTHMS"), medium.getStringWidthFloat ("RHYTHMS"));
}

TEST_F (LookTest, TheBoxMarkIsDrawnAsAFilledBoxInEveryTypeface)
{
    for (int which : { 0, 1, 2 })
    {
        const auto font = juce::Font (uiTypeface (which)).withHeight (40.0f);
        const juce::String mark = juce::String::charToString (boxMark);
        const float advance = font.getStringWidthFloat (mark);
        EXPECT_GT (advance, 5.0f) << which; // a missing glyph would draw as the default space

        const auto image = paintOnWindow (60, 60,
                                          [&] (juce::Graphics& g)
                                          {
                                              g.setColour (palette::text);
                                              g.setFont (font);
                                              g.drawSingleLineText (mark, 10, 45);
                                          });
        // Solid from the baseline up to cap height at the middle of the advance, nothing beside it.
        const int midX = 10 + (int) (advance / 2.0f);
        EXPECT_TRUE (near (image.getPixelAt (midX, 42), palette::text, 8)) << which;
        EXPECT_TRUE (near (image.getPixelAt (midX, 30), palette::text, 8)) << which;
        EXPECT_TRUE (near (image.getPixelAt (midX, 50), palette::bg0)) << which; // below the baseline
        EXPECT_TRUE (near (image.getPixelAt (10 + (int) advance + 4, 40), palette::bg0)) << which;
    }
}

TEST (BinaryDataTest, LooksResourcesUpByTheirExactName)
{
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);

    const char* logo = BinaryData::getNamedResource ("ostrivellogo_png", size);
    ASSERT_NE (logo, nullptr);
    EXPECT_EQ (logo, BinaryData::ostrivellogo_png);
    EXPECT_EQ (size, BinaryData::ostrivellogo_pngSize);
    EXPECT_EQ (std::memcmp (logo, "\x89PNG\r\n\x1a\n", 8), 0);

    struct Named
    {
        const char* name;
        const char* file;
        const char* data;
        int size;
    };
    for (const auto& r :
         { Named { "ostrivellogo_png", "ostrivel-logo.png", BinaryData::ostrivellogo_png,
                   BinaryData::ostrivellogo_pngSize },
           Named { "MichromaRegular_woff", "Michroma-Regular.woff", BinaryData::MichromaRegular_woff,
                   BinaryData::MichromaRegular_woffSize },
           Named { "SairaCondensedMedium_woff", "SairaCondensed-Medium.woff", BinaryData::SairaCondensedMedium_woff,
                   BinaryData::SairaCondensedMedium_woffSize },
           Named { "SairaCondensedSemiBold_woff", "SairaCondensed-SemiBold.woff",
                   BinaryData::SairaCondensedSemiBold_woff, BinaryData::SairaCondensedSemiBold_woffSize } })
    {
        EXPECT_EQ (BinaryData::getNamedResource (r.name, size), r.data) << r.name;
        EXPECT_EQ (size, r.size) << r.name;
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.file);
    }
    EXPECT_STREQ (BinaryData::namedResourceList[0], "ostrivellogo_png");
    EXPECT_EQ (BinaryData::namedResourceListSize, 4);

    // "pT" and "os" add the same to a 31-based string hash (('p' - 'o') * 31 == 's' - 'T'), so this
    // name shares its hash with the logo's without being its name.
    EXPECT_EQ (BinaryData::getNamedResource ("pTtrivellogo_png", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("pTtrivellogo_png"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("Michroma-Regular.woff"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST_F (LookTest, TheLogoIsA242By63ImageThatIsNotEmpty)
{
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::ostrivellogo_png, BinaryData::ostrivellogo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 242);
    EXPECT_EQ (logo.getHeight(), 63);
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0); // transparent around the drawing
    EXPECT_EQ (logo.getPixelAt (31, 10).getAlpha(), 255); // the mark
}

TEST_F (LookTest, ColoursAndFontsOfJuceComponents)
{
    TierLook look;
    struct Entry
    {
        int id;
        juce::uint32 argb;
    };
    for (const auto& e : { Entry { juce::TextButton::buttonColourId, 0xff20242b },
                           Entry { juce::TextButton::buttonOnColourId, 0x406f9bff },
                           Entry { juce::TextButton::textColourOffId, 0xffece7dd },
                           Entry { juce::TextButton::textColourOnId, 0xffece7dd },
                           Entry { juce::PopupMenu::backgroundColourId, 0xff20242b },
                           Entry { juce::PopupMenu::textColourId, 0xffece7dd },
                           Entry { juce::PopupMenu::highlightedBackgroundColourId, 0x596f9bff },
                           Entry { juce::PopupMenu::highlightedTextColourId, 0xffece7dd },
                           Entry { juce::PopupMenu::headerTextColourId, 0xffa29d92 },
                           Entry { juce::TooltipWindow::backgroundColourId, 0xff20242b },
                           Entry { juce::TooltipWindow::textColourId, 0xffece7dd },
                           Entry { juce::TooltipWindow::outlineColourId, 0xff2f343d },
                           Entry { juce::AlertWindow::backgroundColourId, 0xff181b21 },
                           Entry { juce::AlertWindow::textColourId, 0xffece7dd },
                           Entry { juce::TextEditor::backgroundColourId, 0xff111318 },
                           Entry { juce::TextEditor::textColourId, 0xffece7dd },
                           Entry { juce::TextEditor::outlineColourId, 0xff2f343d } })
        EXPECT_EQ (look.findColour (e.id).getARGB(), e.argb) << std::hex << e.id;

    juce::TextButton button ("SAVE");
    juce::Label label;
    struct FontCase
    {
        juce::Font font;
        int typeface;
        float height;
    };
    for (const auto& f :
         { FontCase { look.getTextButtonFont (button, 26), 1, 14.0f },
           FontCase { look.getTextButtonFont (button, 60), 1, 14.0f },
           FontCase { look.getAlertWindowTitleFont(), 2, 13.0f },
           FontCase { look.getAlertWindowMessageFont(), 0, 15.0f }, FontCase { look.getPopupMenuFont(), 0, 15.5f },
           FontCase { look.getLabelFont (label), 0, 14.0f } })
    {
        EXPECT_EQ (f.font.getTypefacePtr(), uiTypeface (f.typeface));
        EXPECT_FLOAT_EQ (f.font.getHeight(), f.height);
    }

    // Its own default typeface (a separate object made from the same font) sets JUCE's texts in
    // the default font, tooltips included.
    const auto defaultFace = look.getTypefaceForFont (juce::Font (13.0f));
    ASSERT_NE (defaultFace, nullptr);
    EXPECT_NE (defaultFace, uiTypeface (0));
    EXPECT_EQ (defaultFace->getName(), "Saira Condensed Medium");
}

TEST_F (LookTest, TextButtonBodyFollowsToggleHoverAndPress)
{
    TierLook look;
    juce::TextButton button ("UNDO");
    button.setBounds (0, 0, 50, 26);
    const auto bodyAt = [&] (bool on, juce::Colour handed, bool highlighted, bool down)
    {
        button.setToggleState (on, juce::dontSendNotification);
        const auto image = paintOnWindow (
            50, 26, [&] (juce::Graphics& g) { look.drawButtonBackground (g, button, handed, highlighted, down); });
        return std::make_pair (image.getPixelAt (25, 13), image.getPixelAt (0, 13));
    };

    const auto off = bodyAt (false, palette::bg2, false, false);
    EXPECT_TRUE (near (off.first, palette::bg2));
    EXPECT_TRUE (near (off.second, palette::line, 12)); // the outline's column

    // A toggled-on button ignores the colour it is handed.
    const auto on = bodyAt (true, juce::Colours::red, false, false);
    EXPECT_TRUE (near (on.first, palette::bg0.overlaidWith (withAlpha (palette::accent, 0x33))));
    EXPECT_TRUE (near (on.second, palette::bg0.overlaidWith (withAlpha (palette::accent, 0xcc)), 12));

    const auto pressed = bodyAt (false, palette::bg2, true, true);
    EXPECT_TRUE (near (pressed.first, brightenedBy (brightenedBy (palette::bg2, 0.08f), 0.12f)));
}

TEST (KnobGeometryTest, SizeVariantArcAndTextArea)
{
    const float start = juce::MathConstants<float>::pi * 1.25f, end = juce::MathConstants<float>::pi * 2.75f;
    const float top = juce::MathConstants<float>::twoPi;

    // r = 30 exactly keeps the small variant; 30.5 is large.
    auto small = TierLook::knobGeometry (0, 0, 66, 66, 0.5f, start, end, false);
    EXPECT_FLOAT_EQ (small.trackWidth, 2.5f);
    EXPECT_FLOAT_EQ (small.valueFontHeight, 12.5f);
    EXPECT_FLOAT_EQ (small.radius, 27.5f);
    auto large = TierLook::knobGeometry (0, 0, 67, 67, 0.5f, start, end, false);
    EXPECT_FLOAT_EQ (large.trackWidth, 3.5f);
    EXPECT_FLOAT_EQ (large.valueFontHeight, 15.0f);
    EXPECT_FLOAT_EQ (large.centreX, 33.5f);

    // A range across zero: at the middle value no arc, at the minimum the left half of the sweep.
    auto atZero = TierLook::knobGeometry (0, 0, 60, 60, 0.5f, start, end, true);
    EXPECT_FLOAT_EQ (atZero.fromAngle, top);
    EXPECT_FLOAT_EQ (atZero.toAngle, top);
    auto atMinimum = TierLook::knobGeometry (0, 0, 60, 60, 0.0f, start, end, true);
    EXPECT_FLOAT_EQ (atMinimum.fromAngle, start);
    EXPECT_FLOAT_EQ (atMinimum.toAngle, top);
    // -60..+12: the value 0 sits at 5/6 of the sweep, but the arc still starts at the top.
    auto lopsided = TierLook::knobGeometry (0, 0, 60, 60, 60.0f / 72.0f, start, end, true);
    EXPECT_FLOAT_EQ (lopsided.fromAngle, top);
    EXPECT_NEAR (lopsided.toAngle, start + (60.0f / 72.0f) * (end - start), 1e-5f);

    // An offset slider: inner area from (x + 3, y + 3); text box 18 high around the centre.
    auto offset = TierLook::knobGeometry (10, 20, 60, 60, 0.0f, start, end, false);
    EXPECT_FLOAT_EQ (offset.centreX, 40.0f);
    EXPECT_FLOAT_EQ (offset.centreY, 50.0f);
    EXPECT_FLOAT_EQ (offset.bodyRadius, 27.0f - 6.0f);
    EXPECT_EQ (offset.valueTextArea, juce::Rectangle<int> (22, 41, 36, 18));
}

TEST (BarGeometryTest, FillFromZeroAndMarkerInside)
{
    // -1..+1 at 0: the fill has no width, the marker sits one pixel left of the value.
    auto centred = TierLook::barGeometry (0, 0, 122, 26, 61.0f, 61.0f);
    EXPECT_FLOAT_EQ (centred.fill.getWidth(), 0.0f);
    EXPECT_EQ (centred.marker, juce::Rectangle<float> (60.0f, 3.0f, 2.0f, 20.0f));

    // 0..1 at the minimum: the marker at x, not at x - 1.
    auto atMinimum = TierLook::barGeometry (5, 0, 122, 26, 5.0f, 5.0f);
    EXPECT_FLOAT_EQ (atMinimum.marker.getX(), 5.0f);
    // At the maximum it stays inside the bar.
    auto atMaximum = TierLook::barGeometry (5, 0, 122, 26, 127.0f, 5.0f);
    EXPECT_FLOAT_EQ (atMaximum.marker.getX(), 125.0f);
    EXPECT_EQ (atMaximum.fill, juce::Rectangle<float> (5.0f, 0.0f, 122.0f, 26.0f));

    // Below zero the fill runs from the value to zero.
    auto negative = TierLook::barGeometry (0, 2, 100, 26, 30.0f, 80.0f);
    EXPECT_EQ (negative.fill, juce::Rectangle<float> (30.0f, 2.0f, 50.0f, 26.0f));
}

TEST_F (LookTest, DisabledKnobAndBarAreDrawnFaint)
{
    TierLook look;
    for (bool enabled : { true, false })
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setRange (0.0, 1.0);
        knob.setValue (1.0);
        knob.setEnabled (enabled);
        const float start = juce::MathConstants<float>::pi * 1.25f, end = juce::MathConstants<float>::pi * 2.75f;
        const auto image = paintOnWindow (
            66, 66, [&] (juce::Graphics& g) { look.drawRotarySlider (g, 0, 0, 66, 66, 1.0f, start, end, knob); });
        // The value arc at three o'clock (radius 27.5 about the centre 33, 33).
        EXPECT_TRUE (near (image.getPixelAt (60, 33), enabled ? palette::accent : palette::faint, 20)) << enabled;
        // Body colour inside, between the pointer's line and the text.
        EXPECT_TRUE (near (image.getPixelAt (33, 14), palette::bg2, 3)) << enabled;

        juce::Slider bar (juce::Slider::LinearBar, juce::Slider::NoTextBox);
        bar.setRange (0.0, 1.0);
        bar.setEnabled (enabled);
        const auto barImage = paintOnWindow (
            122, 26,
            [&] (juce::Graphics& g)
            { look.drawLinearSlider (g, 0, 0, 122, 26, 61.0f, 0.0f, 122.0f, juce::Slider::LinearBar, bar); });
        EXPECT_TRUE (near (barImage.getPixelAt (30, 13), enabled ? brightenedBy (palette::bg3, 0.16f) : palette::bg3));
        EXPECT_TRUE (near (barImage.getPixelAt (90, 13), palette::bg2));
        EXPECT_TRUE (near (barImage.getPixelAt (60, 13), enabled ? palette::accent : palette::faint, 6));
    }
}

TEST_F (LookTest, BarAcrossZeroFillsFromTheRealZero)
{
    TierLook look;
    juce::Slider bar (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    bar.setRange (-24.0, 6.0); // 0 lies at 4/5 of the bar
    const auto image = paintOnWindow (
        100, 26,
        [&] (juce::Graphics& g)
        { look.drawLinearSlider (g, 0, 0, 100, 26, 50.0f, 0.0f, 100.0f, juce::Slider::LinearBar, bar); });
    const auto fill = brightenedBy (palette::bg3, 0.16f);
    EXPECT_TRUE (near (image.getPixelAt (40, 13), palette::bg2)); // left of the value
    EXPECT_TRUE (near (image.getPixelAt (65, 13), fill)); // between the value and zero
    EXPECT_TRUE (near (image.getPixelAt (90, 13), palette::bg2)); // right of zero
}

TEST_F (LookTest, TooltipsUseTheLooksOwnTypeface)
{
    TierLook look;
    const juce::String tip = "Level of all tiers.";
    const auto bounds = look.getTooltipBounds (tip, { 100, 100 }, { 0, 0, 1120, 720 });
    const auto own = juce::Font (look.getTypefaceForFont (juce::Font (13.0f))).withHeight (13.0f);
    EXPECT_NEAR (bounds.getWidth(), own.getStringWidthFloat (tip) + 14.0f, 1.0f);
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (124, 106));
}
