/*
 * Paints the plug-in's buttons, rotary knobs, horizontal bars and tooltips, and gives stock JUCE
 * widgets its palette and fonts. The constructor loads the colour table and the default typeface;
 * after that JUCE calls the draw and font overrides as components paint. Both slider painters
 * first have a geometry function turn the slider's position into coordinates, then draw from back
 * to front. Tooltips are measured in one call and painted in another, so both calls build the text
 * through the same layout helper.
 */
#include "editor/TierLook.h"

#include "editor/BinaryData.h"
#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "editor/widgets/ValueBar.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
constexpr float cornerRadius = 4.0f;
constexpr float tooltipFontHeight = 13.0f;
// Widest line a tooltip may have before it wraps.
constexpr float tooltipMaxWidth = 400.0f;

/** The local bounds with the half-pixel inset that puts a 1-pixel outline on whole pixels. */
juce::Rectangle<float> insetBounds (const juce::Component& c)
{
    // The size is clamped at zero, so a component that has no size yet gives an empty rectangle
    // rather than a negative one.
    return { 0.5f, 0.5f, std::max (0.0f, (float) c.getWidth() - 1.0f), std::max (0.0f, (float) c.getHeight() - 1.0f) };
}

// Both comparisons are strict: a range of -24 to 0 or 0 to 1 does not count and fills from its
// start, while -12 to 12 does.
bool spansZero (const juce::Slider& slider)
{
    return slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
}
} // namespace

TierLook::TierLook()
{
    // These are defaults of the look: a colour set on a component itself still takes precedence.
    setColour (juce::TextButton::buttonColourId, palette::bg2);
    setColour (juce::TextButton::buttonOnColourId, withAlpha (palette::accent, 0x40));
    setColour (juce::TextButton::textColourOffId, palette::text);
    setColour (juce::TextButton::textColourOnId, palette::text);
    setColour (juce::PopupMenu::backgroundColourId, palette::bg2);
    setColour (juce::PopupMenu::textColourId, palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, withAlpha (palette::accent, 0x59));
    setColour (juce::PopupMenu::highlightedTextColourId, palette::text);
    setColour (juce::PopupMenu::headerTextColourId, palette::dim);
    setColour (juce::TooltipWindow::backgroundColourId, palette::bg2);
    setColour (juce::TooltipWindow::textColourId, palette::text);
    setColour (juce::TooltipWindow::outlineColourId, palette::line);
    setColour (juce::AlertWindow::backgroundColourId, palette::bg1);
    setColour (juce::AlertWindow::textColourId, palette::text);
    setColour (juce::TextEditor::backgroundColourId, palette::bg0);
    setColour (juce::TextEditor::textColourId, palette::text);
    setColour (juce::TextEditor::outlineColourId, palette::line);

    // Fonts that ask for the default sans-serif face now resolve to this embedded one;
    // tooltipFont() depends on that.
    setDefaultSansSerifTypeface (makeEmbeddedTypeface (BinaryData::SairaCondensedMedium_woff,
                                                       (std::size_t) BinaryData::SairaCondensedMedium_woffSize));
}

void TierLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                     bool highlighted, bool down)
{
    const bool on = button.getToggleState();
    // A toggled-on button ignores the background colour passed in and uses a translucent accent
    // instead.
    auto body = on ? withAlpha (palette::accent, 0x33) : backgroundColour;
    if (highlighted)
        body = brightenedBy (body, 0.08f);
    // The two brightenings add up: a button pressed under the pointer gets the 0.08 step and then
    // the 0.12 step.
    if (down)
        body = brightenedBy (body, 0.12f);

    const auto area = insetBounds (button);
    g.setColour (body);
    g.fillRoundedRectangle (area, cornerRadius);
    g.setColour (on ? withAlpha (palette::accent, 0xcc) : palette::line);
    g.drawRoundedRectangle (area, cornerRadius, 1.0f);
}

juce::Font TierLook::getTextButtonFont (juce::TextButton&, int)
{
    return uiFont (1, 14.0f);
}
juce::Font TierLook::getAlertWindowTitleFont()
{
    return displayFont (13.0f);
}
juce::Font TierLook::getAlertWindowMessageFont()
{
    return uiFont (0, 15.0f);
}
juce::Font TierLook::getPopupMenuFont()
{
    return uiFont (0, 15.5f);
}
juce::Font TierLook::getLabelFont (juce::Label&)
{
    return uiFont (0, 14.0f);
}

// Works without a component or graphics context, so the numbers depend on the arguments alone. A
// 60 x 60 knob at 0, 0 has its centre at 30, 30 and r = 27, which gives a track width of 2.5, an
// arc radius of 24.5, a body radius of 21 and a text box 36 pixels wide starting at x = 12.
TierLook::KnobGeometry TierLook::knobGeometry (int x, int y, int width, int height, float pos, float startAngle,
                                               float endAngle, bool bipolar)
{
    KnobGeometry k;
    const float innerW = (float) std::max (0, width - 6);
    const float innerH = (float) std::max (0, height - 6);
    const float r = std::min (innerW, innerH) * 0.5f;
    k.centreX = (float) (x + 3) + innerW * 0.5f;
    k.centreY = (float) (y + 3) + innerH * 0.5f;

    // The heavier track and larger text start once the shorter side exceeds 66 pixels, since 3
    // pixels of margin come off each edge.
    const bool large = r > 30.0f;
    k.trackWidth = large ? 3.5f : 2.5f;
    k.valueFontHeight = large ? 15.0f : 12.5f;
    // The stroke is centred on this radius, so its outer edge stays half a track width inside r.
    k.radius = r - k.trackWidth;
    k.bodyRadius = r - 2.4f * k.trackWidth;

    const float to = startAngle + pos * (endAngle - startAngle);
    // A bipolar arc grows from the middle of the sweep. With angles from -2 to 2 and pos 0.25, to
    // is -1 and from is 0; the ordering below turns that into an arc from -1 to 0.
    const float from = bipolar ? (startAngle + endAngle) * 0.5f : startAngle;
    k.fromAngle = std::min (from, to);
    k.toAngle = std::max (from, to);

    const float kr = k.bodyRadius;
    k.valueTextArea = { juce::roundToInt (k.centreX - kr + 3.0f), juce::roundToInt (k.centreY - 9.0f),
                        juce::roundToInt (2.0f * kr - 6.0f), 18 };
    return k;
}

void TierLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                 float endAngle, juce::Slider& slider)
{
    const bool enabled = slider.isEnabled();
    const auto k = knobGeometry (x, y, width, height, pos, startAngle, endAngle, spansZero (slider));
    const juce::PathStrokeType stroke (k.trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    juce::Path track;
    track.addCentredArc (k.centreX, k.centreY, k.radius, k.radius, 0.0f, startAngle, endAngle, true);
    g.setColour (palette::line);
    g.strokePath (track, stroke);

    // At its origin the value has no arc to draw, and only the grey track shows.
    if (k.toAngle > k.fromAngle)
    {
        juce::Path value;
        value.addCentredArc (k.centreX, k.centreY, k.radius, k.radius, 0.0f, k.fromAngle, k.toAngle, true);
        g.setColour (enabled ? palette::accent : palette::faint);
        g.strokePath (value, stroke);
    }

    g.setColour (palette::bg2);
    g.fillEllipse (k.centreX - k.bodyRadius, k.centreY - k.bodyRadius, 2.0f * k.bodyRadius, 2.0f * k.bodyRadius);

    // The pointer needs its own angle: for a bipolar value below the middle, toAngle is the middle
    // and not the value.
    const float a = startAngle + pos * (endAngle - startAngle);
    const float s = std::sin (a), c = std::cos (a);
    const float kr = k.bodyRadius;
    g.setColour (enabled ? palette::text : palette::faint);
    // JUCE measures rotary angles clockwise from twelve o'clock, hence sine for x and minus cosine
    // for y. The line runs from 7 to 1 pixels inside the body's edge.
    g.drawLine (k.centreX + (kr - 7.0f) * s, k.centreY - (kr - 7.0f) * c, k.centreX + (kr - 1.0f) * s,
                k.centreY - (kr - 1.0f) * c, 1.6f);

    const auto textColour = enabled ? palette::text : palette::dim;
    g.setColour (slider.isMouseOverOrDragging() ? textColour : textColour.withAlpha ((juce::uint8) 0xd9));
    g.setFont (uiFont (1, k.valueFontHeight));
    g.drawFittedText (slider.getTextFromValue (slider.getValue()), k.valueTextArea, juce::Justification::centred, 1);
}

// pos and zero are pixel x coordinates, not proportions. With zero at 50 and pos at 30 the fill
// covers 30 to 50.
TierLook::BarGeometry TierLook::barGeometry (int x, int y, int width, int height, float pos, float zero)
{
    BarGeometry b;
    b.fill = { std::min (pos, zero), (float) y, std::abs (pos - zero), (float) height };
    // Centres the 2-pixel marker on pos but keeps it inside the bar: for x = 0 and width 100, pos
    // 0 puts it at 0 and pos 100 at 98.
    const float markerX = pos - 1.0f < (float) x ? (float) x : std::min ((float) (x + width - 2), pos - 1.0f);
    b.marker = { markerX, (float) (y + 3), 2.0f, (float) (height - 6) };
    return b;
}

// The slider style is ignored, so each linear style is drawn as a horizontal bar.
void TierLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float, float,
                                 juce::Slider::SliderStyle, juce::Slider& slider)
{
    const bool enabled = slider.isEnabled();
    const auto bed = juce::Rectangle<int> (x, y, width, height).toFloat();
    g.setColour (palette::bg2);
    g.fillRoundedRectangle (bed, cornerRadius);

    // A range across zero fills from where 0 really lies, which need not be the middle.
    const float zero
        = spansZero (slider) ? (float) x + (float) width * (float) slider.valueToProportionOfLength (0.0) : (float) x;
    const auto b = barGeometry (x, y, width, height, pos, zero);
    g.setColour (enabled ? brightenedBy (palette::bg3, 0.16f) : palette::bg3);
    g.fillRoundedRectangle (b.fill, cornerRadius);

    // The marker breaks off where a value bar writes its caption and value: a value that sits
    // under its own text would otherwise strike the text through.
    g.saveState();
    // Only the slider a ValueBar owns is treated this way. The text boxes are in the bar's
    // coordinates, so subtracting the slider's position moves them into the slider's own, where g
    // draws.
    if (auto* bar = dynamic_cast<ValueBar*> (slider.getParentComponent()); bar != nullptr && &bar->slider == &slider)
        for (const auto& box : bar->textBoxes())
            g.excludeClipRegion (box - slider.getPosition());
    g.setColour (enabled ? palette::accent : palette::faint);
    g.fillRect (b.marker);
    // Lifts the exclusion so that the outline below is drawn unbroken, over the edges of bed and
    // fill.
    g.restoreState();

    g.setColour (palette::line);
    g.drawRoundedRectangle ((float) x + 0.5f, (float) y + 0.5f, std::max (0.0f, (float) width - 1.0f),
                            std::max (0.0f, (float) height - 1.0f), cornerRadius, 1.0f);
}

juce::Font TierLook::tooltipFont()
{
    // A font built from a typeface does not carry the requested height over, so it is set again.
    return juce::Font (getTypefaceForFont (juce::Font (tooltipFontHeight))).withHeight (tooltipFontHeight);
}

// Used for measuring and for drawing alike; with different settings the text could wrap
// differently from the window sized for it.
juce::TextLayout TierLook::layoutTooltip (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, tooltipFont(), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, tooltipMaxWidth);
    return layout;
}

juce::Rectangle<int> TierLook::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                 juce::Rectangle<int> parentArea)
{
    // The placement of JUCE's own tooltips: beside and below the pointer, flipped near the far edges.
    const auto layout = layoutTooltip (tipText, palette::text);
    // Leaves 7 pixels beside the text on each side and 3 above and below.
    const int w = (int) (layout.getWidth() + 14.0f);
    const int h = (int) (layout.getHeight() + 6.0f);
    // In a 1000-pixel-wide area starting at 0, a tip with w = 114 and the pointer at x = 900
    // starts at 774 and ends 12 pixels short of the pointer; at x = 100 it starts at 124. The
    // final constraint pushes a tip that still sticks out back inside.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                 screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin (parentArea);
}

void TierLook::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 5.0f, 1.0f);
    // The layout is centred, so the padding added by getTooltipBounds() spreads evenly around the
    // text.
    layoutTooltip (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}
} // namespace tier
