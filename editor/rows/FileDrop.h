#pragma once

#include <juce_core/juce_core.h>

namespace tier
{
/** Which files the window takes from a file browser, and where a drop goes. */
namespace filedrop
{
/** Audio the tiers load (and the guide takes as an audio clip). */
inline constexpr const char* audioFileExtensions = "wav;aif;aiff;flac;mp3;ogg;m4a;caf;aac";

inline bool isSample (const juce::File& f)
{
    return f.hasFileExtension (audioFileExtensions);
}
inline bool isMidiClip (const juce::File& f)
{
    return f.hasFileExtension ("mid;midi");
}
inline bool isPreset (const juce::File& f)
{
    return f.hasFileExtension ("tier");
}

/** No drag under way. */
inline constexpr int none = -2;
/** The guide strip. */
inline constexpr int guide = -1;

/** The target of a pointer at y in the window on the TIERS page: the guide strip's band, a tier
    row's band (the row and two pixels either side), or elsewhere the selected tier. */
inline int targetAt (int y, int selectedTier)
{
    if (y >= 86 && y <= 195)
        return guide;
    if (y >= 196 && y <= 491)
        return (y - 196) / 74;
    return selectedTier;
}
} // namespace filedrop
} // namespace tier
