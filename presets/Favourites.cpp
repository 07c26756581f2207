#include "presets/Favourites.h"

#include "presets/UserFolders.h"

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace tier
{
namespace
{
const juce::String onlyFavsLine = "#onlyFavs=1";
}

Favourites::Favourites (const juce::File& f)
    : file (f)
{
    load();
}

juce::File Favourites::defaultFile()
{
    return userTierFolder().getChildFile ("favorites.txt");
}

juce::String Favourites::key (const juce::String& name, bool isUser)
{
    return (isUser ? "user:" : "factory:") + name.trim();
}

Favourites::Stamp Favourites::stamp() const
{
    if (file == juce::File())
        return {};
#if JUCE_WINDOWS
    if (!file.existsAsFile())
        return {};
    return { file.getLastModificationTime().toMilliseconds(), (std::uint64_t) file.getSize() };
#else
    // Whole seconds are too coarse: a second instance that writes within the same second as our
    // last read must still be noticed.
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
#if JUCE_MAC || JUCE_IOS
    const auto& time = info.st_mtimespec;
#else
    const auto& time = info.st_mtim;
#endif
    return { (std::int64_t) time.tv_sec * 1000 + (std::int64_t) time.tv_nsec / 1000000, (std::uint64_t) info.st_ino };
#endif
}

void Favourites::load()
{
    keys.clear();
    onlyFavs = false;
    fileTime = stamp();

    juce::StringArray lines;
    lines.addLines (file.existsAsFile() ? file.loadFileAsString() : juce::String());
    for (auto line : lines)
    {
        line = line.trim();
        if (line == onlyFavsLine)
            onlyFavs = true;
        else if (line.isNotEmpty() && !line.startsWithChar ('#'))
            keys.addIfNotAlreadyThere (line);
    }
}

bool Favourites::save()
{
    juce::String text;
    if (onlyFavs)
        text << onlyFavsLine << "\n";
    for (const auto& k : keys)
        text << k << "\n";

    const bool written
        = file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text, false, false, "\r\n");
    // After a failed write the file is whatever it was: remembering its time keeps the set in
    // memory from being replaced by the stale one on disk at the next use.
    fileTime = stamp();
    return written;
}

void Favourites::reloadIfChanged()
{
    if (stamp() != fileTime)
        load();
}

bool Favourites::contains (const juce::String& name, bool isUser)
{
    reloadIfChanged();
    return keys.contains (key (name, isUser));
}

bool Favourites::toggle (const juce::String& name, bool isUser)
{
    reloadIfChanged();
    const auto k = key (name, isUser);
    if (keys.contains (k))
        keys.removeString (k);
    else
        keys.add (k);
    return save();
}

bool Favourites::toggleOnlyFavs()
{
    reloadIfChanged();
    onlyFavs = !onlyFavs;
    return save();
}
} // namespace tier
