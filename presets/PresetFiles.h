#pragma once

#include "presets/PresetHost.h"

#include <juce_core/juce_core.h>

#include <array>

// Settings kept outside the host project: user preset files, the user's default state, the
// factory reset and A/B compare. All of them hold the bytes of the host state. Message thread;
// each reports its outcome in the status text.
namespace tier
{
/** Names the preset after the file, marks it as the user's and writes the host state into the
    file (creating missing folders). A failed write leaves the name and flag as they were. */
void savePresetToFile (PresetHost& host, const juce::File& file);

/** Restores the host state held in a file ("Cannot read state." when the file is missing,
    unreadable or larger than the state limit). True when the state's setting was restored. */
bool restoreStateFile (PresetHost& host, const juce::File& file);

/** Restores the host state in the file and names the preset after the file. A file that cannot
    be read, or does not hold a state, leaves the name and flag as they were. True on success. */
bool loadPresetFromFile (PresetHost& host, const juce::File& file);

/** Writes the host state into the user's default file, which new instances start from. */
void saveAsDefault (PresetHost& host);

/** Deletes the user's default file and applies INIT to this instance. */
void resetToFactoryDefault (PresetHost& host);

/** Two whole states held in memory to switch between; never stored. */
struct AbCompare
{
    std::array<juce::MemoryBlock, 2> slots; // A, B
    bool activeB = false;

    /** Keeps the current state in the active slot and restores the other one (a copy of the
        current one the first time). */
    void toggle (PresetHost& host);

    /** Copies the current state into the inactive slot; nothing is restored. */
    void copy (PresetHost& host);
};
} // namespace tier
