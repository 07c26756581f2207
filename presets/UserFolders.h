#pragma once

#include <juce_core/juce_core.h>

namespace tier
{
/** The user's application-data folder: $XDG_CONFIG_HOME when it names an absolute path, else
    the platform's own (~/.config on Linux). Read on each call, creates nothing. Any thread. */
juce::File userApplicationDataFolder();

/** "Ostrivel Audio/Tier" under the application-data folder: home of the default state file and
    the favourites file, parent of the preset folder. Shared by both deliverables. */
juce::File userTierFolder();

/** "Presets" in userTierFolder(): where the preset dialogs open, for ".tier" files. */
juce::File presetsFolder();
} // namespace tier
