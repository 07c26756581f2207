#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tier
{
/** The editor's look and feel: the palette on JUCE's buttons, menus, tooltips, alert windows and
    text fields, the embedded typefaces for their texts, and the drawings of the knob and the value
    bar. One instance lives in the editor window, longer than every component that uses it.
    Message thread. */
class TierLook : public juce::LookAndFeel_V4
{
public:
    TierLook();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                               bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float pos, float minPos, float maxPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float pos, float startAngle,
                           float endAngle, juce::Slider&) override;

    // JUCE lays tooltips out in the default font of the application-wide look and feel, not of
    // this one; these draw them in this look's own default typeface.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Where the parts of a knob go, in the slider's coordinates (angles: 0 at twelve o'clock,
        clockwise, in radians). */
    struct KnobGeometry
    {
        float centreX = 0, centreY = 0;
        float radius = 0; // of the track and value arcs
        float trackWidth = 0; // stroke of both arcs
        float valueFontHeight = 0;
        float bodyRadius = 0;
        float fromAngle = 0, toAngle = 0; // the value arc; equal when it has no length
        juce::Rectangle<int> valueTextArea;
    };
    /** pos: the value's proportion of the range; bipolar: the range spans both sides of 0, so the
        value arc starts from the middle of the sweep. */
    static KnobGeometry knobGeometry (int x, int y, int width, int height, float pos, float startAngle, float endAngle,
                                      bool bipolar);

    /** Where the parts of a value bar go: pos is the x of the value, zero the x the fill grows from. */
    struct BarGeometry
    {
        juce::Rectangle<float> fill;
        juce::Rectangle<float> marker;
    };
    static BarGeometry barGeometry (int x, int y, int width, int height, float pos, float zero);

private:
    juce::Font tooltipFont();
    juce::TextLayout layoutTooltip (const juce::String& text, juce::Colour colour);
};
} // namespace tier
