#pragma once

#include "presets/PresetHost.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The host state: one "TIER_STATE" value tree holding the parameters, the model ("PROGRAM", with
// the stored audio of its samples) and the current preset's identity, as JUCE's binary value-tree
// stream. The same bytes are user preset files and the user's default file. Saved and restored on
// whatever non-audio thread the host uses.
namespace tier
{
/** Largest host state, preset file or default file accepted, in bytes (256 MiB). */
constexpr std::int64_t maxStateBytes = 268435456;

/** The instance's state as bytes. A state that would exceed maxStateBytes with its embedded
    audio is written without it (its samples are then found by their paths), so that whatever is
    saved can be restored. */
void writeHostState (PresetHost& host, juce::MemoryBlock& destData);

/** Restores a state written by writeHostState (or an older version of it); refused, unknown and
    outdated states leave a status text saying so. True when the state's own setting was restored
    (the undo history is then cleared); false when it was refused or was an outdated session that
    started from INIT. */
bool readHostState (PresetHost& host, const void* data, int sizeInBytes);

/** "default.tier" in "Ostrivel Audio/Tier" under the user's application-data folder. */
juce::File defaultPresetFile();

/** Restores the user's default file when there is one no larger than maxStateBytes. */
void applyUserDefaultFile (PresetHost& host);
} // namespace tier
