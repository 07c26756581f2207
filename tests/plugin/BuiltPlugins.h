#pragma once

// The built deliverables as a host finds them on disk, for the tests that load them through the
// framework's own plug-in hosting.

#include <juce_core/juce_core.h>

namespace tiertest
{
struct Deliverable
{
    const char* target;
    const char* product;
    bool instrument;
    const char* lv2Uri;
};

inline const Deliverable deliverables[] = {
    { "OstrivelTier", "Ostrivel TIER", false, "https://ostrivel.audio/plugins/tier" },
    { "OstrivelTierInstrument", "Ostrivel TIER Instrument", true, "https://ostrivel.audio/plugins/tier-instrument" },
};

inline const juce::File buildDir { TIER_BUILD_DIR };

inline bool pluginsWereConfigured()
{
    juce::StringArray lines;
    buildDir.getChildFile ("CMakeCache.txt").readLines (lines);
    for (const auto& line : lines)
        if (line.startsWith ("TIER_BUILD_PLUGINS:"))
            return line.fromFirstOccurrenceOf ("=", false, false).trim().equalsIgnoreCase ("ON");
    return false;
}

/** The bundle folder of one format of one deliverable, or a non-existent file. */
inline juce::File bundleOf (const Deliverable& d, const juce::String& wildcard)
{
    const auto artefacts = buildDir.getChildFile ("plugin").getChildFile (juce::String (d.target) + "_artefacts");
    for (const auto& f : artefacts.findChildFiles (juce::File::findDirectories, true, wildcard))
        if (f.getFileNameWithoutExtension() == d.product)
            return f;
    return {};
}
} // namespace tiertest
