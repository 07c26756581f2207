#pragma once

#include "processor/TierProcessor.h"
#include "tools/support/OfflineGuide.h"

#include <cstdint>

#include <utility>

namespace tier::tools
{
/** Reads a "--tier N=SOURCE" value into the tier index (0..3) and the source; fails with a usage
    message for a bad one. */
std::pair<int, juce::String> parseTierAssignment (const juce::String& assignment);

/** Gives tier `index` its source as the window would: a sample file through loadFile (waited for,
    with the service running as the message thread's timer would), "builtin:K" a built-in sound, or
    "track" the track itself. Fails with the processor's status when the source is not taken. */
void loadTierSource (TierProcessor& processor, int index, const juce::String& source, bool instrument);

/** Makes a MIDI or audio file (relative to the working folder) the guide clip, as a drop on the
    guide does; fails with the status text when it is refused. Returns the status text it left. */
juce::String loadClip (TierProcessor& processor, const juce::String& path);

/** Warns on standard error, one line each, of every sample a restored state named but whose file
    was not found (a tier stays silent, an audio guide clip is not heard though its hits still
    lead): "TOOL: warning: tier 2: Missing: kick.wav ...". Rendering goes on as the plug-in plays. */
void warnMissingSources (const TierProcessor& processor, const char* toolName);

/** Plays `total` samples of the guide through the processor as a host would, with the message
    thread's service between blocks, so that a window opened afterwards shows heard hits, levels
    and a moving song position. */
void renderGuide (TierProcessor& processor, const Guide& guide, const GuideSettings& settings, std::int64_t total);
} // namespace tier::tools
