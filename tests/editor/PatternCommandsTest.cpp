/*
 * Drives the window's grid, length, rhythm, clear, learn, guide, roll, fill and settings commands
 * with simulated mouse clicks, then checks what reached the processor's model, its parameters, the
 * status text, the undo history and the controls themselves. A click runs the window's real
 * command code; where that code would open a menu, the replaced hook records the menu and keeps
 * its callback, and the test later calls that callback with an item id. Window and processor are
 * refreshed by timers, so a test has to wait with tick() after a change before it reads a control.
 * Setup steps clear the undo history afterwards, so that the counts a test compares cover only its
 * own actions.
 */
#include "WidgetHarness.h"
#include "WindowHarness.h"
#include "support/ConfigFolderTest.h"

#include "editor/TierEditor.h"
#include "editor/commands/PatternEdits.h"
#include "processor/StatusTexts.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using tier::test::Mouse;
using tier::test::pump;

namespace
{
/** A menu as a user sees it: ids, texts, ticks and section headers, in order. */
struct ShownItem
{
    int id;
    juce::String text;
    bool ticked, enabled, header;
};

// Flattens the menu into plain values, because the menu is handed to the hook by value and is gone
// when the hook returns. The iterator stays on the top level and does not enter submenus.
std::vector<ShownItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<ShownItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.itemID, item.text, item.isTicked, item.isEnabled, item.isSectionHeader });
    }
    return items;
}

/** One processor and its window on the virtual desktop. Menus and the folder browser are answered
    by the test: the window's own command code runs, only the popup and the file browser are not
    shown. */
class CommandWindow
{
public:
    // The last processor argument is false, unlike in the tests that check what a new instance
    // starts with, so a saved default plays no part in the starting state.
    explicit CommandWindow (bool instrument = false)
        : processor (true, instrument, false)
        , editor (tier::test::openWindow (processor))
    {
        // click() insists on isShowing(), which is true only for a component whose top-level
        // parent is visible and on the desktop.
        editor->addToDesktop (0);
        editor->setVisible (true);
        // The hook returns without choosing anything. The window's callback stays in pendingAnswer
        // until answer() runs it, so a test can change things between opening the menu and picking
        // from it.
        editor->commands.showMenu
            = [this] (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> answer)
        {
            shownMenu = itemsOf (menu);
            menuTarget = options.getTargetComponent();
            menuColumns = options.getMaximumNumColumns();
            pendingAnswer = std::move (answer);
        };
        editor->commands.revealFolder = [this] (const juce::File& folder) { revealed.push_back (folder); };
        // Let the first refresh finish before the history is cleared, so that undoSteps() starts
        // at 0 for the test.
        tick();
        processor.clearUndoHistory();
    }
    // Also runs after a test has already reset the editor, as the one about late menu answers
    // does.
    ~CommandWindow() { tier::test::closeWindow (editor); }

    /** Returns once the window has refreshed completely after everything done so far. A fixed
        wait is not enough on a busy machine, where a timer tick can come late: the status text is
        set to a marker and back, and each is waited for until the window shows it. */
    void tick()
    {
        // With the window gone there is no shown text to wait for, so a fixed wait has to do.
        if (editor == nullptr)
            return pump (80);
        // Setting the current status alone would prove nothing, since the window may already show
        // it and the wait would end at once. The marker forces a visible change first, and putting
        // the old text back leaves getStatus() as the test expects it.
        const auto status = processor.getStatus();
        for (const auto& shown : { juce::String ("(refresh)"), status })
        {
            processor.setStatus (shown);
            // Gives up after about five seconds per text without failing here; a window that never
            // refreshed shows up in the checks that follow.
            for (int waited = 0; editor->shownStatus() != shown && waited < 5000; waited += 10)
                pump (10);
        }
    }

    // The assertion leaves only this function, not the test that called it, so a hidden control is
    // reported and the test carries on without the click.
    void click (juce::Component& c)
    {
        ASSERT_TRUE (c.isShowing()) << c.getName();
        mouse.click (c, c.getLocalBounds().getCentre());
        tick();
    }

    /** Clicks a chip that opens a menu, then picks `id` from it as the user would. */
    void choose (juce::Component& chip, int id)
    {
        click (chip);
        ASSERT_TRUE (pendingAnswer != nullptr);
        answer (id);
    }
    void answer (int id)
    {
        // The callback is taken out and the member emptied before the call, so a callback that
        // opens another menu can store its own answer without it being wiped afterwards. It also
        // means that each answer is used once.
        auto act = std::move (pendingAnswer);
        pendingAnswer = nullptr;
        act (id);
        tick();
    }

    // Describes the step that the next undo would take back, which is the latest recorded one.
    juce::String undoName() { return processor.store.undoManager().getUndoDescription(); }
    int undoSteps() { return processor.store.undoManager().getUndoDescriptions().size(); }
    // Returns a copy taken inside the store's read call, so the result stays as it was while later
    // clicks change the model. fill() works the same way.
    tier::Pattern pattern()
    {
        return processor.store.read ([] (const tier::Model& m) { return m.pattern; });
    }
    tier::FillProgram fill()
    {
        return processor.store.read ([] (const tier::Model& m) { return m.fillProgram; });
    }

    // Gives every slot an empty row and then lets `steps` fill it; the slot number is passed so
    // that rows can differ. The history is cleared at the end, so a test's next undo takes back
    // its own edit and not this setup.
    void setPattern (int stepsPerBar, int length, const std::function<void (tier::StepArray&, int slot)>& steps)
    {
        processor.editPattern (
            [&] (tier::Pattern& p, std::array<tier::TierSlot, tier::slotCount>& slots, tier::FillProgram&)
            {
                p.stepsPerBar = stepsPerBar;
                p.length = length;
                for (int s = 0; s < tier::slotCount; ++s)
                {
                    // Start from default steps, or steps left by an earlier case would survive in
                    // places that the callback does not write.
                    slots[(size_t) s].steps = {};
                    steps (slots[(size_t) s].steps, s);
                }
            },
            false);
        processor.clearUndoHistory();
        tick();
    }

    // The order of these members matters. JUCE has to be up before the processor and down after
    // it, the editor is built on the processor and destroyed before it, and the mouse dereferences
    // the editor when it is constructed.
    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor;
    std::unique_ptr<tier::TierEditor> editor;
    Mouse mouse { *editor };

    std::vector<ShownItem> shownMenu;
    // Not owned and only compared with a chip's address, so it must not be followed once the
    // window is closed.
    juce::Component* menuTarget = nullptr;
    int menuColumns = 0;
    std::function<void (int)> pendingAnswer;
    std::vector<juce::File> revealed;
};

// The base class supplies configDir, the folder in which these tests expect the default preset and
// the preset folder to lie. JUCE counts its initialisers, so the one inside a CommandWindow does
// not shut JUCE down while this one is held.
class PatternCommandsTest : public tier::test::ConfigFolderTest
{
protected:
    // Held for the whole test, so that a processor made between two windows finds the message
    // manager and its timers still running.
    juce::ScopedJuceInitialiser_GUI juce;
};

// The arguments are plain ints for the tests' convenience and are narrowed to the step's 8-bit
// fields, so values beyond those fields would wrap.
tier::Step onStep (int length = 1, float velocity = 0.8f, int semitones = 0, int ratchets = 1)
{
    tier::Step s;
    s.on = 1;
    s.length = (std::uint8_t) length;
    s.velocity = velocity;
    s.semitones = (std::int8_t) semitones;
    s.ratchets = (std::uint8_t) ratchets;
    return s;
}

/** The on-steps of a row as (index, length) pairs. */
std::vector<std::pair<int, int>> onSteps (const tier::StepArray& steps)
{
    // Looks at the whole array and not only at the pattern's length, so steps hidden behind the
    // end of a shortened pattern are listed too.
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < tier::maxSteps; ++i)
        if (steps[(size_t) i].on != 0)
            out.emplace_back (i, (int) steps[(size_t) i].length);
    return out;
}

using Steps = std::vector<std::pair<int, int>>;
} // namespace

//==================================================================================================
TEST_F (PatternCommandsTest, TheNewControlsSitWhereTheWindowPlacesThemOnTheirOwnPage)
{
    CommandWindow w;
    auto& e = *w.editor;
    struct Case
    {
        const juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    // Bounds are compared for hidden controls as well: the settings chips and the remove chip
    // already have their places while they are invisible.
    const Case tiersPage[] = {
        { &e.removeChip, { 98, 141, 78, 19 } },
        { &e.gridChip, { 16, 172, 46, 22 } },
        { &e.barsChip, { 66, 172, 56, 22 } },
        { &e.rhythmsChip, { 126, 172, 80, 22 } },
        { &e.clearChip, { 1046, 172, 58, 22 } },
        { &e.learnChip, { 976, 172, 66, 22 } },
        { &e.saveDefaultChip, { 60, 330, 200, 30 } },
        { &e.factoryResetChip, { 270, 330, 150, 30 } },
        { &e.openPresetFolderChip, { 430, 330, 190, 30 } },
    };
    for (const auto& c : tiersPage)
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.control->getName();
    EXPECT_TRUE (e.rhythmsChip.isShowing());
    EXPECT_TRUE (e.clearChip.isShowing());
    EXPECT_FALSE (e.removeChip.isVisible()); // no guide clip yet
    EXPECT_FALSE (e.fewerChip.isVisible());
    EXPECT_FALSE (e.saveDefaultChip.isVisible());
    EXPECT_EQ (e.rhythmsChip.getTooltip(), "Classic rhythms for the selected tier's row.");
    EXPECT_EQ (e.clearChip.getTooltip(), "Clears the selected tier's row.");
    EXPECT_EQ (e.removeChip.getTooltip(), "Remove the dropped guide clip: the tiers follow the track / MIDI again.");

    // The FILL chips centred below the stage: WHOLE LOOP, the narrow "-" and "+", NEW VARIATION.
    w.click (e.pageTabs[2]);
    // The row runs from 374 to 746 with gaps of 8, for example 374 + 130 + 8 = 512, so its centre
    // is 560. The four knobs below span 340 to 780 and share that centre.
    EXPECT_EQ (e.wholeLoopChip.getBounds(), juce::Rectangle<int> (374, 504, 130, 26));
    EXPECT_EQ (e.fewerChip.getBounds(), juce::Rectangle<int> (512, 504, 34, 26));
    EXPECT_EQ (e.moreChip.getBounds(), juce::Rectangle<int> (554, 504, 34, 26));
    EXPECT_EQ (e.newVariationChip.getBounds(), juce::Rectangle<int> (596, 504, 150, 26));
    int x = 340;
    for (auto* knob : { &e.fillAmountKnob, &e.fillCycleKnob, &e.fillLengthKnob, &e.variationKnob })
    {
        EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (x, 544, 110, 130));
        x += 110;
    }
    EXPECT_TRUE (e.newVariationChip.isShowing());
    EXPECT_FALSE (e.rhythmsChip.isVisible());
    EXPECT_EQ (e.newVariationChip.getTooltip(), "Roll a new variation.");

    // The settings view shows its three chips and no page control.
    w.click (e.settingsButton);
    for (auto* chip : { &e.saveDefaultChip, &e.factoryResetChip, &e.openPresetFolderChip })
        EXPECT_TRUE (chip->isShowing());
    EXPECT_FALSE (e.newVariationChip.isVisible());
    EXPECT_EQ (e.saveDefaultChip.getTooltip(), "New TIER instances start like this (stored outside the project).");

    // The instrument has no FILL page, but its settings view has the same three chips.
    CommandWindow instrument (true);
    instrument.click (instrument.editor->settingsButton);
    for (auto* chip : { &instrument.editor->saveDefaultChip, &instrument.editor->factoryResetChip,
                        &instrument.editor->openPresetFolderChip })
        EXPECT_TRUE (chip->isShowing());
    EXPECT_FALSE (instrument.editor->fewerChip.isVisible());
}

// Each page in the list differs from the one before it, so every click has to change the
// parameter, and the list goes both forwards and backwards.
TEST_F (PatternCommandsTest, PageTabsSetThePageParameterAndCloseTheSettingsView)
{
    CommandWindow w;
    auto& e = *w.editor;
    for (int page : { 1, 2, 0, 2 })
    {
        // The settings view is opened before each tab click, so that closing it is tested on the
        // way to every page.
        w.click (e.settingsButton);
        ASSERT_TRUE (e.isSettingsOpen());
        w.click (e.pageTabs[(size_t) page]);
        EXPECT_FALSE (e.isSettingsOpen());
        EXPECT_FALSE (e.settingsButton.getToggleState());
        EXPECT_EQ ((int) w.processor.getParameterValue ("mode"), page);
        EXPECT_EQ (e.page(), page);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (e.pageTabs[(size_t) i].getToggleState(), i == page);
    }
    // Flush first, so that the check does not depend on when pending parameter changes get into
    // the undo history.
    w.processor.flushParameterChanges();
    EXPECT_EQ (w.undoName(), "Page");
}

// A menu id is the number of steps per bar itself, so the answer can be used directly as the new
// grid. The first part checks the menu on a new pattern, the second converts rows between grids
// and takes each conversion back.
TEST_F (PatternCommandsTest, GridMenuTicksTheGridAndRegridsEveryRowInTime)
{
    CommandWindow w;
    auto& e = *w.editor;

    w.click (e.gridChip);
    ASSERT_EQ (w.shownMenu.size(), 5u);
    const std::pair<int, const char*> expected[]
        = { { 8, "1/8" }, { 12, "1/8 triplet" }, { 16, "1/16" }, { 24, "1/16 triplet" }, { 32, "1/32" } };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (w.shownMenu[i].id, expected[i].first);
        EXPECT_EQ (w.shownMenu[i].text, expected[i].second);
        EXPECT_TRUE (w.shownMenu[i].enabled);
        EXPECT_EQ (w.shownMenu[i].ticked, expected[i].first == 16);
    }
    EXPECT_EQ (w.menuTarget, &e.gridChip);
    w.answer (0); // dismissed
    EXPECT_EQ (w.undoSteps(), 0);

    struct Case
    {
        const char* what;
        int stepsPerBar, length;
        Steps before;
        int chosen;
        Steps after; // in every slot, the guide's included
        int newLength;
        const char* gridText;
        const char* barsText;
    };
    // Places and lengths scale by new grid / old grid and are rounded, with a length of at least
    // 1. In the first case the factor is 12/16: step 2 goes to 1.5, rounded to 2, and step 3 to
    // 2.25, also 2, so step 3 with its length of 2 replaces it. In the second the factor is 2:
    // step 31 lands on 62, but step 32 would land on 64, past the last place, and is dropped.
    const Case cases[] = {
        { "1/16 to 1/8 triplet: halves round up, the later of two steps wins",
          16,
          16,
          { { 2, 1 }, { 3, 2 }, { 15, 1 } },
          12,
          { { 2, 2 }, { 11, 1 } },
          12,
          "1/8T",
          "1 BAR" },
        { "1/16 to 1/32 over four bars: only the first two bars fit",
          16,
          64,
          { { 0, 1 }, { 31, 4 }, { 32, 1 }, { 63, 1 } },
          32,
          { { 0, 2 }, { 62, 8 } },
          64,
          "1/32",
          "2 BARS" },
        { "1/32 to 1/8 over two bars: places kept in time, short notes stay one step",
          32,
          64,
          { { 4, 2 }, { 40, 16 } },
          8,
          { { 1, 1 }, { 10, 4 } },
          16,
          "1/8",
          "2 BARS" },
        { "the same grid again: steps past the length go, the length is cut to whole bars",
          16,
          20,
          { { 1, 1 }, { 18, 1 }, { 30, 1 } },
          16,
          { { 1, 1 }, { 18, 1 } },
          16,
          "1/16",
          "1 BAR" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The velocity, pitch and ratchets differ from slot to slot, so a row written into the
        // wrong slot would be noticed even though the step places are the same everywhere.
        w.setPattern (c.stepsPerBar, c.length,
                      [&] (tier::StepArray& steps, int slot)
                      {
                          for (auto [i, len] : c.before)
                              steps[(size_t) i] = onStep (len, 0.5f + 0.1f * (float) slot, slot - 2, 1 + slot % 4);
                      });
        // Kept whole, because regridding loses steps: those that collide or no longer fit can only
        // come back through undo.
        const auto beforeSteps = w.processor.getTier (1).steps;

        w.click (e.gridChip);
        // The tick has to follow the grid of this case, which is not always the 1/16 of a new
        // pattern.
        for (const auto& item : w.shownMenu)
            EXPECT_EQ (item.ticked, item.id == c.stepsPerBar) << item.text;
        w.answer (c.chosen);

        // In the last case the length of 20 is 1.25 bars and becomes one bar of 16. Step 18 lay
        // within the old length and is kept although it is now past the end, while step 30 was
        // already beyond 20 and goes.
        EXPECT_EQ (w.pattern().stepsPerBar, c.chosen);
        EXPECT_EQ (w.pattern().length, c.newLength);
        for (int slot = 0; slot < tier::slotCount; ++slot)
        {
            const auto steps = w.processor.getTier (slot).steps;
            EXPECT_EQ (onSteps (steps), c.after) << "slot " << slot;
            // What a step plays besides its place and length moves with it.
            for (auto [i, len] : c.after)
            {
                EXPECT_FLOAT_EQ (steps[(size_t) i].velocity, 0.5f + 0.1f * (float) slot);
                EXPECT_EQ (steps[(size_t) i].semitones, slot - 2);
                EXPECT_EQ (steps[(size_t) i].ratchets, 1 + slot % 4);
            }
        }
        EXPECT_EQ (e.gridChip.text, c.gridText);
        EXPECT_EQ (e.barsChip.text, c.barsText);
        EXPECT_EQ (w.undoName(), "Edit pattern");

        // One undo has to bring back the grid, the length and the rows together.
        w.click (e.undoButton);
        EXPECT_EQ (w.pattern().stepsPerBar, c.stepsPerBar);
        EXPECT_EQ (w.pattern().length, c.length);
        EXPECT_TRUE (w.processor.getTier (1).steps == beforeSteps);
    }
}

TEST_F (PatternCommandsTest, LengthMenuOffersWhatFitsAndRepeatsThePatternIntoNewBars)
{
    CommandWindow w;
    auto& e = *w.editor;

    // Which lengths each grid offers, and the tick on the current one.
    struct Offer
    {
        int stepsPerBar, length;
        std::vector<int> ids;
        int ticked;
    };
    // A number of bars is offered if it fits into 64 steps: at 24 steps per bar two bars take 48,
    // while four would take 96 and are left out. The length of 20 in the last entry is not a whole
    // number of bars, so nothing is ticked.
    const Offer offers[] = {
        { 8, 32, { 1, 2, 4 }, 4 }, { 12, 24, { 1, 2, 4 }, 2 }, { 16, 16, { 1, 2, 4 }, 1 },
        { 24, 24, { 1, 2 }, 1 },   { 32, 64, { 1, 2 }, 2 },    { 16, 20, { 1, 2, 4 }, 0 },
    };
    for (const auto& o : offers)
    {
        w.setPattern (o.stepsPerBar, o.length, [] (tier::StepArray&, int) {});
        w.click (e.barsChip);
        std::vector<int> ids;
        for (const auto& item : w.shownMenu)
        {
            ids.push_back (item.id);
            EXPECT_EQ (item.ticked, item.id == o.ticked) << o.stepsPerBar << " " << item.text;
            EXPECT_EQ (item.text, item.id == 1 ? juce::String ("1 bar") : juce::String (item.id) + " bars");
        }
        EXPECT_EQ (ids, o.ids) << o.stepsPerBar;
        EXPECT_EQ (w.menuTarget, &e.barsChip);
        // Dismiss the menu, so that the next case starts from the pattern it sets and not from a
        // choice made here.
        w.answer (0);
    }

    // One bar of 1/16 with a step in every slot, the guide's included.
    w.setPattern (16, 16,
                  [] (tier::StepArray& steps, int slot)
                  {
                      steps[(size_t) slot] = onStep (2);
                      steps[15] = onStep (1, 1.0f);
                  });
    // The bar is repeated 16 steps later in every slot: a slot's own step at index `slot` appears
    // again at 16 + slot, and step 15 again at 31.
    w.choose (e.barsChip, 2);
    EXPECT_EQ (w.pattern().length, 32);
    EXPECT_EQ (e.barsChip.text, "2 BARS");
    EXPECT_EQ (w.undoName(), "Edit pattern");
    for (int slot = 0; slot < tier::slotCount; ++slot)
        EXPECT_EQ (onSteps (w.processor.getTier (slot).steps),
                   (Steps { { slot, 2 }, { 15, 1 }, { 16 + slot, 2 }, { 31, 1 } }))
            << "slot " << slot;

    // Shrinking hides the copies but keeps them.
    w.processor.editTier (
        0, [] (tier::TierSlot& t) { t.steps[3] = onStep(); }, false);
    // Step 3 was added to tier 0 just before, while two bars were set, so the copy at 19 does not
    // exist yet.
    w.choose (e.barsChip, 1);
    EXPECT_EQ (w.pattern().length, 16);
    EXPECT_EQ (e.barsChip.text, "1 BAR");
    EXPECT_EQ (w.processor.getTier (0).steps[16].on, 1);

    // Growing again writes fresh copies over the hidden steps.
    w.processor.editTier (
        0, [] (tier::TierSlot& t) { t.steps[20] = onStep(); }, false);
    // Only the visible bar is the source. Step 20 corresponds to step 4 of that bar, which is
    // empty, so it disappears, while step 3 now turns up at 19, 35 and 51 as well.
    w.choose (e.barsChip, 4);
    EXPECT_EQ (w.pattern().length, 64);
    const auto row = onSteps (w.processor.getTier (0).steps);
    EXPECT_EQ (row,
               (Steps { { 0, 2 },
                        { 3, 1 },
                        { 15, 1 },
                        { 16, 2 },
                        { 19, 1 },
                        { 31, 1 },
                        { 32, 2 },
                        { 35, 1 },
                        { 47, 1 },
                        { 48, 2 },
                        { 51, 1 },
                        { 63, 1 } }));

    // Choosing the length that is set changes nothing and records nothing.
    const int steps = w.undoSteps();
    w.choose (e.barsChip, 4);
    EXPECT_EQ (w.undoSteps(), steps);
}

TEST_F (PatternCommandsTest, RhythmMenuListsTheLibraryUnderItsCategoriesAndWritesTheSelectedTier)
{
    CommandWindow w;
    auto& e = *w.editor;

    // This menu stays unanswered while its contents are checked; the answer comes further down,
    // after another tier has been selected.
    w.click (e.rhythmsChip);
    EXPECT_EQ (w.menuTarget, &e.rhythmsChip);
    EXPECT_EQ (w.menuColumns, 1);
    juce::StringArray headers;
    int items = 0;
    for (const auto& item : w.shownMenu)
    {
        if (item.header)
        {
            headers.add (item.text);
            continue;
        }
        ++items;
        // The ids count on through all categories without restarting, and headers take none. They
        // have to start at 1, because a popup menu reports 0 when it is dismissed.
        EXPECT_EQ (item.id, items);
        EXPECT_TRUE (item.enabled);
        EXPECT_FALSE (item.ticked);
    }
    EXPECT_EQ (items, tier::rhythmCount);
    EXPECT_EQ (headers.joinIntoString ("|"), "CLASSIC|LATIN / AFRO|HOUSE / TECHNO|GATES|TRIPLETS|FILLS|MELODIC");
    // Entry 0 is the first category's header, so the first rhythm is entry 1.
    EXPECT_EQ (w.shownMenu[1].text,
               juce::String::fromUTF8 ("Four on the floor    \xe2\x96\xae\xc2\xb7\xc2\xb7\xc2\xb7"
                                       "\xe2\x96\xae\xc2\xb7\xc2\xb7\xc2\xb7\xe2\x96\xae\xc2\xb7"
                                       "\xc2\xb7\xc2\xb7\xe2\x96\xae\xc2\xb7\xc2\xb7\xc2\xb7"));
    // A held note shows as a dash, a ratchet as a hit.
    const auto held = tier::patternEdits::rhythmMenuText ({ "p", "GATES", 16, "..x-2" });
    EXPECT_EQ (held, juce::String::fromUTF8 ("p    \xc2\xb7\xc2\xb7\xe2\x96\xae\xe2\x80\x94\xe2\x96\xae"));

    // The rhythm goes into the selected tier, which now plays its pattern.
    w.processor.setParameterValue (tier::tierParamId (2, "trig"), 0.0f); // Free
    // The tier is selected after the menu was opened, so the rhythm must go to the tier that is
    // selected when the answer arrives.
    e.selectTier (2);
    w.answer (1);
    EXPECT_EQ (onSteps (w.processor.getTier (2).steps), (Steps { { 0, 1 }, { 4, 1 }, { 8, 1 }, { 12, 1 } }));
    EXPECT_TRUE (onSteps (w.processor.getTier (0).steps).empty());
    EXPECT_EQ ((int) w.processor.getParameterValue (tier::tierParamId (2, "trig")), 2);
    // Tiers are counted from 1 in texts and from 0 in the code, so index 2 reads "Tier 3".
    EXPECT_EQ (w.processor.getStatus(), "Tier 3 rhythm: Four on the floor");
    EXPECT_EQ (e.shownStatus(), "Tier 3 rhythm: Four on the floor");
    EXPECT_EQ (w.undoName(), "Edit pattern");
    // Writing the row and switching the tier's trigger parameter are one undo step: a single click
    // empties the row and returns the parameter from 2 to 0.
    w.click (e.undoButton);
    EXPECT_TRUE (onSteps (w.processor.getTier (2).steps).empty());
    EXPECT_EQ ((int) w.processor.getParameterValue (tier::tierParamId (2, "trig")), 0);
}

TEST_F (PatternCommandsTest, MenuAnswersAfterTheWindowClosedOrDismissedChangeNothing)
{
    CommandWindow w;
    auto& e = *w.editor;
    const auto before = w.pattern();
    const auto status = w.processor.getStatus();

    // Both 0, which JUCE gives for a dismissed menu, and a negative id must be ignored by each of
    // the three menus.
    for (auto* chip : { &e.gridChip, &e.barsChip, &e.rhythmsChip })
    {
        w.click (*chip);
        w.answer (0);
        w.click (*chip);
        w.answer (-1);
    }
    EXPECT_EQ (w.undoSteps(), 0);

    // A real popup opens at the chip; closing it picks nothing.
    e.commands.showMenu = [] (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                              std::function<void (int)> answer) { menu.showMenuAsync (options, std::move (answer)); };
    w.click (e.gridChip);
    // Returns true only if a menu was open, which proves that the real popup did appear.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The popup delivers its result through the message loop, so it has to run before the history
    // is checked.
    w.tick();
    EXPECT_EQ (w.undoSteps(), 0);

    // The answer arrives after the host closed the window.
    e.commands.showMenu = [&w] (juce::PopupMenu, const juce::PopupMenu::Options&, std::function<void (int)> a)
    { w.pendingAnswer = std::move (a); };
    w.click (e.gridChip);
    // Taken out of the window helper at once, because the next menu click overwrites
    // pendingAnswer.
    auto lateGrid = std::move (w.pendingAnswer);
    w.click (e.rhythmsChip);
    auto lateRhythm = std::move (w.pendingAnswer);
    w.editor->removeFromDesktop();
    w.editor.reset();
    // Both ids are valid choices, so only the closed window can be the reason that nothing
    // changes. The callbacks outlive the editor and must notice that it is gone before they touch
    // it.
    lateGrid (8);
    lateRhythm (1);
    EXPECT_EQ (w.pattern().stepsPerBar, before.stepsPerBar);
    EXPECT_EQ (w.pattern().length, before.length);
    EXPECT_TRUE (onSteps (w.processor.getTier (0).steps).empty());
    EXPECT_EQ (w.processor.getStatus(), status);
    EXPECT_EQ (w.undoSteps(), 0);
}

TEST_F (PatternCommandsTest, ClearEmptiesOnlyTheSelectedRowAndKeepsItsSound)
{
    CommandWindow w;
    auto& e = *w.editor;
    // Gives tier 1 a sample, so that there is a sound for the clear to leave alone.
    w.processor.loadBuiltin (1, 3);
    w.setPattern (16, 16,
                  [] (tier::StepArray& steps, int)
                  {
                      steps[0] = onStep (3, 1.0f, 5, 2);
                      steps[40] = onStep(); // past the length: cleared as well
                  });
    w.processor.setParameterValue (tier::tierParamId (1, "level"), -6.0f);
    w.processor.clearUndoHistory();
    const auto sample = w.processor.getTier (1).sample;
    ASSERT_NE (sample, nullptr);

    e.selectTier (1);
    w.click (e.clearChip);
    const auto cleared = w.processor.getTier (1);
    // Compared with a default step as a whole: the length, velocity, pitch and ratchets are reset
    // too, not just the on flag.
    for (const auto& step : cleared.steps)
        EXPECT_TRUE (step == tier::Step {});
    EXPECT_EQ (cleared.sample, sample);
    EXPECT_NEAR (w.processor.getParameterValue (tier::tierParamId (1, "level")), -6.0f, 0.01f);
    EXPECT_EQ (onSteps (w.processor.getTier (0).steps).size(), 2u);
    EXPECT_EQ (w.undoName(), "Edit tier");

    // An empty row stays empty and adds no step.
    w.click (e.clearChip);
    // Still the one step from the first clear, so clearing an empty row costs the user no extra
    // undo.
    EXPECT_EQ (w.undoSteps(), 1);
    w.click (e.undoButton);
    EXPECT_EQ (onSteps (w.processor.getTier (1).steps), (Steps { { 0, 3 }, { 40, 1 } }));
}

// Tier 3 is selected first, so that a command which always armed the first tier would fail. The
// request is followed from the processor's target to the engine's state and back to the chip's
// text.
TEST_F (PatternCommandsTest, LearnArmsTheSelectedTier)
{
    CommandWindow w;
    auto& e = *w.editor;
    e.selectTier (3);
    w.click (e.learnChip);
    EXPECT_EQ (w.processor.learnTarget(), 3);
    EXPECT_EQ (w.processor.engine.telemetry().learnState.load(), tier::LearnState::armed);
    EXPECT_EQ (w.processor.getStatus(), tier::status::learnArmed());
    EXPECT_EQ (e.learnChip.text, "WAIT..");
    EXPECT_EQ (w.undoSteps(), 0); // arming changes nothing yet
}

TEST_F (PatternCommandsTest, RemoveShowsForAGuideClipAndTakesItAway)
{
    CommandWindow w;
    auto& e = *w.editor;
    EXPECT_FALSE (e.removeChip.isVisible());

    juce::MidiMessageSequence track;
    // Four notes a quarter apart, at ticks 0, 480, 960 and 1440, each held for half a quarter. The
    // file's resolution of 480 ticks per quarter set below gives the numbers this meaning.
    for (int i = 0; i < 4; ++i)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), i * 480.0);
        track.addEvent (juce::MidiMessage::noteOff (1, 36), i * 480.0 + 240.0);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    const auto file = configDir.getChildFile ("guide.mid");
    {
        // The inner scope closes the stream, so the file is completely written before the
        // processor reads it.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && midi.writeTo (out));
    }
    ASSERT_TRUE (w.processor.loadGuideFile (file));
    // The clip was loaded through the processor and not by a click, so the window needs a refresh
    // before the chip can appear.
    w.tick();
    EXPECT_TRUE (e.removeChip.isShowing());

    // Not on the other pages.
    w.click (e.pageTabs[1]);
    EXPECT_FALSE (e.removeChip.isVisible());
    w.click (e.pageTabs[0]);
    ASSERT_TRUE (e.removeChip.isShowing());

    // Counted after the load, so the comparison at the end shows that the removal itself records
    // no undo step.
    const int steps = w.undoSteps();
    w.click (e.removeChip);
    EXPECT_TRUE (w.processor.store.read ([] (const tier::Model& m) { return m.guideClip.notes.empty(); }));
    EXPECT_EQ (w.processor.getStatus(), "Guide clip removed.");
    EXPECT_EQ (e.shownStatus(), "Guide clip removed.");
    EXPECT_FALSE (e.removeChip.isVisible());
    EXPECT_EQ (w.undoSteps(), steps);
}

TEST_F (PatternCommandsTest, RollStyleChipsSetTheStyleAndLightTheChosenOne)
{
    CommandWindow w;
    auto& e = *w.editor;
    w.click (e.pageTabs[1]);
    // In the order of the parameter's values, so that the index of a chip is the style it sets.
    tier::Chip* const chips[] = { &e.tightChip, &e.swingChip, &e.hypnoticChip };
    // Neighbouring entries differ, so each click must change the style and move the light to
    // another chip.
    for (int style : { 2, 1, 0, 2 })
    {
        w.click (*chips[style]);
        EXPECT_EQ ((int) w.processor.getParameterValue ("rollStyle"), style);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (chips[i]->getToggleState(), i == style);
    }
    w.processor.flushParameterChanges();
    EXPECT_EQ (w.undoName(), "Roll style");
}

TEST_F (PatternCommandsTest, FillStepsGrowByCopyingTheLastSegmentWithinOneToSixteen)
{
    CommandWindow w;
    auto& e = *w.editor;
    w.click (e.pageTabs[2]);

    w.processor.editPattern (
        [] (tier::Pattern&, auto&, tier::FillProgram& f)
        {
            f.count = 15;
            // The segments beyond the count are filled as well. Segment 15 gets op 3 and segment
            // 14 op 2, so the check after "+" passes only if the copy replaces what was lying
            // there.
            for (int i = 0; i < tier::maxFillSegments; ++i)
                f.segments[(size_t) i] = { (std::uint8_t) (i % 12), 0.1f * (float) i, 1.0f - 0.05f * (float) i };
        },
        false);
    w.processor.clearUndoHistory();
    w.tick();

    w.click (e.moreChip);
    auto fill = w.fill();
    EXPECT_EQ (fill.count, 16);
    EXPECT_EQ (fill.segments[15].op, fill.segments[14].op);
    EXPECT_FLOAT_EQ (fill.segments[15].a, fill.segments[14].a);
    EXPECT_FLOAT_EQ (fill.segments[15].b, fill.segments[14].b);
    EXPECT_EQ (w.undoName(), "Edit pattern");
    EXPECT_EQ (w.undoSteps(), 1);

    w.click (e.moreChip); // full: nothing, and no undo step
    EXPECT_EQ (w.fill().count, 16);
    EXPECT_EQ (w.undoSteps(), 1);

    for (int expected = 15; expected >= 1; --expected)
    {
        // Fifteen clicks take the count from 16 down to 1, each removing exactly one segment.
        w.click (e.fewerChip);
        EXPECT_EQ (w.fill().count, expected);
    }
    const int steps = w.undoSteps();
    w.click (e.fewerChip); // one is the least
    EXPECT_EQ (w.fill().count, 1);
    EXPECT_EQ (w.undoSteps(), steps);
    EXPECT_EQ (e.currentView().fill.count, 1);

    // From one segment "+" copies the first.
    w.click (e.moreChip);
    // The setup gave segment 0 op 0 and segment 1 op 1, so equal values show a fresh copy and not
    // the old segment coming back into view.
    fill = w.fill();
    EXPECT_EQ (fill.count, 2);
    EXPECT_EQ (fill.segments[1].op, fill.segments[0].op);
    w.click (e.undoButton);
    EXPECT_EQ (w.fill().count, 1);
}

TEST_F (PatternCommandsTest, NewVariationRollsASeedFromOneTo998)
{
    CommandWindow w;
    auto& e = *w.editor;
    w.click (e.pageTabs[2]);
    // 999 is a value the roll cannot produce, so a first click that did nothing would fail the
    // upper limit.
    w.processor.setParameterValue ("seed", 999.0f);
    w.processor.clearUndoHistory();

    std::set<int> seen;
    for (int i = 0; i < 40; ++i)
    {
        w.mouse.click (e.newVariationChip, e.newVariationChip.getLocalBounds().getCentre());
        w.mouse.wait (400); // no double-clicks
        const float seed = w.processor.getParameterValue ("seed");
        EXPECT_GE (seed, 1.0f);
        EXPECT_LE (seed, 998.0f);
        seen.insert ((int) seed);
    }
    // Among 998 values, 40 rolls are expected to repeat about once, so more than 30 different ones
    // leaves ample room for chance while a fixed or barely changing seed still fails.
    EXPECT_GT (seen.size(), 30u); // rolled, not fixed
    w.processor.flushParameterChanges();
    EXPECT_EQ (w.undoName(), "Variation");

    // The roll's full range: both ends are reached and 999 never is.
    juce::Random random (12345);
    int lowest = 1000, highest = 0;
    // About 200 draws for each of the 998 values, so both ends turn up. The fixed seed of the
    // generator gives the same result on every run.
    for (int i = 0; i < 200000; ++i)
    {
        const int seed = tier::patternEdits::variationSeed (random);
        lowest = std::min (lowest, seed);
        highest = std::max (highest, seed);
    }
    EXPECT_EQ (lowest, 1);
    EXPECT_EQ (highest, 998);
}

TEST_F (PatternCommandsTest, SaveAsMyDefaultIsWhatTheNextInstanceStartsWithAndFactoryResetForgetsIt)
{
    const auto defaultFile = tier::TierProcessor::defaultPresetFile();
    // Stop here if the path lies outside the test's own folder, since the steps below write,
    // delete and block this file and could otherwise hit a user's real default.
    ASSERT_TRUE (defaultFile.isAChildOf (configDir));
    {
        CommandWindow w;
        auto& e = *w.editor;
        w.click (e.settingsButton);
        w.processor.setParameterValue ("output", -7.0f);
        w.click (e.saveDefaultChip);
        EXPECT_TRUE (defaultFile.existsAsFile());
        EXPECT_EQ (w.processor.getStatus(), "Saved as your default for new TIER instances.");
        EXPECT_EQ (e.shownStatus(), "Saved as your default for new TIER instances.");
    }
    {
        // The last argument is true here, so this processor starts from the saved default. The
        // first window is already closed, so the value can only have come from the file.
        tier::TierProcessor next (true, false, true);
        EXPECT_NEAR (next.getParameterValue ("output"), -7.0f, 0.01f);
    }
    {
        CommandWindow w;
        auto& e = *w.editor;
        w.processor.setParameterValue ("swing", 40.0f);
        // Emptied first, so that the message checked below must come from the reset and not from
        // something earlier.
        w.processor.setStatus ("");
        w.click (e.settingsButton);
        w.click (e.factoryResetChip);
        EXPECT_FALSE (defaultFile.exists());
        EXPECT_EQ (w.processor.getStatus(), "Factory reset: new instances start from the factory preset.");
        EXPECT_EQ (w.processor.store.getPresetName(), "INIT");
        EXPECT_EQ (e.presetButton.getButtonText(), "INIT");
        EXPECT_NEAR (w.processor.getParameterValue ("swing"), 0.0f, 0.01f);
        EXPECT_EQ (w.undoName(), "Preset");

        // Again without a default file: still INIT and the same message.
        w.processor.setParameterValue ("swing", 40.0f);
        // The same message is expected a second time, so the old one has to go or the check would
        // pass without the click.
        w.processor.setStatus ("");
        w.click (e.factoryResetChip);
        EXPECT_EQ (w.processor.getStatus(), "Factory reset: new instances start from the factory preset.");
        EXPECT_NEAR (w.processor.getParameterValue ("swing"), 0.0f, 0.01f);
    }
    {
        // With the file gone the output is back at the factory value of 0 and not at the saved -7.
        tier::TierProcessor next (true, false, true);
        EXPECT_NEAR (next.getParameterValue ("output"), 0.0f, 0.01f);
    }

    // A default that cannot be written says so.
    ASSERT_TRUE (defaultFile.getChildFile ("in the way").create().wasOk());
    // Creating a file below the preset's path has turned that path into a folder, so no file can
    // be written there and saving has to report the failure.
    CommandWindow w;
    w.click (w.editor->settingsButton);
    w.click (w.editor->saveDefaultChip);
    EXPECT_EQ (w.processor.getStatus(), "Default write failed.");
}

TEST_F (PatternCommandsTest, OpenPresetFolderMakesTheFolderAndShowsIt)
{
    CommandWindow w;
    auto& e = *w.editor;
    const auto folder = tier::EditorController::presetsFolder();
    // As with the default preset, go on only inside the test's own folder. The next check makes
    // sure that the folder is really created by the click and was not there before.
    ASSERT_TRUE (folder.isAChildOf (configDir));
    ASSERT_FALSE (folder.exists());
    w.click (e.settingsButton);
    w.click (e.openPresetFolderChip);
    EXPECT_TRUE (folder.isDirectory());
    ASSERT_EQ (w.revealed.size(), 1u);
    EXPECT_EQ (w.revealed[0], folder);
    w.click (e.openPresetFolderChip); // an existing folder is just shown
    EXPECT_EQ (w.revealed.size(), 2u);
    // Making and showing the folder leaves the project alone, so there is nothing to undo.
    EXPECT_EQ (w.undoSteps(), 0);
}
