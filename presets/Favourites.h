#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tier
{
/** The user's favourite presets and the switch that makes the arrows browse only them, kept in a
    small text file shared by every instance and both deliverables. Without a lock between
    instances: the last writer wins, and every reader picks a change up at its next use because
    each use first compares the file's modification time with the one it last saw.

    One line per favourite key ("factory:" or "user:" and the preset's trimmed name), CR LF line
    ends, and "#onlyFavs=1" on a line of its own for favourites-only browsing. Message thread:
    file I/O never happens anywhere near the audio thread. */
class Favourites
{
public:
    /** Built on `file` and loaded from it at once. */
    explicit Favourites (const juce::File& file);

    /** "favorites.txt" beside the preset folder. */
    static juce::File defaultFile();
    /** The key a preset is stored under; names are compared exactly after trimming. */
    static juce::String key (const juce::String& name, bool isUser);

    /** Reads the file afresh; a missing or unreadable file reads as no favourites. */
    void load();
    /** Writes the keys (and the switch) back, creating missing folders. False when the file could
        not be written: the keys in memory are kept either way, so nothing the user chose is lost
        while the editor stays open. */
    bool save();
    /** Loads again when the file's modification time is not the one last seen. */
    void reloadIfChanged();

    /** Whether the preset is a favourite, after picking up any change on disk. */
    bool contains (const juce::String& name, bool isUser);
    /** Adds the preset when it is not a favourite, else removes it; then saves. */
    bool toggle (const juce::String& name, bool isUser);
    /** Flips favourites-only browsing; then saves. */
    bool toggleOnlyFavs();

    const juce::File& getFile() const noexcept { return file; }
    const juce::StringArray& getKeys() const noexcept { return keys; }
    bool onlyFavourites() const noexcept { return onlyFavs; }

private:
    /** What tells one version of the file from the next: its modification time in milliseconds
        and its file number, which every replacement of the file changes even within the
        file system's clock step. Zero when the file cannot be examined. */
    struct Stamp
    {
        std::int64_t time = 0;
        std::uint64_t fileNumber = 0;
        bool operator!= (const Stamp& other) const noexcept
        {
            return time != other.time || fileNumber != other.fileNumber;
        }
    };
    Stamp stamp() const;

    juce::File file;
    juce::StringArray keys;
    bool onlyFavs = false;
    Stamp fileTime;
};
} // namespace tier
