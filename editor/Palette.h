#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's fixed colours and the two ways its drawings derive a colour from one of them.
    Constants only; usable from any thread. */
namespace tier::palette
{
inline const juce::Colour bg0 { 0xff111318 }; // window, text fields, dark text on a filled chip
inline const juce::Colour bg1 { 0xff181b21 }; // header band, panels, alert windows, disabled chips
inline const juce::Colour bg2 { 0xff20242b }; // buttons, chips, menus, tooltips, knob body, bar bed
inline const juce::Colour bg3 { 0xff272b33 }; // step and bar cells, a bar's value fill
inline const juce::Colour line { 0xff2f343d }; // outlines, separators, the unfilled knob arc
inline const juce::Colour text { 0xffece7dd }; // main text, knob pointer
inline const juce::Colour dim { 0xffa29d92 }; // secondary text, captions
inline const juce::Colour faint { 0xff5e5b54 }; // faint text, disabled marks
inline const juce::Colour accent { 0xff6f9bff }; // values, selection, active chips
inline const juce::Colour accentLight { 0xffa9c2f5 }; // the build badge, note names
inline const juce::Colour green { 0xff46c38a }; // positive indicator
inline const juce::Colour red { 0xffe5484d }; // negative indicator
} // namespace tier::palette

namespace tier
{
/** The colour's red, green and blue with alpha as its alpha byte. */
inline juce::Colour withAlpha (juce::Colour colour, juce::uint8 alpha)
{
    return juce::Colour (colour.getRed(), colour.getGreen(), colour.getBlue(), alpha);
}

/** Each of red, green and blue moved towards white: 255 - (255 - c) / (1 + amount), truncated;
    alpha kept. Written out rather than left to juce::Colour::brighter so the drawn colours stay
    the same whatever that function does in another JUCE version. */
inline juce::Colour brightenedBy (juce::Colour colour, float amount)
{
    const auto lift = [amount] (juce::uint8 c) { return (juce::uint8) (255.0f - (float) (255 - c) / (1.0f + amount)); };
    return juce::Colour (lift (colour.getRed()), lift (colour.getGreen()), lift (colour.getBlue()), colour.getAlpha());
}
} // namespace tier
