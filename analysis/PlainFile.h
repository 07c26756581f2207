#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <system_error>

namespace tier
{
/** Whether a path names a plain file (after links), the only kind a user's file is read from.
    Opening a pipe, a device or a socket blocks or never ends: a pipe named "loop.wav" would hold
    the loading thread, and the host's window with it, until something writes into it. */
inline bool isPlainFile (const juce::File& file)
{
    std::error_code error;
#if JUCE_WINDOWS
    const std::filesystem::path path (file.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path path (file.getFullPathName().toStdString());
#endif
    return std::filesystem::is_regular_file (path, error);
}
} // namespace tier
