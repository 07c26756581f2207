#include "EditorFixture.h"

#include "analysis/BuiltinSounds.h"
#include "editor/Palette.h"

#include <functional>
#include <utility>
#include <vector>

using tier::TierRow;
using tier::test::countColour;
using tier::test::pump;
namespace palette = tier::palette;

namespace
{
class TierRowTest : public tier::test::EditorFixture
{
protected:
    TierRow& row (int i) { return *editor->rows[(size_t) i]; }

    /** The middle of step column c of a row, at height y of the row. */
    juce::Point<int> cell (int c, int y = 50) const
    {
        const float cellW = (float) (editor->rows[0]->getWidth() - TierRow::gridLeft) / 16.0f;
        return { TierRow::gridLeft + (int) (((float) c + 0.5f) * cellW), y };
    }
    /** A point inside the last pixels of column c, where a block's length is grabbed. */
    juce::Point<int> tail (int c) const
    {
        const float cellW = (float) (editor->rows[0]->getWidth() - TierRow::gridLeft) / 16.0f;
        return { TierRow::gridLeft + (int) ((float) (c + 1) * cellW) - 3, 50 };
    }

    void setStep (int t, int c, float velocity, int length = 1)
    {
        processor->editTier (
            t,
            [=] (tier::TierSlot& slot)
            {
                auto& s = slot.steps[(size_t) c];
                s.on = 1;
                s.velocity = velocity;
                s.length = (std::uint8_t) length;
            },
            false);
        tick();
        processor->store.clearUndoHistory();
    }
};
} // namespace

TEST_F (TierRowTest, RowsSitUnderTheRulerAndShowAnEmptyTier)
{
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (row (i).getBounds(), juce::Rectangle<int> (16, 198 + 74 * i, 1088, 70));
        EXPECT_TRUE (row (i).isShowing());
    }
    // Tier 2 of the default state is empty.
    const auto empty = tier (1);
    ASSERT_EQ (empty.kind, 0);
    EXPECT_EQ (TierRow::sourceText (empty), "DROP AUDIO HERE");
    const auto image = shot (row (1));
    EXPECT_GT (countColour (image, { 10, 9, 9, 9 }, palette::bg1.overlaidWith (palette::red.withAlpha (0.35f)), 16), 0)
        << "the on lamp of an empty tier is a faint red";
    // Dim text in the source box, no lit lamp.
    EXPECT_GT (countColour (image, { 47, 4, 120, 20 }, palette::dim, 30), 10);
    EXPECT_EQ (countColour (image, { 8, 29, 176, 18 }, palette::accent, 20), 0);

    // A missing file shows its name in red.
    tier::TierSlot missing;
    missing.kind = 1;
    missing.path = "/nowhere/kick.wav";
    EXPECT_EQ (TierRow::sourceText (missing), "MISSING: kick.wav");
    processor->editTier (
        1, [] (tier::TierSlot& t) { t.kind = 1, t.path = "/nowhere/kick.wav"; }, false);
    tick();
    EXPECT_GT (countColour (shot (row (1)), { 47, 4, 120, 20 }, palette::red, 30), 10);
}

TEST_F (TierRowTest, ClickingAnEmptyCellDrawsAStepSwitchesToPatternAndIsOneUndoStep)
{
    processor->loadBuiltin (1, 1);
    setParam (1, "trig", 1.0f);
    setParam (1, "on", 0.0f);
    tick();
    processor->store.clearUndoHistory();

    mouse->click (row (1), cell (5));
    EXPECT_EQ (editor->currentView().selected, 1);
    EXPECT_EQ (tier (1).steps[5].on, 1);
    EXPECT_FLOAT_EQ (tier (1).steps[5].velocity, 0.8f);
    EXPECT_EQ (param (1, "trig"), 2.0f);
    EXPECT_EQ (param (1, "on"), 1.0f);
    EXPECT_TRUE (processor->getStatus().startsWith ("Tier 2 now plays its drawn pattern."));
    EXPECT_FALSE (row (1).gestureOpen());
    EXPECT_EQ (undo().getUndoDescription(), "Pattern");

    // The drawn bar is accent-coloured in column 5 only.
    tick();
    auto image = shot (row (1));
    const auto column = [&] (int c) { return juce::Rectangle<int> (cell (c).x - 10, 60, 20, 8); };
    EXPECT_GT (countColour (image, column (5), palette::accent, 60), 50);
    EXPECT_EQ (countColour (image, column (6), palette::accent, 60), 0);

    // On a tier already in a pattern mode the click changes the step only and says nothing.
    processor->setStatus ("before");
    mouse->click (row (1), cell (7));
    EXPECT_EQ (processor->getStatus(), "before");

    // Two clicks, two steps: the first undo takes the second step, the next the first click with
    // the tier's switch to its pattern and on, and nothing is left to undo.
    undo().undo();
    EXPECT_EQ (tier (1).steps[7].on, 0);
    EXPECT_EQ (tier (1).steps[5].on, 1);
    EXPECT_EQ (param (1, "trig"), 2.0f);
    undo().undo();
    tick();
    EXPECT_EQ (tier (1).steps[5].on, 0);
    EXPECT_EQ (param (1, "trig"), 1.0f);
    EXPECT_EQ (param (1, "on"), 0.0f);
    EXPECT_FALSE (undo().canUndo());
    undo().redo();
    tick();
    EXPECT_EQ (tier (1).steps[5].on, 1);
    EXPECT_EQ (param (1, "trig"), 2.0f);
    EXPECT_EQ (param (1, "on"), 1.0f);
}

TEST_F (TierRowTest, AltClicksCycleRatchetsAndDividersShow)
{
    setStep (0, 2, 0.8f);
    for (int expected : { 2, 3, 4, 1, 2 })
    {
        mouse->click (row (0), cell (2), juce::ModifierKeys::altModifier);
        mouse->wait (500); // not a double-click
        EXPECT_EQ (tier (0).steps[2].ratchets, expected);
        EXPECT_EQ (undo().getUndoDescription(), "Pattern");
    }
    // Two ratchets: one dark divider in the middle of the bar.
    tick();
    const auto image = shot (row (0));
    const int mid = cell (2).x;
    EXPECT_GT (countColour (image, { mid - 2, 45, 4, 10 }, palette::bg0, 20), 0);
}

TEST_F (TierRowTest, DragsEditLengthVelocityAndSemitonesAsOneStepEach)
{
    setStep (0, 4, 0.3f);
    setStep (0, 6, 0.8f); // covered by the length drag below: reset

    // The tail of a one-step block, dragged right over three cells.
    mouse->press (row (0), tail (4));
    EXPECT_EQ (row (0).dragMode, 3);
    mouse->drag (row (0), cell (5));
    mouse->drag (row (0), cell (6));
    mouse->drag (row (0), cell (7));
    mouse->release (row (0), cell (7));
    EXPECT_EQ (tier (0).steps[4].length, 4);
    EXPECT_EQ (tier (0).steps[6].on, 0);
    EXPECT_EQ (undo().getUndoDescription(), "Pattern");
    undo().undo();
    EXPECT_EQ (tier (0).steps[4].length, 1) << "the whole drag is one step";
    EXPECT_EQ (tier (0).steps[6].on, 1);
    undo().redo();

    // Dragging left of the step's own column gives length 1.
    mouse->wait (500);
    mouse->press (row (0), tail (7));
    mouse->drag (row (0), cell (1));
    mouse->release (row (0), cell (1));
    EXPECT_EQ (tier (0).steps[4].length, 1);

    // Up by 35 px: velocity + 0.5.
    mouse->wait (500);
    const auto grab = cell (4, 60);
    mouse->press (row (0), grab);
    EXPECT_EQ (row (0).dragMode, 4);
    mouse->drag (row (0), grab - juce::Point<int> (0, 20));
    mouse->drag (row (0), grab - juce::Point<int> (0, 35));
    mouse->release (row (0), grab - juce::Point<int> (0, 35));
    EXPECT_NEAR (tier (0).steps[4].velocity, 0.8f, 1e-5f);

    // With shift, up by 12 px: two semitones; the label shows over the block.
    mouse->wait (500);
    mouse->press (row (0), grab, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (row (0).dragMode, 5);
    mouse->drag (row (0), grab - juce::Point<int> (0, 12));
    mouse->release (row (0), grab - juce::Point<int> (0, 12));
    EXPECT_EQ (tier (0).steps[4].semitones, 2);
    EXPECT_EQ (undo().getUndoDescription(), "Pattern");
    tick();
    EXPECT_GT (countColour (shot (row (0)), { cell (4).x - 20, 56, 40, 14 }, palette::text, 20), 5);

    // Far down: the limits hold.
    mouse->wait (500);
    mouse->press (row (0), grab, juce::ModifierKeys::shiftModifier);
    mouse->drag (row (0), grab + juce::Point<int> (0, 400));
    mouse->release (row (0), grab + juce::Point<int> (0, 400));
    EXPECT_EQ (tier (0).steps[4].semitones, -24);
}

TEST_F (TierRowTest, RightDragErasesAndAClickThatChangesNothingAddsNoStep)
{
    setStep (0, 3, 0.8f);
    setStep (0, 5, 0.8f, 2);

    // A right-click on an empty column changes nothing and records nothing.
    mouse->click (row (0), cell (1), juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (undo().canUndo());

    mouse->press (row (0), cell (1), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (row (0).dragMode, 2);
    for (int c = 2; c <= 7; ++c)
        mouse->drag (row (0), cell (c));
    mouse->release (row (0), cell (7));
    EXPECT_EQ (tier (0).steps[3].on, 0);
    EXPECT_EQ (tier (0).steps[5].on, 0);
    EXPECT_EQ (undo().getUndoDescription(), "Pattern");
    undo().undo();
    EXPECT_EQ (tier (0).steps[3].on, 1);
    EXPECT_EQ (tier (0).steps[5].on, 1);
}

TEST_F (TierRowTest, HeaderClicksSwitchTheTierAndItsTriggerModes)
{
    processor->loadBuiltin (2, 0);
    struct Case
    {
        const char* what;
        juce::Point<int> at;
        float trigBefore, trigAfter;
    };
    const Case cases[] = {
        { "RHYTHM on from Pattern gives Pattern on hits", { 30, 38 }, 2, 3 },
        { "RHYTHM on from Free gives Guide", { 30, 38 }, 0, 1 },
        { "RHYTHM off from Pattern on hits leaves Pattern", { 30, 38 }, 3, 2 },
        { "RHYTHM off from Guide gives Free", { 30, 38 }, 1, 0 },
        { "PATTERN on from Guide gives Pattern on hits", { 150, 38 }, 1, 3 },
        { "PATTERN off from Pattern in gaps gives Guide", { 150, 38 }, 4, 1 },
        { "the info line swaps hits and gaps", { 60, 55 }, 3, 4 },
        { "and back", { 60, 55 }, 4, 3 },
        { "the info line of a Guide tier does nothing", { 60, 55 }, 1, 1 },
    };
    for (const auto& c : cases)
    {
        setParam (2, "trig", c.trigBefore);
        mouse->wait (500);
        mouse->click (row (2), c.at);
        EXPECT_EQ (param (2, "trig"), c.trigAfter) << c.what;
    }

    const float on = param (2, "on");
    mouse->wait (500);
    mouse->click (row (2), { 14, 13 });
    EXPECT_NE (param (2, "on"), on);
    const float notes = param (2, "notes");
    mouse->wait (500);
    mouse->click (row (2), { 95, 38 });
    EXPECT_NE (param (2, "notes"), notes);

    // Pattern on hits: both lamps lit, the info line says so.
    setParam (2, "trig", 3.0f);
    setParam (2, "notes", 0.0f);
    tick();
    const auto image = shot (row (2));
    EXPECT_GT (countColour (image, { 10, 31, 50, 14 }, palette::text, 30), 5) << "RHYTHM label lit";
    EXPECT_GT (countColour (image, { 130, 31, 50, 14 }, palette::text, 30), 5) << "PATTERN label lit";
    EXPECT_EQ (countColour (image, { 70, 31, 50, 14 }, palette::text, 30), 0) << "NOTES label unlit";
}

TEST_F (TierRowTest, SourceMenuListsItsItemsByBuildAndState)
{
    const auto items = [] (const juce::PopupMenu& menu)
    {
        std::vector<juce::PopupMenu::Item> out;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            out.push_back (it.getItem());
        return out;
    };

    processor->loadBuiltin (3, 10);
    tick();
    auto top = items (row (3).makeSourceMenu());
    ASSERT_EQ (top.size(), 6u);
    EXPECT_EQ (top[0].text, "Load audio file...");
    EXPECT_EQ (top[1].text, "Built-in sounds");
    EXPECT_EQ (top[2].text, "The track itself (tier its own hits)");
    EXPECT_FALSE (top[2].isTicked);
    EXPECT_TRUE (top[3].isSeparator);
    EXPECT_EQ (top[4].text, "Clear this tier's pattern");
    EXPECT_EQ (top[5].text, "Remove the sample");
    EXPECT_TRUE (top[5].isEnabled);

    // VOICE comes back after LOOPS: a second header.
    juce::StringArray headers, ticked;
    for (const auto& item : items (*top[1].subMenu))
    {
        if (item.isSectionHeader)
            headers.add (item.text);
        else if (item.isTicked)
            ticked.add (item.text);
    }
    EXPECT_EQ (headers.joinIntoString (","), "PERC,TONAL,VOICE,LOOPS,VOICE");
    EXPECT_EQ (ticked.joinIntoString (","), tier::builtinSounds[10].name);

    // An empty tier cannot lose its sample.
    EXPECT_FALSE (items (row (1).makeSourceMenu())[5].isEnabled);

    // A click on the source box opens the menu.
    mouse->click (row (3), { 100, 14 });
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    open (true);
    for (const auto& item : items (row (0).makeSourceMenu()))
        EXPECT_NE (item.text, "The track itself (tier its own hits)");
}

TEST_F (TierRowTest, SourceMenuChoicesChangeTheTier)
{
    setStep (1, 0, 0.8f);
    row (1).sourceMenuChosen (100 + 7);
    EXPECT_EQ (tier (1).builtin, 7);
    EXPECT_EQ (tier (1).name, tier::builtinSounds[7].name);
    EXPECT_EQ (undo().getUndoDescription(), "Load sample");
    tick();
    EXPECT_GT (countColour (shot (row (1)), { 200, 2, 880, 18 },
                            palette::bg1.overlaidWith (palette::text.withAlpha (0.3f)), 16),
               100)
        << "the waveform, at rest";

    row (1).sourceMenuChosen (2);
    EXPECT_EQ (tier (1).kind, 2);
    EXPECT_EQ (TierRow::sourceText (tier (1)), "THE TRACK ITSELF");
    EXPECT_EQ (undo().getUndoDescription(), "Edit tier");

    row (1).sourceMenuChosen (3);
    EXPECT_EQ (tier (1).steps[0].on, 0);
    EXPECT_EQ (tier (1).kind, 2) << "the source stays";
    EXPECT_EQ (undo().getUndoDescription(), "Edit tier");

    row (1).sourceMenuChosen (4);
    EXPECT_EQ (tier (1).kind, 0);

    const auto before = undo().getUndoDescriptions();
    for (int id : { 0, -1, 5, 99, 100 + tier::numBuiltinSounds })
        row (1).sourceMenuChosen (id);
    EXPECT_EQ (tier (1).kind, 0);
    EXPECT_EQ (undo().getUndoDescriptions(), before);
}

TEST_F (TierRowTest, AHeldDragEndsCleanlyWhenItsSampleIsReplacedOrTheWindowCloses)
{
    processor->loadBuiltin (0, 1);
    setStep (0, 2, 0.3f);

    // A file load that finishes during the drag waits for it: the drag is one step, the load another.
    const auto wav = writeWav ("loop.wav", 1.0);
    const auto grab = cell (2, 60);
    mouse->press (row (0), grab);
    mouse->drag (row (0), grab - juce::Point<int> (0, 14));
    processor->loadFile (0, wav);
    for (int i = 0; i < 20; ++i)
        pump (25);
    EXPECT_TRUE (row (0).gestureOpen());
    EXPECT_TRUE (tier (0).loading);
    EXPECT_EQ (tier (0).builtin, 1) << "not replaced while the button is held";
    mouse->release (row (0), grab - juce::Point<int> (0, 14));
    waitForLoads();
    EXPECT_EQ (tier (0).name, "loop");
    EXPECT_EQ (undo().getUndoDescriptions().joinIntoString (","), "Load sample,Pattern");

    // A sample replaced at once under a held drag ends the gesture; the rest of it is ignored.
    processor->store.clearUndoHistory();
    mouse->wait (500);
    mouse->press (row (0), grab);
    mouse->drag (row (0), grab - juce::Point<int> (0, 14));
    processor->loadBuiltin (0, 5);
    const float velocity = tier (0).steps[2].velocity;
    mouse->drag (row (0), grab - juce::Point<int> (0, 60)); // before the window's next refresh
    EXPECT_FALSE (row (0).gestureOpen());
    EXPECT_EQ (processor->store.openEdits(), 0);
    EXPECT_EQ (tier (0).steps[2].velocity, velocity);
    tick();
    mouse->release (row (0), grab);
    EXPECT_EQ (processor->store.openEdits(), 0);

    // The window closes with the button held: the drag so far is one undo step.
    processor->store.clearUndoHistory();
    mouse->wait (500);
    mouse->press (row (0), grab);
    mouse->drag (row (0), grab - juce::Point<int> (0, 7));
    mouse->drag (row (0), grab - juce::Point<int> (0, 14));
    const float dragged = tier (0).steps[2].velocity;
    editor->removeFromDesktop();
    mouse.reset();
    editor.reset();
    EXPECT_EQ (processor->store.openEdits(), 0);
    EXPECT_EQ (undo().getUndoDescription(), "Pattern");
    EXPECT_NEAR (dragged, velocity + 0.2f, 1e-5f);
    undo().undo();
    EXPECT_NEAR (tier (0).steps[2].velocity, velocity, 1e-5f);
    EXPECT_FALSE (undo().canUndo());
}

namespace
{
/** The file dialog on the desktop, if one is open. */
juce::Component* fileDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            return box;
    return nullptr;
}
} // namespace

TEST_F (TierRowTest, LoadAudioFileOpensTheDialogAndACancelLoadsNothing)
{
    const auto before = tier (2);
    row (2).sourceMenuChosen (1);
    tick();
    auto* box = fileDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Sample for tier 3");
    box->exitModalState (0);
    tick();
    EXPECT_EQ (fileDialog(), nullptr);
    EXPECT_EQ (tier (2).kind, before.kind);
    EXPECT_FALSE (processor->isLoadPending (2));
}

TEST_F (TierRowTest, EveryFileDialogClosesWithTheWindow)
{
    // A dialog left open when the host deletes the window would stay on the desktop tied to
    // nothing, and JUCE aborts when it shuts down with it still modal.
    const std::vector<std::pair<juce::String, std::function<void (tier::TierEditor&)>>> dialogs {
        { "Sample for tier 3", [] (tier::TierEditor& e) { e.rows[2]->sourceMenuChosen (1); } },
        { "Save TIER preset", [] (tier::TierEditor& e) { e.browser.savePresetAs(); } },
        { "Load TIER preset", [] (tier::TierEditor& e) { e.browser.loadPresetFile(); } },
    };
    for (const auto& [title, openDialog] : dialogs)
    {
        SCOPED_TRACE (title);
        open (false);
        const auto before = tier (2);
        openDialog (*editor);
        tick();
        auto* box = fileDialog();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), title);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

        editor->removeFromDesktop();
        mouse.reset();
        editor.reset();
        tick();
        EXPECT_EQ (fileDialog(), nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (tier (2).kind, before.kind);
        EXPECT_FALSE (processor->isLoadPending (2));
    }
}
