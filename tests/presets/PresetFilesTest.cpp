/*
 * Drives the processor's preset files, default file, factory reset and A/B comparison, and checks
 * the name, user flag, status text and values each action leaves behind. Where a test builds
 * several processors, state passes between them only through a file: one instance writes it and a
 * fresh one reads it. The first constructor argument decides the starting point in these tests:
 * with true, a new processor takes up the default file if there is one, and otherwise the factory
 * preset "Follow - Hit On Every Hit". The second is true only for the instrument. The tests write
 * below the fixture's directory, which must start without a preset folder.
 */
#include "processor/ProcessorFixture.h"

#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"

#include <filesystem>
#include <sys/stat.h>

namespace
{
// TEST_F derives a class from this one for each test, so the helpers can stay protected and still
// be called by name.
class PresetFilesTest : public tiertest::ProcessorFixture
{
protected:
    static juce::String nameOf (tier::TierProcessor& p) { return p.store.getPresetName(); }

    // Compares whole names and returns the first match. With no match the result is -1, which must
    // be ruled out before it is used as an index.
    static int indexNamed (const juce::String& name)
    {
        const auto& presets = tier::factoryPresets();
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == name)
                return (int) i;
        return -1;
    }
};
} // namespace

TEST_F (PresetFilesTest, SavingNamesThePresetAfterTheFileAndLoadingTakesTheNameOfTheFileItReads)
{
    const auto folder = tier::TierProcessor::presetsFolder();
    // An assertion rather than an expectation, because the steps below write into this folder and
    // must not run if it lies elsewhere.
    ASSERT_TRUE (folder.isAChildOf (configDir));
    EXPECT_EQ (folder.getFileName(), "Presets");
    EXPECT_EQ (folder.getParentDirectory(), tier::TierProcessor::defaultPresetFile().getParentDirectory());
    // Asking for the path creates nothing, so the save below has to make both this folder and
    // "deep".
    EXPECT_FALSE (folder.exists());

    tier::TierProcessor source (false, false);
    // One parameter and one pattern step are changed, so the load has to bring back both kinds of
    // state.
    source.setParameterValue ("swing", 0.3f);
    source.editTier (
        2, [] (tier::TierProcessor::Tier& t) { t.steps[6].on = 1; }, false);
    const auto file = folder.getChildFile ("deep/My Kit.tier"); // folders that do not exist yet
    source.savePresetToFile (file);
    EXPECT_EQ (source.getStatus(), "Preset saved: My Kit");
    EXPECT_EQ (nameOf (source), "My Kit");
    EXPECT_TRUE (source.store.isUserPreset());
    ASSERT_TRUE (file.existsAsFile());

    // The copy holds the same bytes as "My Kit.tier", so the name "Other" can only come from the
    // file's own name.
    const auto copy = folder.getChildFile ("Other.tier");
    ASSERT_TRUE (file.copyFileTo (copy));
    tier::TierProcessor target (true, false);
    target.setStatus ("before");
    EXPECT_TRUE (target.loadPresetFromFile (copy));
    EXPECT_EQ (nameOf (target), "Other");
    EXPECT_TRUE (target.store.isUserPreset());
    EXPECT_FLOAT_EQ (target.getParameterValue ("swing"), 0.3f);
    EXPECT_EQ (target.getTier (2).steps[6].on, 1);
    EXPECT_EQ (target.getStatus(), "before"); // a successful load says nothing of its own
    // Loading a file into a new instance leaves no undo step, unlike the factory reset tested
    // below.
    EXPECT_FALSE (target.store.undoManager().canUndo());
}

TEST_F (PresetFilesTest, FilesThatCannotBeLoadedLeaveTheCurrentPresetAlone)
{
    const auto folder = tier::TierProcessor::presetsFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    const auto empty = folder.getChildFile ("Empty.tier");
    ASSERT_TRUE (empty.replaceWithText (""));
    const auto junk = folder.getChildFile ("Junk.tier");
    ASSERT_TRUE (junk.replaceWithText ("this is not a state"));
    const auto huge = folder.getChildFile ("Huge.tier");
    {
        // Sparse: one byte beyond the limit costs no disk space, and is never read.
        ASSERT_TRUE (huge.replaceWithText (""));
        // resize_file needs an existing file, hence the empty write first, and this overload
        // throws if it fails. The size is 256 * 1024 * 1024 + 1 bytes.
        std::filesystem::resize_file (std::filesystem::path (huge.getFullPathName().toStdString()), 268435457);
    }

    struct Case
    {
        juce::File file;
        const char* status;
    };
    // The first two files can be read and are refused for their content. The other three, too
    // large, missing or a folder, share the message for a failed read.
    const Case cases[] {
        { empty, "Invalid TIER state." },  { junk, "Unknown state." },
        { huge, "Cannot read preset." },   { folder.getChildFile ("Missing.tier"), "Cannot read preset." },
        { folder, "Cannot read preset." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        // A new processor for each case, since three cases expect the same status and a shared one
        // could still show the previous text.
        tier::TierProcessor p (true, false);
        // Set before the load, so a refused file that had already changed parameters would show up
        // below.
        p.setParameterValue ("swing", 0.2f);
        EXPECT_FALSE (p.loadPresetFromFile (c.file));
        EXPECT_EQ (p.getStatus(), c.status);
        EXPECT_EQ (nameOf (p), "Follow - Hit On Every Hit");
        EXPECT_FALSE (p.store.isUserPreset());
        EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.2f);
    }
}

TEST_F (PresetFilesTest, AFailedSaveKeepsTheNameAndFlag)
{
    // A plain file where the preset folder should be: no folder can be made below it.
    const auto blocker = configDir.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    tier::TierProcessor p (true, false);
    // The name and flag may change only once the write has succeeded, so both must still be those
    // of the starting preset.
    p.savePresetToFile (blocker.getChildFile ("Kit.tier"));
    EXPECT_EQ (p.getStatus(), "Preset write failed.");
    EXPECT_EQ (nameOf (p), "Follow - Hit On Every Hit");
    EXPECT_FALSE (p.store.isUserPreset());
}

TEST_F (PresetFilesTest, DefaultStateAndFactoryReset)
{
    const auto file = tier::TierProcessor::defaultPresetFile();
    {
        // The scopes end each instance before the next begins, so 0.9 can reach the second one
        // only through the default file.
        tier::TierProcessor p (true, false);
        p.setParameterValue ("humanize", 0.9f);
        p.saveAsDefault();
        EXPECT_EQ (p.getStatus(), "Saved as your default for new TIER instances.");
        EXPECT_EQ (nameOf (p), "Follow - Hit On Every Hit"); // saving a default renames nothing
        EXPECT_FALSE (p.store.isUserPreset());
    }
    ASSERT_TRUE (file.existsAsFile());
    {
        tier::TierProcessor p (true, false);
        EXPECT_FLOAT_EQ (p.getParameterValue ("humanize"), 0.9f);

        p.resetToFactoryDefault();
        EXPECT_EQ (p.getStatus(), "Factory reset: new instances start from the factory preset.");
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (nameOf (p), "INIT");
        EXPECT_EQ (p.store.getFactoryIndex(), 0);
        // The reset is a preset load like any other: it can be undone.
        EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Preset");
    }
    {
        // With the default file gone, a new instance starts from the "Follow" preset and its
        // humanize of 0.3, not from the INIT that the reset applied to the running instance.
        tier::TierProcessor p (true, false);
        EXPECT_EQ (nameOf (p), "Follow - Hit On Every Hit");
        EXPECT_FLOAT_EQ (p.getParameterValue ("humanize"), 0.3f);

        // Without a default file the reset still applies INIT and says so.
        p.resetToFactoryDefault();
        EXPECT_EQ (p.getStatus(), "Factory reset: new instances start from the factory preset.");
        EXPECT_EQ (nameOf (p), "INIT");
    }
}

TEST_F (PresetFilesTest, WritesAndDeletionsThatFailAreReported)
{
    // The child folder keeps the directory at this path from being empty, because JUCE's
    // deleteFile can remove an empty one.
    const auto file = tier::TierProcessor::defaultPresetFile();
    // A folder where the default file should be: it can be neither written nor deleted as a file.
    ASSERT_TRUE (file.getChildFile ("inside").createDirectory().wasOk());

    tier::TierProcessor p (true, false);
    p.saveAsDefault();
    EXPECT_EQ (p.getStatus(), "Default write failed.");

    p.resetToFactoryDefault();
    // INIT is applied even though the deletion fails; only the status tells the two outcomes
    // apart.
    EXPECT_EQ (nameOf (p), "INIT");
    EXPECT_TRUE (file.isDirectory());
    EXPECT_TRUE (p.getStatus().startsWith ("Factory reset:"));
    EXPECT_NE (p.getStatus(), "Factory reset: new instances start from the factory preset.");
    EXPECT_TRUE (p.getStatus().contains ("could not be deleted"));
}

TEST_F (PresetFilesTest, ABCompareSwitchesBetweenTwoWholeSettings)
{
    tier::TierProcessor p (true, false);
    EXPECT_FALSE (p.abActiveB());
    p.setParameterValue ("swing", 0.1f);
    p.editTier (
        0, [] (tier::TierProcessor::Tier& t) { t.steps[1].on = 1; }, false);

    // The first press fills B with the current setting: nothing audible changes.
    p.toggleAB();
    EXPECT_EQ (p.getStatus(), "B active");
    EXPECT_TRUE (p.abActiveB());
    EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.1f);
    EXPECT_EQ (p.getTier (0).steps[1].on, 1);

    p.setParameterValue ("swing", 0.4f);
    p.editTier (
        0, [] (tier::TierProcessor::Tier& t) { t.steps[1].on = 0; }, false);
    // Switching stores the side being left before restoring the other: B keeps swing 0.4 with the
    // step off, while A returns with 0.1 and the step on.
    p.toggleAB();
    EXPECT_EQ (p.getStatus(), "A active");
    EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.1f);
    EXPECT_EQ (p.getTier (0).steps[1].on, 1);

    p.toggleAB();
    EXPECT_EQ (p.getStatus(), "B active");
    EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.4f);
    EXPECT_EQ (p.getTier (0).steps[1].on, 0);

    // Copying keeps the active side and restores nothing; the next switch finds the copy.
    p.setParameterValue ("swing", 0.25f);
    p.copyAB();
    EXPECT_EQ (p.getStatus(), "Copied B to A");
    EXPECT_TRUE (p.abActiveB());
    EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.25f);
    // This edit follows the copy, so it belongs to B alone: A must come back with the copied 0.25,
    // not 0.05.
    p.setParameterValue ("swing", 0.05f);
    p.toggleAB();
    EXPECT_EQ (p.getStatus(), "A active");
    EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.25f);

    // The direction follows the active side, so the same call now copies A to B.
    p.copyAB();
    EXPECT_EQ (p.getStatus(), "Copied A to B");
    EXPECT_FALSE (p.abActiveB());
}

TEST_F (PresetFilesTest, AFileRestoredIntoTheInstrumentLandsOnTheTiersPage)
{
    // Looked up by name, so the test does not depend on the preset's place in the library.
    const int fill = indexNamed ("Classic 7-8 Turn");
    ASSERT_GE (fill, 0);
    tier::TierProcessor effect (false, false);
    effect.loadFactoryPreset (fill);
    // The file must carry a mode other than 0, or the instrument's check below would prove
    // nothing.
    ASSERT_EQ (effect.getParameterValue ("mode"), 2.0f);
    const auto file = tier::TierProcessor::presetsFolder().getChildFile ("Fill.tier");
    effect.savePresetToFile (file);

    tier::TierProcessor instrument (true, true);
    EXPECT_TRUE (instrument.loadPresetFromFile (file));
    // The instrument replaces the file's mode 2 with 0, yet still takes its name from the file.
    EXPECT_EQ (instrument.getParameterValue ("mode"), 0.0f);
    EXPECT_EQ (nameOf (instrument), "Fill");
}
