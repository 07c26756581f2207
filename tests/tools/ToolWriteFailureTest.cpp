// The tools on a full disk: every file a tool writes (a render, a saved state, a picture, a drum
// guide) that does not reach the disk whole makes the tool say so and fail, whether the disk refuses
// the first byte (/dev/full) or takes only the first few kilobytes (a file size limit, which fails
// the writes after it as a disk running out does). A small file fits in the write buffer, so only
// a check of the last flush sees its loss.
#include "support/ToolProcess.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
/** Runs the tool with the arguments inside folder. With a limit, files it writes may grow to that
    many kilobytes, and a write past it fails (its signal ignored) as a write to a full disk does.
    A tool that opens a window runs under a virtual display. */
tier::test::SplitToolRun runTool (const juce::String& tool, const juce::File& folder, const juce::StringArray& args,
                                  int limitKb, bool needsDisplay)
{
    juce::String wrapper;
    if (needsDisplay)
    {
#ifdef TIER_XVFB_RUN
        wrapper << juce::String (TIER_XVFB_RUN).quoted ('\'') << " -a ";
#endif
    }
    // The limit is set in a shell of its own, so that it binds the tool and not the display server.
    wrapper << "/bin/sh -c 'trap \"\" XFSZ; " << (limitKb > 0 ? "ulimit -f " + juce::String (limitKb) + "; " : "")
            << "exec \"$0\" \"$@\"' ";
    return tier::test::runToolSplitIn (TIER_TOOLS_DIR "/" + tool, folder, args, wrapper);
}
} // namespace

TEST (ToolWriteFailure, AFileThatDoesNotReachTheDiskWholeFailsTheTool)
{
    const juce::File kit ("/usr/share/hydrogen/data/drumkits/GMRockKit");
    struct Case
    {
        const char* what;
        const char* tool;
        juce::StringArray args; // "TARGET" stands for the file that cannot be written
        const char* target; // the path given, inside the test's folder
        int limitKb; // the file size limit, 0 for none
        bool linkedToFull = false; // the target is a link to /dev/full (the tool makes its name itself)
        bool needsDisplay = false;
    };
    const Case cases[] = {
        { "a short render", "tier-render", { "--seconds", "0.02", "--out", "TARGET" }, "r.wav", 4 },
        { "a short render", "tier-render", { "--seconds", "0.02", "--out", "TARGET" }, "/dev/full", 0 },
        { "a long render", "tier-render", { "--seconds", "1", "--out", "TARGET" }, "long.wav", 64 },
        { "a saved state",
          "tier-render",
          { "--seconds", "0.01", "--out", "x.wav", "--save-state", "TARGET" },
          "s.state",
          8 },
        { "a saved state",
          "tier-render",
          { "--seconds", "0.01", "--out", "x.wav", "--save-state", "TARGET" },
          "/dev/full",
          0 },
        { "a picture", "tier-shot", { "--seconds", "0.5", "--out", "TARGET" }, "p.png", 40, false, true },
        { "a picture", "tier-shot", { "--seconds", "0.5", "--out", "TARGET" }, "/dev/full", 0, false, true },
        { "a drum guide",
          "tier-drum-score",
          { "--kit", kit.getFullPathName(), "--bars", "1", "--bpm", "120", "--write-guide", "g" },
          "g-GMRockKit-120.wav",
          64 },
        { "a drum guide",
          "tier-drum-score",
          { "--kit", kit.getFullPathName(), "--bars", "1", "--bpm", "120", "--write-guide", "g" },
          "g-GMRockKit-120.wav",
          0,
          true },
        { "a drum guide in no folder",
          "tier-drum-score",
          { "--kit", kit.getFullPathName(), "--bars", "1", "--bpm", "120", "--write-guide", "none/g" },
          "none/g-GMRockKit-120.wav",
          0 },
    };

    const auto folder = juce::File::createTempFile ("tool-write-failure");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tool) + ", " + c.what + " to " + c.target
                      + (c.limitKb > 0 ? " limited to " + juce::String (c.limitKb) + " KB" : "")
                      + (c.linkedToFull ? ", a link to /dev/full" : ""));
        if (juce::String (c.tool) == "tier-drum-score" && !kit.isDirectory())
        {
            ADD_FAILURE() << "hydrogen-data's GMRockKit is not installed";
            continue;
        }
        const auto target = folder.getChildFile (c.target);
        if (c.linkedToFull)
        {
            target.deleteFile(); // what a row before left there
            ASSERT_EQ (symlink ("/dev/full", target.getFullPathName().toRawUTF8()), 0);
        }
        auto args = c.args;
        for (auto& a : args)
            if (a == "TARGET")
                a = c.target;

        const auto r = runTool (c.tool, folder, args, c.limitKb, c.needsDisplay);
        EXPECT_EQ (r.exitCode, 2) << r.out << r.err;
        EXPECT_TRUE (r.err.startsWith (juce::String (c.tool) + ": cannot write " + target.getFullPathName())) << r.err;
        // Nothing is reported as done: no figures after a render, no scores after a guide.
        EXPECT_FALSE (r.out.contains ("realtime factor")) << r.out;
        EXPECT_FALSE (r.out.contains ("recall")) << r.out;

        if (c.linkedToFull)
            target.deleteFile();
    }
    folder.deleteRecursively();
}
