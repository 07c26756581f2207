/*
 * Draws a small rounded button as a body, an outline, an optional status dot and one line of text.
 * paintButton gets the body's colour from bodyColour and the places of dot and text from layout;
 * both are static and work from their arguments alone, so they can be called without a button.
 */
#include "editor/widgets/Chip.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"

#include <algorithm>

namespace tier
{
Chip::Chip (const juce::String& textToDraw, bool hasIndicator)
    : juce::Button (textToDraw)
    , text (textToDraw)
    , indicator (hasIndicator)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A click leaves no keyboard focus behind, so a later Return cannot press it again unseen.
    setMouseClickGrabsKeyboardFocus (false);
}

juce::Colour Chip::bodyColour (bool filled, bool on, bool hasIndicator, bool enabled, bool highlighted, bool down)
{
    // Filled wins over the indicator flag, which only keeps an unfilled chip that is on from
    // taking the accent tint.
    auto body = filled ? withAlpha (palette::accent, on ? 0xf2 : 0xcc)
                       : (on && !hasIndicator ? withAlpha (palette::accent, 0x38) : palette::bg2);
    if (!enabled)
        body = palette::bg1;
    // Hover and press add up: a pressed chip under the mouse is brightened by 0.08, then by 0.14.
    if (highlighted)
        body = brightenedBy (body, 0.08f);
    if (down)
        body = brightenedBy (body, 0.14f);
    return body;
}

Chip::Layout Chip::layout (int width, int height, bool hasIndicator)
{
    Layout l;
    l.text = { 7, 0, std::max (width - 14, 0), std::max (height, 0) };
    if (!hasIndicator)
        return l;

    // The dot sits centred in an 8 pixel slot, followed by a 5 pixel gap. At width 60 the text
    // starts as 7 to 53, the dot covers 8 to 14 and the text keeps 20 to 53. The min calls stop a
    // narrow chip from giving up more width than it has.
    const int d = std::min (8, l.text.getWidth());
    l.dot = { 7.0f + (float) (d - 6) / 2.0f, (float) (height - 6) / 2.0f, 6.0f, 6.0f };
    l.text.removeFromLeft (d);
    l.text.removeFromLeft (std::min (5, l.text.getWidth()));
    return l;
}

void Chip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    const bool enabled = isEnabled();
    // The half-pixel inset keeps the 1 pixel outline, which is centred on its path, inside the
    // bounds and on whole pixels.
    const juce::Rectangle<float> area (0.5f, 0.5f, std::max (0.0f, (float) getWidth() - 1.0f),
                                       std::max (0.0f, (float) getHeight() - 1.0f));

    g.setColour (bodyColour (filled, on, indicator, enabled, highlighted, down));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (on && !indicator ? withAlpha (palette::accent, 0xd9) : palette::line);
    g.drawRoundedRectangle (area, 4.0f, 1.0f);

    const auto l = layout (getWidth(), getHeight(), indicator);
    if (indicator)
    {
        g.setColour (!enabled ? palette::faint : on ? palette::green : withAlpha (palette::red, 0xd9));
        g.fillEllipse (l.dot);
    }

    g.setColour (filled ? palette::bg0 : enabled ? palette::text : palette::faint);
    g.setFont (uiFont (1, 13.0f));
    g.drawFittedText (text, l.text, indicator ? juce::Justification::centredLeft : juce::Justification::centred, 1);
}
} // namespace tier
