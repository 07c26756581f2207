#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ostrivel
{
/** The star beside the preset name: filled while the current preset is a favourite, an outline
    otherwise. It only draws; the window decides what it shows and what a click does. */
class FavouriteStar : public juce::Button
{
public:
    FavouriteStar();

    bool favourite = false;
    juce::Colour onColour { 0xffffa500 };
    juce::Colour offColour { 0xff808080 };

    /** The star's outline in a box: ten points, tips at radius R, notches at 0.45 R, top tip first. */
    static juce::Path starPath (juce::Rectangle<float> box);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace ostrivel
