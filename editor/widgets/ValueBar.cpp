/*
 * Lays one parameter slider across the whole component and writes a caption and the current value
 * over it. Painting and the measuring of the letters share the same fonts and text area, so the
 * reported boxes follow what is drawn. The value text is asked from the slider each time, so no
 * copy of it can go stale.
 */
#include "editor/widgets/ValueBar.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"

#include <algorithm>

namespace tier
{
ValueBar::ValueBar (const juce::String& labelText, const juce::String& tooltip)
    : label (labelText)
{
    slider.setSliderStyle (juce::Slider::LinearBar);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setTooltip (tooltip);
    slider.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    // JUCE frames a bar without a text box in a square line of this colour, over the rounded
    // outline the look draws.
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (slider);
    // The number is painted here and not by the slider, so a value change has to repaint the bar.
    // Assigning another onValueChange to the public slider would drop this.
    slider.onValueChange = [this] { repaint(); };
}

void ValueBar::attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    slider.attach (state, parameterId);
}

void ValueBar::resized()
{
    slider.setBounds (getLocalBounds());
}

namespace
{
juce::Font captionFont()
{
    return uiFont (1, 12.5f);
}

juce::Font valueFont()
{
    return uiFont (1, 13.5f);
}

/** The ink of one line of text laid out the way Graphics::drawText lays it out in area, plus a
    pixel around it. */
juce::Rectangle<int> letterBox (const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                                juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // Laid out at the origin first; the justification below then moves the glyphs into the area.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) area.getWidth(), true);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), justification);
    juce::Path ink;
    glyphs.createPath (ink);
    return ink.getBounds().getSmallestIntegerContainer().expanded (1);
}
} // namespace

juce::Rectangle<int> ValueBar::textArea() const
{
    // A bar 100 wide gives x 8 to 92; one narrower than 16 gives width 0, never a negative one.
    return { 8, 0, std::max (getWidth() - 16, 0), std::max (getHeight(), 0) };
}

std::array<juce::Rectangle<int>, 2> ValueBar::textBoxes()
{
    return { letterBox (captionFont(), label, textArea(), juce::Justification::centredLeft),
             letterBox (valueFont(), slider.getTextFromValue (slider.getValue()), textArea(),
                        juce::Justification::centredRight) };
}

// Drawn after the children, since the slider covers the whole bar and would paint over text drawn
// in paint().
void ValueBar::paintOverChildren (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    const auto area = textArea();

    g.setFont (captionFont());
    g.setColour (enabled ? palette::dim : palette::faint);
    g.drawText (label, area, juce::Justification::centredLeft, true);

    g.setFont (valueFont());
    g.setColour (enabled ? palette::text : palette::faint);
    g.drawText (slider.getTextFromValue (slider.getValue()), area, juce::Justification::centredRight, true);
}
} // namespace tier
