#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

/** The editor's typefaces, made from the font files compiled into the deliverable. Message thread
    (the shared typefaces are created once, safely, on the first call from any thread). */
namespace tier
{
/** A typeface of its own made from embedded font bytes. None of the editor's fonts has U+25AE,
    which the rhythm previews use, so the typeface gets that mark as a filled box of cap height. */
juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t numBytes);

/** The shared typefaces: 0 Saira Condensed Medium, 1 Saira Condensed SemiBold, any other value
    Michroma Regular. The first call makes all three; they live until the process ends. */
juce::Typeface::Ptr uiTypeface (int which);

/** Saira Condensed at this height (ascent plus descent, in pixels): weight 0 Medium, 1 SemiBold. */
juce::Font uiFont (int weight, float height);

/** Michroma Regular at this height. */
juce::Font displayFont (float height);

/** The mark drawn as a filled box (U+25AE). */
inline constexpr juce::juce_wchar boxMark = 0x25ae;
} // namespace tier
