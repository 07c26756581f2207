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
} // namespace tier::test
