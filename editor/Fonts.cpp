#include "editor/Fonts.h"

#include "editor/BinaryData.h"

namespace tier
{
namespace
{
/** Adds the filled box to a typeface that builds its glyphs from outlines, which is what
    juce::Typeface::createSystemTypefaceFor makes from font bytes on Linux. Elsewhere the mark
    is left to the platform's own font fallback. */
void addBoxMark (juce::Typeface& face)
{
    auto* custom = dynamic_cast<juce::CustomTypeface*> (&face);
    if (custom == nullptr)
        return;

    // The box stands on the baseline and is as tall as a capital, so it reads as a solid
    // step next to the dots and dashes of a preview. Glyph units: font height 1, y up negative.
    float capHeight = 0.7f * face.getAscent();
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions ("H", glyphs, offsets);
    juce::Path capital;
    if (!glyphs.isEmpty() && face.getOutlineForGlyph (glyphs.getFirst(), capital) && !capital.isEmpty())
        capHeight = -capital.getBounds().getY();

    const float boxWidth = 0.5f * capHeight;
    const float sideBearing = 0.12f * capHeight;
    juce::Path box;
    box.addRectangle (sideBearing, -capHeight, boxWidth, capHeight);
    custom->addGlyph (boxMark, box, boxWidth + 2.0f * sideBearing);
}
} // namespace

juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t numBytes)
{
    auto face = juce::Typeface::createSystemTypefaceFor (data, numBytes);
    if (face != nullptr)
        addBoxMark (*face);
    return face;
}

juce::Typeface::Ptr uiTypeface (int which)
{
    static const auto medium = makeEmbeddedTypeface (BinaryData::SairaCondensedMedium_woff,
                                                     (std::size_t) BinaryData::SairaCondensedMedium_woffSize);
    static const auto semiBold = makeEmbeddedTypeface (BinaryData::SairaCondensedSemiBold_woff,
                                                       (std::size_t) BinaryData::SairaCondensedSemiBold_woffSize);
    static const auto michroma
        = makeEmbeddedTypeface (BinaryData::MichromaRegular_woff, (std::size_t) BinaryData::MichromaRegular_woffSize);

    if (which == 0)
        return medium;
    if (which == 1)
        return semiBold;
    return michroma;
}

juce::Font uiFont (int weight, float height)
{
    return juce::Font (uiTypeface (weight)).withHeight (height);
}

juce::Font displayFont (float height)
{
    return juce::Font (uiTypeface (2)).withHeight (height);
}
} // namespace tier
