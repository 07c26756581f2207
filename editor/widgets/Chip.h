#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tier
{
/** A small rounded button. Its owner sets the drawn text, whether it is filled (solid accent with
    dark text), its tooltip and its click. An indicator chip shows its toggle state as a green or
    red dot before a left-aligned text; any other chip that is on gets an accent body. Message
    thread. */
class Chip : public juce::Button
{
public:
    Chip (const juce::String& text, bool indicator);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The body colour for a state of the chip. */
    static juce::Colour bodyColour (bool filled, bool on, bool indicator, bool enabled, bool highlighted, bool down);

    /** Where the dot and the text go in a chip of this size (the dot is empty without indicator). */
    struct Layout
    {
        juce::Rectangle<float> dot;
        juce::Rectangle<int> text;
    };
    static Layout layout (int width, int height, bool indicator);

    juce::String text; // drawn; owners may replace it and repaint
    const bool indicator;
    bool filled = false; // owners set it directly

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chip)
};
} // namespace tier
