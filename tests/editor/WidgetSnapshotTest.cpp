/*
 * Lays out the editor's widgets at fixed places in one window, renders that window to an image
 * once, and tests the pixels. The sheet sets a few parameters, builds and attaches the widgets,
 * and owns them; the test then takes the picture and walks the parts by their bounds. No message
 * loop runs between building and rendering, so whatever should show has to be in place by the time
 * the constructor returns. The picture is also written out as a PNG and read back.
 */
#include "WidgetHarness.h"

#include "editor/BinaryData.h"
#include "editor/Fonts.h"
#include "editor/widgets/ChoiceChip.h"
#include "editor/widgets/Knob.h"
#include "editor/widgets/ParamChip.h"
#include "editor/widgets/ValueBar.h"

#include <gtest/gtest.h>

using namespace tier;
using namespace tier::test;

namespace
{
/** Something the look draws outside a widget: the header band with the logo, a tooltip, rhythm
    menu items with their previews. */
class Drawing : public juce::Component
{
public:
    explicit Drawing (std::function<void (juce::Graphics&, Drawing&)> fn)
        : draw (std::move (fn))
    {
    }
    void paint (juce::Graphics& g) override { draw (g, *this); }
    // Runs on each paint and gets the Drawing itself, for its size and its look. It must not be
    // empty: calling an empty std::function throws.
    std::function<void (juce::Graphics&, Drawing&)> draw;
};

/** Every widget in the states the window shows them in, on the window's background. */
class WidgetSheet
{
public:
    explicit WidgetSheet (ParameterHost& host)
    {
        auto& state = host.state;
        // Values are in the parameters' own units, as host.set does the conversion to 0..1. They
        // are set before any widget attaches, since a later change that needed the message loop
        // would not reach the picture.
        host.set ("t1pitch", 7.0f);
        host.set ("t1pan", -0.4f);
        host.set ("swing", 0.25f);
        host.set ("keyRoot", 2.0f);

        // The lambda reads `logo` when it paints, not here, so loading the image further down is
        // early enough. It holds `this`, which stays good because the window member makes the
        // sheet impossible to copy or move.
        header = std::make_unique<Drawing> (
            [this] (juce::Graphics& g, Drawing& d)
            {
                g.setColour (palette::bg1);
                g.fillRect (d.getLocalBounds());
                // Fits the logo into a 96 by 24 box with its proportions kept, against the left
                // edge and centred vertically.
                g.drawImageWithin (logo, 16, 13, 96, 24,
                                   juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
                g.setColour (palette::text);
                g.setFont (displayFont (16.0f));
                g.drawText ("TIER", 122, 11, 90, 18, juce::Justification::centredLeft);
                g.setColour (palette::accentLight);
                g.setFont (uiFont (1, 12.0f));
                g.drawText ("AUDIO EFFECT", 123, 29, 120, 12, juce::Justification::centredLeft);
            });
        add (*header, 0, 0, width, 50);
        logo = juce::ImageCache::getFromMemory (BinaryData::ostrivellogo_png, BinaryData::ostrivellogo_pngSize);

        // Adding before the move is fine: the window gets the component's address, and moving the
        // unique_ptr into the vector leaves the component where it is.
        const auto knob = [&] (const char* label, const char* id, int x, int y, int w, int h, bool enabled = true)
        {
            auto k = std::make_unique<Knob> (label, "");
            k->attach (state, id);
            k->setEnabled (enabled);
            add (*k, x, y, w, h);
            knobs.push_back (std::move (k));
        };
        knob ("SENSITIVITY", "sense", 16, 60, 110, 124);
        knob ("HUMANIZE", "humanize", 130, 60, 110, 124);
        knob ("WIDTH", "width", 244, 60, 110, 124, false);
        // Small knobs are 60 wide at steps of 66, so the sixth runs from 700 to 760, inside the
        // 770 of the sheet. They end at row 135, which leaves room for ROLL from 140 to 184, level
        // with the bottom of the large knobs.
        knob ("LEVEL", "t1level", 370, 60, 60, 75);
        knob ("PITCH", "t1pitch", 436, 60, 60, 75);
        knob ("PAN", "t1pan", 502, 60, 60, 75);
        knob ("RELEASE", "t1release", 568, 60, 60, 75);
        knob ("FINE", "t1fine", 634, 60, 60, 75, false);
        knob ("FORMANT TRACKING", "t1formant", 700, 60, 60, 75);
        knob ("ROLL", "roll", 370, 140, 60, 44);

        const auto bar = [&] (const char* label, const char* id, int x, int y, int w, bool enabled = true)
        {
            auto b = std::make_unique<ValueBar> (label, "");
            b->attach (state, id);
            b->setEnabled (enabled);
            add (*b, x, y, w, 26);
            bars.push_back (std::move (b));
        };
        bar ("TRACK", "dry", 16, 196, 122);
        bar ("TIERS", "mix", 144, 196, 122);
        bar ("OUT", "output", 272, 196, 122);
        bar ("SWING", "swing", 400, 196, 122);
        bar ("GUIDE CLIP", "guideLevel", 528, 196, 220, false);
        bar ("TONE", "t1tone", 16, 228, 122);
        // A caption likely to be too long for the same 122 pixels the short ones get.
        bar ("A VERY LONG CAPTION", "t1release", 144, 228, 122);

        // Returns a plain pointer because `c` is null after the move. The pointer survives later
        // additions: a growing vector moves the unique_ptrs, not the chips.
        const auto chip = [&] (std::unique_ptr<Chip> c, int x, int y, int w, int h)
        {
            add (*c, x, y, w, h);
            chips.push_back (std::move (c));
            return chips.back().get();
        };
        chip (std::make_unique<Chip> ("1/16", false), 16, 266, 46, 22);
        chip (std::make_unique<Chip> ("4 BARS", false), 66, 266, 56, 22);
        chip (std::make_unique<Chip> ("RHYTHMS", false), 126, 266, 80, 22);
        // dontSendNotification gives the chip its switched-on state without telling any listener.
        chip (std::make_unique<Chip> ("TIGHT", false), 212, 266, 110, 26)
            ->setToggleState (true, juce::dontSendNotification);
        auto* learn = chip (std::make_unique<Chip> ("LEARN", false), 328, 266, 66, 22);
        learn->filled = true;
        learn->setToggleState (true, juce::dontSendNotification);
        chip (std::make_unique<Chip> ("WAIT..", false), 400, 266, 66, 22)->filled = true;
        chip (std::make_unique<Chip> ("CLEAR", false), 472, 266, 58, 22)->setEnabled (false);
        chip (std::make_unique<Chip> ("X", false), 536, 266, 10, 22);

        // Attached while `hear` still owns the chip; after the move below it is null.
        auto hear = std::make_unique<ParamChip> ("HEAR", "");
        hear->attach (state, "guideHear");
        chip (std::move (hear), 16, 298, 68, 19);
        auto tier2 = std::make_unique<ParamChip> ("TIER 2", "");
        tier2->attach (state, "t2on");
        chip (std::move (tier2), 90, 298, 68, 19);
        // Never attached to a parameter, so this one has to paint without one.
        auto off = std::make_unique<ParamChip> ("WHOLE LOOP", "");
        off->setEnabled (false);
        chip (std::move (off), 164, 298, 130, 19);

        auto key = std::make_unique<ChoiceChip> (state, "KEY", "");
        key->paramId = "keyRoot";
        key->refresh();
        chip (std::move (key), 300, 296, 220, 26);
        // Gets no parameter id; its text is written directly instead.
        auto follow = std::make_unique<ChoiceChip> (state, "FOLLOW", "");
        follow->text = "FOLLOW  AUTO: MIDI NOTES";
        chip (std::move (follow), 526, 296, 170, 20);

        const auto button = [&] (const char* text, int x, int w, bool on)
        {
            auto b = std::make_unique<juce::TextButton> (text);
            b->setToggleState (on, juce::dontSendNotification);
            add (*b, x, 334, w, 26);
            buttons.push_back (std::move (b));
        };
        button ("TIERS", 16, 86, true);
        button ("ROLL", 106, 86, false);
        button ("SAVE", 200, 54, false);
        button ("A>B", 260, 44, false);
        button ("SETTINGS", 310, 78, true);
        button ("?", 394, 28, false);

        // The text is repeated below for measuring, and the two must stay the same or the tip is
        // drawn into a box sized for other words.
        tooltip = std::make_unique<Drawing> (
            [] (juce::Graphics& g, Drawing& d)
            {
                d.getLookAndFeel().drawTooltip (g,
                                                "Level of the track itself. Lower it and the tiers replace the track.",
                                                d.getWidth(), d.getHeight());
            });
        // Only the width and height are used. The area of 2000 by 2000 keeps the sheet's own size
        // from limiting the tip. Placed at row 334, it has 38 rows before the menu at 372, which
        // was added later and would cover the rest.
        const auto tipBounds = window.look.getTooltipBounds (
            "Level of the track itself. Lower it and the tiers replace the track.", { 0, 0 }, { 0, 0, 2000, 2000 });
        add (*tooltip, 430, 334, tipBounds.getWidth(), tipBounds.getHeight());

        menu = std::make_unique<Drawing> (
            [] (juce::Graphics& g, Drawing& d)
            {
                auto& lf = d.getLookAndFeel();
                g.fillAll (d.findColour (juce::PopupMenu::backgroundColourId));
                const auto preview = juce::String::fromUTF8 (
                    "Four on the floor    \xe2\x96\xae\xc2\xb7\xc2\xb7\xc2\xb7"
                    "\xe2\x96\xae\xe2\x80\x94\xc2\xb7\xc2\xb7"
                    "\xe2\x96\xae\xc2\xb7\xc2\xb7\xc2\xb7\xe2\x96\xae\xc2\xb7\xc2\xb7\xc2\xb7");
                // The flags after the area are separator, active, highlighted, ticked and submenu:
                // this row is ticked, the next one highlighted. Two rows of 24 fill the 48 given
                // to the menu.
                lf.drawPopupMenuItem (g, { 0, 0, d.getWidth(), 24 }, false, true, false, true, false, preview, {},
                                      nullptr, nullptr);
                lf.drawPopupMenuItem (g, { 0, 24, d.getWidth(), 24 }, false, true, true, false, false,
                                      juce::String::fromUTF8 ("Tresillo    \xe2\x96\xae\xc2\xb7\xc2\xb7\xe2\x96\xae"
                                                              "\xc2\xb7\xc2\xb7\xe2\x96\xae\xc2\xb7"),
                                      {}, nullptr, nullptr);
            });
        add (*menu, 430, 372, 300, 48);
    }

    // Paints synchronously at scale 1, so a pixel's position in the image equals its position in
    // the window. The pixel checks in the test rely on that.
    juce::Image snapshot() { return window.createComponentSnapshot (window.getLocalBounds()); }

    /** Every widget and drawing on the sheet, by name, with its bounds. */
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> parts() const
    {
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> result;
        // Unnamed components, such as the drawings, go by their dynamic type's name, so that a
        // failure message still points at something.
        for (auto* c : window.getChildren())
            result.emplace_back (c->getName().isNotEmpty() ? c->getName() : juce::String (typeid (*c).name()),
                                 c->getBounds());
        return result;
    }

    static constexpr int width = 770, height = 430;
    // Declared before the widgets so that it is destroyed after them: they leave a window, and a
    // look, that still exist.
    TestWindow window { width, height };

private:
    // The window does not take ownership; the caller keeps the component in a member.
    void add (juce::Component& c, int x, int y, int w, int h)
    {
        window.addAndMakeVisible (c);
        c.setBounds (x, y, w, h);
    }

    juce::Image logo;
    std::unique_ptr<Drawing> header, tooltip, menu;
    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<ValueBar>> bars;
    std::vector<std::unique_ptr<Chip>> chips;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
};
} // namespace

TEST (WidgetSnapshotTest, EveryWidgetPaintsItselfOnTheWindow)
{
    // Comes first, so that JUCE is running before the host and the windows exist and shuts down
    // after they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    ParameterHost host;
    {
        WidgetSheet sheet (host);
        const auto image = sheet.snapshot();
        ASSERT_EQ (image.getWidth(), WidgetSheet::width);

        // Each part draws something of its own over the window's background.
        for (const auto& [name, bounds] : sheet.parts())
        {
            int painted = 0;
            for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
                for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                    painted += image.getPixelAt (x, y) != palette::bg0 ? 1 : 0;
            // More than a tenth of the area must differ from the background. For the TRACK bar
            // that is 122 * 26 / 10 = 317, so at least 318 pixels.
            EXPECT_GT (painted, bounds.getWidth() * bounds.getHeight() / 10) << name << " " << bounds.toString();
        }

        // A bar's frame is the look's rounded line, not JUCE's square frame in a lighter grey:
        // the middle of the TRACK bar's left edge (JUCE hands the look the bar one pixel in).
        EXPECT_EQ (image.getPixelAt (16, 209), palette::bg0);
        const auto frame = image.getPixelAt (17, 209);
        // The three channel differences are summed: 4 off in each gives 12 and passes, 5 in each
        // gives 15 and fails.
        EXPECT_LE (std::abs (frame.getRed() - palette::line.getRed())
                       + std::abs (frame.getGreen() - palette::line.getGreen())
                       + std::abs (frame.getBlue() - palette::line.getBlue()),
                   12)
            << frame.toDisplayString (false);

        // Written for looking at: build/editor-shots/widgets.png.
        const auto file = juce::File (TIER_BUILD_DIR).getChildFile ("editor-shots/widgets.png");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // FileOutputStream appends to an existing file, so an old picture would stay in front of
        // the new one.
        file.deleteFile();
        {
            // The block closes the stream, so the file is complete before it is read back.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        // Compares sizes only. A file that fails to load gives a null image with empty bounds,
        // which fails here too.
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (file).getBounds(), image.getBounds());
    }
}
