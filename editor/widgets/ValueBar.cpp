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

void ValueBar::paintOverChildren (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    const juce::Rectangle<int> area (8, 0, std::max (getWidth() - 16, 0), std::max (getHeight(), 0));

    g.setFont (uiFont (1, 12.5f));
    g.setColour (enabled ? palette::dim : palette::faint);
    g.drawText (label, area, juce::Justification::centredLeft, true);

    g.setFont (uiFont (1, 13.5f));
    g.setColour (enabled ? palette::text : palette::faint);
    g.drawText (slider.getTextFromValue (slider.getValue()), area, juce::Justification::centredRight, true);
}
} // namespace tier
