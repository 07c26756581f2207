#include "EditorFixture.h"

#include "editor/Palette.h"
#include "editor/guide/GuideStrip.h"
#include "editor/rows/FileDrop.h"
#include "support/StoredAudio.h"

using tier::test::countColour;
using tier::test::pump;
namespace palette = tier::palette;

namespace
{
class FileDropTest : public tier::test::EditorFixture
{
protected:
    juce::ComponentPeer::DragInfo info (const juce::StringArray& files, int y)
    {
        juce::ComponentPeer::DragInfo d;
        d.files = files;
        d.position = { 500, y };
        return d;
    }
    bool dragOver (const juce::StringArray& files, int y) { return peer().handleDragMove (info (files, y)); }
    bool drop (const juce::StringArray& files, int y)
    {
        peer().handleDragMove (info (files, y));
        const bool taken = peer().handleDragDrop (info (files, y));
        tick(); // the peer delivers the drop from the message loop
        return taken;
    }
    juce::ComponentPeer& peer() { return *editor->getPeer(); }

    std::size_t guideNotes() const
    {
        return processor->store.read ([] (const tier::Model& m) { return m.guideClip.notes.size(); });
    }
    /** Accent pixels along the top edge of a row: its drop frame. */
    int frameOf (int row)
    {
        return countColour (shot (*editor->rows[(size_t) row]), { 10, 1, 170, 2 }, palette::accent, 40);
    }
};
} // namespace

TEST_F (FileDropTest, TheTargetFollowsThePointerAndLeavingRemovesEveryFrame)
{
    const auto wav = writeWav ("a.wav", 0.5).getFullPathName();
    struct Case
    {
        int y, target;
    };
    // The bands of the guide strip and of the rows (each row and two pixels around it); elsewhere
    // the selected tier (0).
    for (auto c : { Case { 86, -1 }, Case { 195, -1 }, Case { 196, 0 }, Case { 269, 0 }, Case { 270, 1 },
                    Case { 417, 2 }, Case { 491, 3 }, Case { 492, 0 }, Case { 60, 0 }, Case { 650, 0 } })
    {
        EXPECT_TRUE (dragOver ({ wav }, c.y));
        EXPECT_EQ (editor->currentView().dropTarget, c.target) << "y " << c.y;
    }

    dragOver ({ wav }, 300);
    EXPECT_GT (frameOf (1), 50);
    EXPECT_EQ (frameOf (0), 0);

    peer().handleDragExit (info ({ wav }, 300));
    EXPECT_EQ (editor->currentView().dropTarget, tier::filedrop::none);
    EXPECT_EQ (frameOf (1), 0);

    // A list of files nobody takes is refused: no target shows.
    const auto text = configDir.getChildFile ("notes.txt");
    text.replaceWithText ("x");
    EXPECT_FALSE (dragOver ({ text.getFullPathName() }, 300));
    EXPECT_EQ (editor->currentView().dropTarget, tier::filedrop::none);
    EXPECT_FALSE (peer().handleDragDrop (info ({ text.getFullPathName() }, 300)));
}

TEST_F (FileDropTest, SamplesLoadFromTheRowUnderThePointerOnward)
{
    const juce::StringArray files { writeWav ("one.wav", 0.5).getFullPathName(),
                                    writeWav ("two.wav", 0.5).getFullPathName(),
                                    writeWav ("three.wav", 0.5).getFullPathName() };
    ASSERT_TRUE (drop (files, 200 + 74 * 2 + 30));
    EXPECT_EQ (editor->currentView().dropTarget, tier::filedrop::none);
    EXPECT_EQ (editor->currentView().selected, 3);
    waitForLoads();
    EXPECT_EQ (tier (2).name, "one");
    EXPECT_EQ (tier (3).name, "two");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE (tier (i).name, "three");
    EXPECT_EQ (undo().getUndoDescription(), "Load sample");

    // The row shows the waveform and the sample's name.
    EXPECT_EQ (tier::TierRow::sourceText (editor->currentView().tiers[3]), "two");
    EXPECT_GT (countColour (shot (*editor->rows[3]), { 200, 2, 880, 18 },
                            palette::bg1.overlaidWith (palette::text.withAlpha (0.3f)), 16),
               100);
}

TEST_F (FileDropTest, ClipsBecomeTheGuideWhereverTheyLand)
{
    const auto midi = tier::test::writeMidiClip (configDir.getChildFile ("groove.mid"), 4, 1.0).getFullPathName();
    const auto wav = writeWav ("loop.wav", 0.5).getFullPathName();
    const auto rowBefore = tier (1);

    // A MIDI clip on row 1: the guide, the row and the selection stay.
    ASSERT_TRUE (drop ({ midi }, 270 + 30));
    EXPECT_EQ (guideNotes(), 4u);
    EXPECT_EQ (tier (1).name, rowBefore.name);
    EXPECT_EQ (editor->currentView().selected, 0);

    // On the guide strip: the MIDI clip first, then a sample, which goes to row 0.
    processor->clearGuide();
    ASSERT_TRUE (drop ({ midi, wav }, 120));
    waitForLoads();
    EXPECT_EQ (guideNotes(), 4u);
    EXPECT_EQ (tier (0).name, "loop");

    // An audio clip first on the guide strip becomes the guide slot's sample.
    processor->clearGuide();
    ASSERT_TRUE (drop ({ wav }, 120));
    EXPECT_EQ (tier (tier::guideSlot).name, "loop");
}

// An audio guide whose file is gone (too long to be copied into the song) still leads with its
// hits but is not heard: after a rate change and after a restore the strip names it in red, the
// status says so, HEAR stays away and REMOVE still takes it off.
TEST_F (FileDropTest, AGuideClipWhoseFileIsGoneIsNamedMissingAndCanBeRemoved)
{
    const auto wav = writeWav ("gone.wav", 2.0);
    ASSERT_TRUE (drop ({ wav.getFullPathName() }, 120));
    ASSERT_NE (tier (tier::guideSlot).sample, nullptr);
    ASSERT_GT (guideNotes(), 0u);
    const auto notes = guideNotes();
    tick();
    EXPECT_TRUE (editor->hearChip.isVisible());
    EXPECT_EQ (tier::GuideStrip::missingText (editor->currentView().tiers[(size_t) tier::guideSlot]), "");
    EXPECT_EQ (countColour (shot (editor->guideStrip), { 190, 40, 400, 30 }, palette::red, 40), 0);

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto saved = tier::test::withoutStoredAudio (state, tier::guideSlot);
    ASSERT_GT (saved.getSize(), 0u);
    ASSERT_TRUE (wav.deleteFile());

    const auto expectMissing = [&] (const char* how)
    {
        SCOPED_TRACE (how);
        tick();
        EXPECT_EQ (tier::GuideStrip::missingText (editor->currentView().tiers[(size_t) tier::guideSlot]),
                   "MISSING: gone.wav");
        EXPECT_GT (countColour (shot (editor->guideStrip), { 190, 40, 400, 30 }, palette::red, 40), 60);
        EXPECT_TRUE (editor->shownStatus().startsWith ("Missing: gone.wav (the guide clip's audio was not found)"))
            << editor->shownStatus();
        EXPECT_EQ (guideNotes(), notes);
        EXPECT_FALSE (editor->hearChip.isVisible());
        EXPECT_TRUE (editor->removeChip.isVisible());
    };

    // The host changes the rate and the sample cannot be made again.
    processor->refetchSample = [] (const tier::TierSlot&) { return tier::SamplePtr {}; };
    processor->prepareToPlay (44100.0, 512);
    expectMissing ("rate change");

    // A new window on a new instance restores the song.
    open (false);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    expectMissing ("restore");

    mouse->click (editor->removeChip, editor->removeChip.getLocalBounds().getCentre());
    tick();
    EXPECT_EQ (guideNotes(), 0u);
    EXPECT_EQ (tier::GuideStrip::missingText (editor->currentView().tiers[(size_t) tier::guideSlot]), "");
    EXPECT_EQ (countColour (shot (editor->guideStrip), { 190, 40, 400, 30 }, palette::red, 40), 0);
    EXPECT_FALSE (editor->removeChip.isVisible());
}

TEST_F (FileDropTest, APresetLoadsAndEndsTheList)
{
    processor->loadBuiltin (3, 2);
    const auto preset = configDir.getChildFile ("Mine.tier");
    processor->savePresetToFile (preset);
    ASSERT_TRUE (preset.existsAsFile());
    processor->clearSlot (3);
    tick();

    const auto second = writeWav ("second.wav", 0.5).getFullPathName();
    ASSERT_TRUE (drop ({ preset.getFullPathName(), second }, 250));
    waitForLoads();
    EXPECT_EQ (tier (3).builtin, 2);
    EXPECT_EQ (processor->store.getPresetName(), "Mine");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE (tier (i).name, "second");
}

TEST_F (FileDropTest, ADropOffTheTiersPageShowsItAndLoadsIntoTheSelectedTier)
{
    editor->selectTier (2);
    processor->setParameterValue ("mode", 2.0f);
    tick();
    ASSERT_EQ (editor->page(), 2);
    ASSERT_TRUE (drop ({ writeWav ("kick.wav", 0.3).getFullPathName() }, 300));
    EXPECT_EQ (editor->page(), 0);
    EXPECT_EQ (processor->getParameterValue ("mode"), 0.0f);
    EXPECT_TRUE (editor->rows[2]->isVisible());
    waitForLoads();
    EXPECT_EQ (tier (2).name, "kick");
}

TEST_F (FileDropTest, AnUnreadableSampleLeavesTheTierAndSaysWhy)
{
    const auto bad = configDir.getChildFile ("broken.wav");
    bad.replaceWithText ("not audio at all");
    const auto before = tier (1);
    ASSERT_TRUE (drop ({ bad.getFullPathName() }, 300));
    waitForLoads();
    EXPECT_EQ (tier (1).kind, before.kind);
    EXPECT_EQ (tier (1).sample, before.sample);
    EXPECT_FALSE (tier (1).loading);
    EXPECT_TRUE (processor->getStatus().contains ("broken.wav")) << processor->getStatus();
    EXPECT_EQ (editor->shownStatus(), processor->getStatus());

    // On the guide strip the clip is refused at once and the guide stays as it was.
    processor->setStatus ({});
    const auto clipBefore = guideNotes();
    ASSERT_TRUE (drop ({ bad.getFullPathName() }, 120));
    EXPECT_EQ (guideNotes(), clipBefore);
    EXPECT_EQ (tier (tier::guideSlot).sample, nullptr);
    EXPECT_TRUE (processor->getStatus().isNotEmpty());
    EXPECT_EQ (editor->shownStatus(), processor->getStatus());
}
