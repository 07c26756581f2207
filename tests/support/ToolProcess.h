#pragma once

#include <juce_core/juce_core.h>

namespace tier::test
{
/** What a command-line tool did: its exit status and what it printed. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // standard output and error together
};

/** Runs the tool (a full path) with the arguments inside folder, with its own user configuration
    folder there, so that no user's default state or favourites change what it does. */
inline ToolRun runToolIn (const juce::String& tool, const juce::File& folder, const juce::StringArray& args)
{
    juce::String command = "cd " + folder.getFullPathName().quoted ('\'') + " && XDG_CONFIG_HOME="
        + folder.getChildFile ("config").getFullPathName().quoted ('\'') + " exec " + tool.quoted ('\'');
    for (const auto& a : args)
        command << " " << a.quoted ('\'');

    juce::ChildProcess process;
    ToolRun r;
    if (!process.start (juce::StringArray { "/bin/sh", "-c", command }))
        return r;
    r.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    r.exitCode = (int) process.getExitCode();
    return r;
}

/** What a command-line tool did, its standard output and error apart. */
struct SplitToolRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs the tool as runToolIn does, keeping standard output and error apart (in files of the
    folder). `wrapper`, when given, is put before the tool on its command line: a virtual display,
    a shell that sets a limit first. */
inline SplitToolRun runToolSplitIn (const juce::String& tool, const juce::File& folder, const juce::StringArray& args,
                                    const juce::String& wrapper = {})
{
    const auto outFile = folder.getChildFile ("stdout.txt"), errFile = folder.getChildFile ("stderr.txt");
    juce::String command = "cd " + folder.getFullPathName().quoted ('\'') + " && XDG_CONFIG_HOME="
        + folder.getChildFile ("config").getFullPathName().quoted ('\'') + " " + wrapper + tool.quoted ('\'');
    for (const auto& a : args)
        command << " " << a.quoted ('\'');
    command << " >" << outFile.getFullPathName().quoted ('\'') << " 2>" << errFile.getFullPathName().quoted ('\'');

    juce::ChildProcess process;
    SplitToolRun r;
    if (!process.start (juce::StringArray { "/bin/sh", "-c", command }))
        return r;
    process.waitForProcessToFinish (120000);
    r.exitCode = (int) process.getExitCode();
    r.out = outFile.loadFileAsString();
    r.err = errFile.loadFileAsString();
    return r;
}
} // namespace tier::test
