#include "editor/browser/FavouriteStar.h"

#include <cmath>

namespace ostrivel
{
FavouriteStar::FavouriteStar()
    : juce::Button ("Favourite")
{
    setTooltip ("Add / remove this preset from favourites");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A click leaves no keyboard focus behind, so a later Return cannot press it again unseen.
    setMouseClickGrabsKeyboardFocus (false);
}

juce::Path FavouriteStar::starPath (juce::Rectangle<float> box)
{
    const auto centre = box.getCentre();
    const float outer = 0.5f * std::min (box.getWidth(), box.getHeight());
    const float inner = 0.45f * outer;
    juce::Path star;
    for (int k = 0; k < 10; ++k)
    {
        // Clockwise from straight up.
        const float angle = (float) k * juce::MathConstants<float>::pi / 5.0f;
        const float radius = k % 2 == 0 ? outer : inner;
        const juce::Point<float> p { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
        if (k == 0)
            star.startNewSubPath (p);
        else
            star.lineTo (p);
    }
    star.closeSubPath();
    return star;
}

void FavouriteStar::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Pressed, the star shrinks by a pixel on each side about the same centre.
    auto box = getLocalBounds().toFloat().withSizeKeepingCentre (16.0f, 16.0f);
    if (down)
        box = box.withTrimmedRight (2.0f).withTrimmedBottom (2.0f).translated (1.0f, 1.0f);
    const auto star = starPath (box);

    if (favourite)
    {
        g.setColour (onColour);
        g.fillPath (star);
        return;
    }
    g.setColour (highlighted ? onColour.withAlpha ((juce::uint8) 0xcc) : offColour);
    g.strokePath (star, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
} // namespace ostrivel
