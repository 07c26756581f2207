/*
 * Lays out a rotary slider above a caption strip and draws the caption; the slider is a child
 * component that paints itself and handles the mouse. The constructor fixes its style and sweep,
 * and attach passes the parameter binding on to it.
 */
#include "editor/widgets/Knob.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"

#include <algorithm>

namespace tier
{
namespace
{
// A 270-degree sweep with its gap at the bottom. The angles are stated from 0 upwards (the
// slider insists on that), which draws exactly as -135 to +135 degrees.
constexpr float sweepStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float sweepEnd = juce::MathConstants<float>::pi * 2.75f;
} // namespace

Knob::Knob (const juce::String& labelText, const juce::String& tooltip)
    : label (labelText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The last argument makes a drag stop at either end instead of jumping across the gap.
    slider.setRotaryParameters (sweepStart, sweepEnd, true);
    slider.setTooltip (tooltip);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    addAndMakeVisible (slider);
    slider.onValueChange = [this] { repaint(); };
}

void Knob::attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    slider.attach (state, parameterId);
}

void Knob::resized()
{
    const int w = getWidth(), h = getHeight();
    const int cap = std::min (h, captionHeight);
    // The caption takes its height first and the dial is the largest square that fits in the rest.
    // A 40 x 70 knob gives cap 15 and side 40, so the dial sits at (0, 7); at 15 pixels high or
    // less no dial is left.
    const int side = std::max (0, std::min (w, h - cap));
    slider.setBounds ((w - side) / 2, (h - cap - side) / 2, side, side);
}

void Knob::paint (juce::Graphics& g)
{
    // Clamped as in resized, so the caption strip begins where the dial's space ends.
    const int cap = std::min (getHeight(), captionHeight);
    g.setFont (uiFont (1, 12.5f));
    g.setColour (isEnabled() ? palette::dim : palette::faint);
    g.drawText (label, juce::Rectangle<float> (0.0f, (float) (getHeight() - cap), (float) getWidth(), (float) cap),
                juce::Justification::centred, true);
}
} // namespace tier
