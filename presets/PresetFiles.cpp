/*
 * Moves whole host states between an instance and files or memory. Saving serialises the instance
 * with writeHostState and loading goes back through readHostState, so preset files, the default
 * file and the A/B slots share one format. File access passes through two helpers, one that checks
 * a file before reading it and one that replaces its target in a single move. The outcome is
 * written to the store's status text.
 */
#include "presets/PresetFiles.h"

#include "analysis/PlainFile.h"
#include "presets/ApplyPreset.h"
#include "presets/HostState.h"

namespace tier
{
namespace
{
bool writeWhole (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (!file.getParentDirectory().createDirectory().wasOk())
        return false;
    // Written beside the target and moved over it, so a failed write never leaves half a file.
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Restores the state a file holds; one that cannot be read leaves `unreadable` as the status. */
bool readStateFile (PresetHost& host, const juce::File& file, const char* unreadable)
{
    // The limit is tested on the file and again on the loaded bytes, because the file can grow in
    // between. A size of exactly maxStateBytes is accepted.
    juce::MemoryBlock bytes;
    // The size is checked before anything is read.
    if (!isPlainFile (file) || file.getSize() > maxStateBytes || !file.loadFileAsData (bytes)
        || (std::int64_t) bytes.getSize() > maxStateBytes)
    {
        host.modelStore().setStatus (unreadable);
        return false;
    }
    // Bytes that loaded but hold no state are rejected here, by readHostState, and do not get the
    // `unreadable` text.
    return readHostState (host, bytes.getData(), (int) bytes.getSize());
}
} // namespace

void savePresetToFile (PresetHost& host, const juce::File& file)
{
    auto& store = host.modelStore();
    const auto previousName = store.getPresetName();
    const bool previousUser = store.isUserPreset();

    // The file stores the name it is saved under and the user's flag.
    const auto name = file.getFileNameWithoutExtension();
    // Both are set before writeHostState runs; set afterwards, the file would carry the old name.
    // Saving to "Pad.tier" stores "Pad".
    store.setPresetName (name);
    store.setUserPreset (true);
    juce::MemoryBlock bytes;
    writeHostState (host, bytes);

    if (writeWhole (file, bytes))
    {
        store.setStatus ("Preset saved: " + name);
        return;
    }

    // Undoes the two changes made for the write, so the instance does not claim the name of a file
    // that was not saved.
    store.setPresetName (previousName);
    store.setUserPreset (previousUser);
    store.setStatus ("Preset write failed.");
}

bool restoreStateFile (PresetHost& host, const juce::File& file)
{
    return readStateFile (host, file, "Cannot read state.");
}

bool loadPresetFromFile (PresetHost& host, const juce::File& file)
{
    if (!readStateFile (host, file, "Cannot read preset."))
        return false;

    // Renaming a preset file renames the preset.
    auto& store = host.modelStore();
    // Comes after the restore, because the state brings the name it was saved under and would
    // overwrite this one.
    store.setPresetName (file.getFileNameWithoutExtension());
    store.setUserPreset (true);
    store.notify (ModelChange::display);
    return true;
}

void saveAsDefault (PresetHost& host)
{
    juce::MemoryBlock bytes;
    writeHostState (host, bytes);
    host.modelStore().setStatus (writeWhole (defaultPresetFile(), bytes)
                                     ? "Saved as your default for new TIER instances."
                                     : "Default write failed.");
}

void resetToFactoryDefault (PresetHost& host)
{
    const auto file = defaultPresetFile();
    // A file that is already absent counts as removed. A folder at that path is left alone and
    // reported as a failure, though INIT is applied either way.
    const bool removed = !file.exists() || (file.existsAsFile() && file.deleteFile());
    applyFactoryPreset (host, 0);
    host.modelStore().setStatus (removed ? "Factory reset: new instances start from the factory preset."
                                         : "Factory reset: INIT applied, but your default file could not be "
                                           "deleted; new instances still start from it.");
}

// Both references are taken before activeB flips, so `other` remains the slot being entered. On
// the first switch from A, slot A receives the current state, empty slot B becomes a copy of it,
// and B then starts out sounding like A.
void AbCompare::toggle (PresetHost& host)
{
    auto& active = slots[activeB ? 1 : 0];
    auto& other = slots[activeB ? 0 : 1];
    writeHostState (host, active);
    if (other.isEmpty())
        other = active;
    activeB = !activeB;
    readHostState (host, other.getData(), (int) other.getSize());
    host.modelStore().setStatus (activeB ? "B active" : "A active");
}

void AbCompare::copy (PresetHost& host)
{
    // With B active the target is slot 0, which is A. The active slot is not refreshed here; the
    // next toggle writes it.
    writeHostState (host, slots[activeB ? 0 : 1]);
    host.modelStore().setStatus (activeB ? "Copied B to A" : "Copied A to B");
}
} // namespace tier
