#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace tier::tools
{
/** A bad command line or input: the message is printed as one line, with the usage when asked. */
struct UsageError
{
    std::string message;
    bool showUsage = false;
};

/** --help was given: the usage goes to standard output and the tool ends well. */
struct HelpRequested
{
};

/** Opens `file` to be written from its start, in place. An existing regular file is cut to nothing
    first; anything else (a device such as /dev/null, a pipe) is opened as it stands. The path is
    never removed or replaced: a tool run as root with --out /dev/null must leave the device alone
    (a WAV file, whose header is written last, cannot be written to a pipe, and the tool says so).
    Null when the file cannot be opened. Nothing is buffered: each write reaches the file at once
    and answers for itself. */
inline std::unique_ptr<juce::FileOutputStream> openOutputFile (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 0);
    if (!stream->openedOk() || !stream->setPosition (0))
        return {};
    // Only a regular file is cut: cutting flushes with a sync, which a device refuses, and that
    // refusal would leave the stream failed and every later write to it refused.
    struct stat info
    {
    };
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
        (void) stream->truncate();
    return stream;
}

/** A file opened by openOutputFile whose every write goes straight to the file, so that none waits
    in a buffer to be flushed unchecked as the file closes (a short file fits whole in one). A write
    that fails or falls short, or a seek that fails, sets `failed`, which outlives the stream: an
    audio writer that owns the stream rewrites its header as it closes, and nobody checks that
    write but this. A disk that fills up or a file size limit fails the writes past it this way. */
class CheckedOutputFile final : public juce::OutputStream
{
public:
    CheckedOutputFile (std::unique_ptr<juce::FileOutputStream> unbuffered, bool& failedFlag)
        : file (std::move (unbuffered))
        , failed (failedFlag)
    {
    }

    // Each write has reached the file already. No fsync: a device such as /dev/null refuses it,
    // and the tools need the bytes written, not on the platter.
    void flush() override { }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool setPosition (juce::int64 position) override { return note (file->setPosition (position)); }
    bool write (const void* data, size_t numBytes) override { return note (file->write (data, numBytes)); }

private:
    bool note (bool ok)
    {
        // Unbuffered, the stream answers each write for itself. Its status is no guide: opening a
        // device leaves it failed by a sync the device refuses.
        if (!ok)
            failed = true;
        return ok;
    }

    std::unique_ptr<juce::FileOutputStream> file;
    bool& failed;
};

/** Opens `file` as openOutputFile does, as a CheckedOutputFile that sets `failed` when any write to
    it fails; null (with `failed` untouched) when it cannot be opened. */
inline std::unique_ptr<CheckedOutputFile> openCheckedOutputFile (const juce::File& file, bool& failed)
{
    auto stream = openOutputFile (file);
    if (stream == nullptr)
        return {};
    return std::make_unique<CheckedOutputFile> (std::move (stream), failed);
}

/** Writes `size` bytes to `file` from its start; false when it could not be opened or the bytes
    did not all reach it. */
inline bool writeWholeFile (const juce::File& file, const void* data, size_t size)
{
    bool failed = false;
    auto stream = openCheckedOutputFile (file, failed);
    if (stream == nullptr)
        return false;
    stream->write (data, size);
    return !failed;
}

[[noreturn]] inline void fail (const std::string& message, bool showUsage = false)
{
    throw UsageError { message, showUsage };
}

/** A number given for the option `what`; anything else is a usage error. */
inline double parseNumber (const juce::String& text, const char* what)
{
    const auto t = text.trim();
    if (t.isEmpty())
        fail (std::string ("missing value for ") + what);
    char* end = nullptr;
    const std::string s = t.toStdString();
    const double v = std::strtod (s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite (v))
        fail (std::string ("not a number for ") + what + ": " + s);
    return v;
}

/** A whole number given for the option `what`. */
inline int parseInt (const juce::String& text, const char* what)
{
    const double v = parseNumber (text, what);
    if (v != std::floor (v) || std::abs (v) > 1.0e9)
        fail (std::string ("not a whole number for ") + what + ": " + text.toStdString());
    return (int) v;
}

/** A time signature N/D given for the option `what`, each number 1 to 64. */
inline void parseTimeSignature (const juce::String& text, const char* what, int& numerator, int& denominator)
{
    if (!text.containsChar ('/'))
        fail (std::string (what) + " must be N/D, for example 6/8");
    numerator = parseInt (text.upToFirstOccurrenceOf ("/", false, false), what);
    denominator = parseInt (text.fromFirstOccurrenceOf ("/", false, false), what);
    if (numerator < 1 || numerator > 64 || denominator < 1 || denominator > 64)
        fail (std::string (what) + " numbers must lie between 1 and 64");
}

/** Walks a command line one argument at a time; value() takes the argument after the current one. */
class CommandLine
{
public:
    CommandLine (int count, char** arguments)
        : argc (count)
        , argv (arguments)
    {
    }

    bool next()
    {
        if (++index >= argc)
            return false;
        arg = juce::String (juce::CharPointer_UTF8 (argv[index]));
        return true;
    }
    const juce::String& current() const noexcept { return arg; }
    juce::String value()
    {
        if (index + 1 >= argc)
            fail ("missing value after " + arg.toStdString());
        return juce::String (juce::CharPointer_UTF8 (argv[++index]));
    }

private:
    int argc;
    char** argv;
    int index = 0;
    juce::String arg;
};

/** Runs a tool's body and turns what it throws into the tools' common answers: --help prints the
    usage on standard output with status 0; any failure prints "name: message" as one line on
    standard error (followed by the usage when the error asks for it) with status 2. */
template <typename Body> int runToolMain (const char* name, const char* usage, Body&& body)
{
    try
    {
        return body();
    }
    catch (const HelpRequested&)
    {
        std::fputs (usage, stdout);
        return 0;
    }
    catch (const UsageError& e)
    {
        std::fprintf (stderr, "%s: %s\n", name, e.message.c_str());
        if (e.showUsage)
            std::fputs (usage, stderr);
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s\n", name, e.what());
        return 2;
    }
}
} // namespace tier::tools
