#include "presets/UserFolders.h"

#include <cstdlib>

namespace tier
{
juce::File userApplicationDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework resolves this folder from ~/.config/user-dirs.dirs only; the XDG base
    // directory variable comes first, as every other program on the desktop reads it.
    if (const char* configHome = std::getenv ("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8 (configHome);
        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }
#endif
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File userTierFolder()
{
    return userApplicationDataFolder().getChildFile ("Ostrivel Audio").getChildFile ("Tier");
}

juce::File presetsFolder()
{
    return userTierFolder().getChildFile ("Presets");
}
} // namespace tier
