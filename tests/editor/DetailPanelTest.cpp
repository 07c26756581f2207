#include "WidgetHarness.h"
#include "WindowHarness.h"
#include "support/ConfigFolderTest.h"

#include "editor/TierEditor.h"
#include "editor/detail/DetailPanel.h"
#include "model/SlicePoints.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>

using tier::DetailPanel;
using tier::test::menuItems;
using tier::test::Mouse;
using tier::test::openMenu;
using tier::test::pump;

namespace
{
constexpr int padLoop = 11; // the built-in two-bar pad: a tonal loop the analysis slices

/** A window with the built-in pad loaded into tier 1 and an empty undo history. */
class DetailFixture
{
public:
    explicit DetailFixture (bool instrument = false)
        : processor (true, instrument, false)
        , editor (open (processor))
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        tick();
        processor.store.clearUndoHistory();
    }
    ~DetailFixture()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump (20);
        tier::test::closeWindow (editor);
    }

    static tier::TierEditor* open (tier::TierProcessor& p)
    {
        tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
        p.prepareToPlay (48000.0, 512);
        p.loadBuiltin (0, padLoop);
        return dynamic_cast<tier::TierEditor*> (p.createEditorIfNeeded());
    }

    /** At least two refreshes of the window. */
    void tick() { tier::test::pumpUntilRefreshed (editor.get(), 80); }

    DetailPanel& panel() { return editor->detail; }
    tier::TierSlot tier() const { return processor.getTier (0); }
    int frames() const { return tier().sample->numFrames; }
    int xOf (double frame) const { return (int) std::lround (DetailPanel::xOfFrame (frame, frames())); }
    juce::UndoManager& undo() { return processor.store.undoManager(); }
    /** The undo steps' names, latest first. */
    juce::StringArray undoNames() { return undo().getUndoDescriptions(); }

    /** A press, moves through `steps` points on the way and a release, through the peer. */
    void drag (juce::Point<int> from, juce::Point<int> to, int steps = 6)
    {
        mouse.press (panel(), from);
        for (int i = 1; i <= steps; ++i)
            mouse.drag (panel(), from + (to - from) * i / steps);
        mouse.release (panel(), to);
        mouse.wait (1000);
        tick();
    }

    void rightClick (juce::Point<int> p)
    {
        mouse.press (panel(), p, juce::ModifierKeys::rightButtonModifier);
        mouse.release (panel(), p);
        mouse.wait (1000);
        tick();
    }

    juce::Image snapshot() { return panel().createComponentSnapshot (panel().getLocalBounds()); }

    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor;
    std::unique_ptr<tier::TierEditor> editor;
    Mouse mouse { *editor };
};

class DetailPanelTest : public tier::test::ConfigFolderTest
{
protected:
};

/** Clicks the chip, picks item `index` of the menu it opens (-1 dismisses it) and returns the
    items' titles with a "*" before each ticked one. */
juce::StringArray pick (DetailFixture& f, tier::Chip& chip, int index)
{
    f.mouse.click (chip, chip.getLocalBounds().getCentre());
    f.mouse.wait (1000);
    pump (30);
    juce::StringArray titles;
    auto* menu = openMenu();
    if (menu == nullptr)
        return titles;
    const auto items = menuItems (*menu);
    for (auto* item : items)
        titles.add ((item->getCurrentState().isChecked() ? "*" : "") + item->getTitle());
    if (index >= 0 && index < (int) items.size())
        items[(size_t) index]->getActions().invoke (juce::AccessibilityActionType::press);
    else
        juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
    f.tick();
    return titles;
}

std::shared_ptr<tier::SampleData> sampleOf (int frames, double bars, bool oneShot, float root)
{
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->bars = bars;
    s->oneShot = oneShot;
    s->rootNote = root;
    return s;
}
} // namespace

TEST (DetailPanelTexts, LoopSlicesAndRootChips)
{
    tier::TierSlot t;
    t.kind = 1;
    t.sample = sampleOf (96000, 0.0, false, -1.0f);

    struct LoopCase
    {
        double bars, detected;
        bool oneShot;
        const char* text;
    };
    const LoopCase loops[] = {
        { 0.25, 0.0, false, "LOOP  1 BEAT" },        { 0.5, 0.0, false, "LOOP  2 BEAT" },
        { 16.0, 0.0, false, "LOOP  16 BAR" },        { 2.5, 0.0, false, "LOOP  2 BAR" }, // halves to even
        { -1.0, 0.0, false, "LOOP  FREE" },          { 0.0, 0.5, false, "LOOP  AUTO 0.50 BAR" },
        { 0.0, 2.0, false, "LOOP  AUTO 2 BAR" },     { 0.0, 1.5, false, "LOOP  AUTO 1.5 BAR" },
        { 0.0, 0.0, true, "LOOP  AUTO (ONE-SHOT)" }, { 0.0, 0.0, false, "LOOP  AUTO (FREE)" },
    };
    for (const auto& c : loops)
    {
        t.bars = c.bars;
        t.sample = sampleOf (96000, c.detected, c.oneShot, -1.0f);
        EXPECT_EQ (DetailPanel::loopText (t), juce::String (c.text)) << c.text;
    }

    t.sliceMode = 5;
    t.slices.assign (9, 0);
    EXPECT_EQ (DetailPanel::slicesText (t), "SLICES  MANUAL  9");
    t.sliceMode = -3;
    t.slices.assign (2, 0);
    EXPECT_EQ (DetailPanel::slicesText (t), "SLICES  TRANSIENT  2");
    t.sliceMode = 9;
    EXPECT_EQ (DetailPanel::slicesText (t), "SLICES  NONE  2");
    t.sliceMode = 3;
    EXPECT_EQ (DetailPanel::slicesText (t), "SLICES  1/16  2");

    t.root = -1;
    EXPECT_EQ (DetailPanel::rootText (t), "ROOT  C3 ?  AUTO"); // unpitched
    t.sample = sampleOf (96000, 0.0, false, 45.4f);
    EXPECT_EQ (DetailPanel::rootText (t), "ROOT  A1  AUTO");
    t.root = 62;
    EXPECT_EQ (DetailPanel::rootText (t), "ROOT  D3");

    // Without a sample, also the track itself, the chips show placeholders.
    for (int kind : { 0, 1, 2 })
    {
        tier::TierSlot empty;
        empty.kind = kind;
        empty.bars = 4.0;
        EXPECT_EQ (DetailPanel::loopText (empty), "LOOP  AUTO");
        EXPECT_EQ (DetailPanel::slicesText (empty), "SLICES  -");
        EXPECT_EQ (DetailPanel::rootText (empty), "ROOT  -");
    }
}

TEST (DetailPanelTexts, MarkerPickingPrefersTheNearestAndTheEarlierAndSkipsTheRegionStart)
{
    tier::View view;
    auto& t = view.tiers[0];
    t.kind = 1;
    t.sample = sampleOf (6460, 0.0, false, -1.0f); // 10 frames a pixel
    t.start = 100;
    t.end = 6000;
    t.slices = { 100, 1000, 1060, 1080, 6200 };
    const auto x = [] (double frame) { return (int) DetailPanel::xOfFrame (frame, 6460); };

    EXPECT_EQ (DetailPanel::sliceAt (view, 0, x (100)), -1); // the region start is never picked
    EXPECT_EQ (DetailPanel::sliceAt (view, 0, 12 + 103), 1); // 3 px from 1000, 3 px from 1060: the earlier
    EXPECT_EQ (DetailPanel::sliceAt (view, 0, 12 + 107), 2); // 1060 and 1080 both 1 px away: 1060
    EXPECT_EQ (DetailPanel::sliceAt (view, 0, x (6200)), 4); // after the region end: still picked
    EXPECT_EQ (DetailPanel::sliceAt (view, 0, 12 + 300), -1);
    EXPECT_EQ (DetailPanel::frameAtX (0, 6460), 0);
    EXPECT_EQ (DetailPanel::frameAtX (700, 6460), 6459);
}

TEST_F (DetailPanelTest, RegionHandlesDragAsOneStepEachAndKeepTheRegionLength)
{
    DetailFixture f;
    auto& panel = f.panel();
    ASSERT_EQ (panel.shownTier(), 0);
    const int frames = f.frames();
    ASSERT_NE (f.tier().sliceMode, 5);

    // The start handle, dragged right in six moves: one step "Region", slices recut from the new start.
    f.drag ({ 12, 30 }, { 200, 30 });
    auto t = f.tier();
    EXPECT_EQ (t.start, DetailPanel::frameAtX (200, frames));
    EXPECT_EQ (f.undoNames(), juce::StringArray ("Region"));
    ASSERT_FALSE (t.slices.empty());
    EXPECT_EQ (t.slices.front(), t.start);
    // The handle line is drawn where the start now is.
    auto image = f.snapshot();
    EXPECT_EQ (image.getPixelAt ((int) DetailPanel::xOfFrame (t.start, frames), 128), tier::palette::text);

    // The end handle dragged far past the start stops 512 frames after it.
    f.drag ({ 657, 30 }, { 20, 30 });
    t = f.tier();
    EXPECT_EQ (tier::effectiveRegion (t).end, t.start + 512);
    EXPECT_EQ (f.undoNames(), juce::StringArray ({ "Region", "Region" }));

    // The start dragged past the end stops 512 frames before it.
    const int endX = f.xOf (t.start + 512);
    f.drag ({ f.xOf (t.start), 30 }, { 600, 30 });
    EXPECT_EQ (f.tier().start, t.start); // no room to move
    f.undo().undo();
    f.undo().undo();
    f.tick();
    EXPECT_EQ (f.tier().start, 0);
    EXPECT_EQ (tier::effectiveRegion (f.tier()).end, frames);
    (void) endX;
}

TEST_F (DetailPanelTest, SliceGesturesAddMoveAndRemoveMarkersAsNamedSteps)
{
    DetailFixture f;
    auto& panel = f.panel();
    const int frames = f.frames();
    const auto before = f.tier().slices;
    ASSERT_GE (before.size(), 3u);

    // A click between two markers adds one there, switches to manual slicing: one step "Slice".
    const int x = (f.xOf (before[1]) + f.xOf (before[2])) / 2;
    f.mouse.click (panel, { x, 100 });
    f.mouse.wait (1000);
    f.tick();
    auto t = f.tier();
    EXPECT_EQ (t.slices.size(), before.size() + 1);
    EXPECT_EQ (t.sliceMode, 5);
    EXPECT_EQ (t.slices[2], DetailPanel::frameAtX (x, frames));
    EXPECT_EQ (f.undoNames(), juce::StringArray ("Slice"));
    EXPECT_TRUE (panel.slicesChip.text.startsWith ("SLICES  MANUAL  "));
    // Its dashed line is painted at its x, and the count above it.
    auto image = f.snapshot();
    const int mx = (int) DetailPanel::xOfFrame (t.slices[2], frames);
    int dashes = 0;
    for (int y = 38; y < 128; ++y)
        dashes += image.getPixelAt (mx, y).getRed() > 0xc0 && image.getPixelAt (mx - 3, y).getRed() < 0x60;
    EXPECT_GE (dashes, 15);

    // Dragging the new marker far right in many moves: it stops 64 frames before its neighbour,
    // one more step "Slice".
    f.drag ({ x, 100 }, { 640, 100 }, 12);
    t = f.tier();
    EXPECT_EQ (t.slices[2], t.slices[3] - 64);
    EXPECT_EQ (f.undoNames(), juce::StringArray ({ "Slice", "Slice" }));

    // A right click on it removes it: "Remove slice".
    f.rightClick ({ (int) DetailPanel::xOfFrame (t.slices[2], frames), 100 });
    EXPECT_EQ (f.tier().slices, before);
    EXPECT_EQ (f.undoNames(), juce::StringArray ({ "Remove slice", "Slice", "Slice" }));

    // A right click on empty waveform, a click within 64 frames of the region start and presses
    // outside the box record nothing.
    f.rightClick ({ x, 100 });
    f.mouse.click (panel, { 12, 100 });
    f.mouse.wait (1000);
    f.mouse.click (panel, { 700, 100 });
    f.mouse.wait (1000);
    f.tick();
    EXPECT_EQ (f.tier().slices, before);
    EXPECT_EQ (f.undoNames().size(), 3);
    EXPECT_EQ (f.processor.store.openEdits(), 0);

    f.undo().undo();
    f.undo().undo();
    f.undo().undo();
    EXPECT_EQ (f.tier().slices, before);
    EXPECT_NE (f.tier().sliceMode, 5);
}

// A hand-cut tier whose region start is dragged past some of its markers keeps the markers inside
// the new region and starts its first slice there: the ones left outside would be empty slices
// (and the SLICES chip counted them). The drag is one step "Region" that UNDO takes back whole.
TEST_F (DetailPanelTest, MovingTheRegionOfAHandCutTierKeepsTheMarkersInsideIt)
{
    DetailFixture f;
    auto& panel = f.panel();
    const auto before = f.tier().slices;
    ASSERT_GE (before.size(), 4u);
    const int x = (f.xOf (before[1]) + f.xOf (before[2])) / 2;
    f.mouse.click (panel, { x, 100 });
    f.mouse.wait (1000);
    f.tick();
    const auto cut = f.tier().slices;
    ASSERT_EQ (f.tier().sliceMode, 5);

    // The start handle, dragged to just before the fourth marker.
    const int to = f.xOf (cut[3]) - 4;
    f.drag ({ 12, 30 }, { to, 30 }, 8);
    const auto t = f.tier();
    ASSERT_GT (t.start, cut[2]);
    ASSERT_LT (t.start, cut[3]);
    EXPECT_EQ (t.sliceMode, 5);
    std::vector<std::int32_t> expected { t.start };
    for (auto p : cut)
        if (p > t.start && p < t.end)
            expected.push_back (p);
    EXPECT_EQ (t.slices, expected);
    EXPECT_EQ (panel.slicesChip.text, "SLICES  MANUAL  " + juce::String ((int) expected.size()));
    EXPECT_EQ (f.undoNames()[0], "Region");

    f.undo().undo();
    EXPECT_EQ (f.tier().slices, cut);
}

TEST_F (DetailPanelTest, GesturesActOnlyOnSlicesThatExistNow)
{
    DetailFixture f;
    auto& panel = f.panel();
    const auto shown = f.tier().slices;
    ASSERT_GE (shown.size(), 4u);
    const int lastX = f.xOf (shown.back());

    // The model is cut anew (to its start alone) and the window has not refreshed yet: the marker
    // the pointer is over no longer exists, and a right click on it removes nothing.
    f.processor.editTier (
        0, [] (tier::TierSlot& t) { t.slices.resize (1); }, false);
    f.mouse.press (panel, { lastX, 100 }, juce::ModifierKeys::rightButtonModifier);
    f.mouse.release (panel, { lastX, 100 });
    EXPECT_EQ (f.tier().slices.size(), 1u);
    EXPECT_NE (f.tier().sliceMode, 5);
    f.mouse.wait (1000);
    f.tick();

    // Back to the full list; then, with a marker held, the list is recut under the drag: the drag
    // moves nothing, and the release records no step.
    f.processor.editTier (
        0, [&shown] (tier::TierSlot& t) { t.slices = shown; }, false);
    f.tick();
    f.processor.store.clearUndoHistory();
    f.mouse.press (panel, { lastX, 100 });
    f.processor.editTier (
        0, [] (tier::TierSlot& t) { t.slices.resize (2); }, false);
    const auto recut = f.tier().slices;
    for (int i = 1; i <= 4; ++i)
        f.mouse.drag (panel, { lastX - 30 * i, 100 });
    EXPECT_EQ (f.tier().slices, recut);
    EXPECT_NE (f.tier().sliceMode, 5);
    f.mouse.release (panel, { lastX - 120, 100 });
    EXPECT_EQ (f.processor.store.openEdits(), 0);
}

TEST_F (DetailPanelTest, ADragEndsCleanlyWhenItsSampleIsReplacedOrTheWindowCloses)
{
    const auto file = juce::File::createTempFile (".wav");
    {
        // A second sample on disk: one second of a low sine.
        juce::AudioBuffer<float> tone (1, 48000);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    {
        DetailFixture f;
        auto& panel = f.panel();
        const auto pad = f.tier().sample;
        f.mouse.press (panel, { 657, 30 });
        f.mouse.drag (panel, { 500, 30 });
        f.mouse.drag (panel, { 400, 30 });
        const int endWhileHeld = tier::effectiveRegion (f.tier()).end;
        EXPECT_LT (endWhileHeld, pad->numFrames);

        // A file dropped on the tier lands while the button is still held.
        f.processor.loadFile (0, file);
        for (int i = 0; i < 100 && f.tier().sample == pad; ++i)
            pump (20);
        ASSERT_NE (f.tier().sample, pad);
        EXPECT_EQ (f.processor.store.openEdits(), 0);
        EXPECT_EQ (f.undoNames(), juce::StringArray ({ "Load sample", "Region" }));

        // The rest of the gesture does nothing to the new sample.
        const auto loaded = f.tier();
        f.mouse.drag (panel, { 300, 30 });
        f.mouse.release (panel, { 300, 30 });
        f.tick();
        EXPECT_EQ (f.tier().end, loaded.end);
        EXPECT_EQ (f.undoNames().size(), 2);
        f.undo().undo();
        EXPECT_EQ (f.tier().sample, pad);
        EXPECT_EQ (tier::effectiveRegion (f.tier()).end, endWhileHeld);
    }
    {
        DetailFixture f;
        const auto before = f.tier().slices;
        const int x = f.xOf (before[1]);
        f.mouse.press (f.panel(), { x, 100 });
        f.mouse.drag (f.panel(), { x + 4, 100 });
        f.mouse.drag (f.panel(), { x + 8, 100 });
        // The host closes the window with the button held: the gesture is one step as far as it went.
        f.editor->removeFromDesktop();
        f.editor.reset();
        juce::ModifierKeys::currentModifiers = {};
        EXPECT_EQ (f.processor.store.openEdits(), 0);
        EXPECT_EQ (f.undoNames(), juce::StringArray ("Slice"));
        EXPECT_NE (f.tier().slices, before);
        f.undo().undo();
        EXPECT_EQ (f.tier().slices, before);
    }
    file.deleteFile();
}

TEST_F (DetailPanelTest, LoopMenuItemsSetTheLengthAndItsSlicesAsOneStep)
{
    DetailFixture f;
    auto& chip = f.panel().loopChip;
    EXPECT_EQ (chip.text, "LOOP  AUTO 2 BAR");

    const juce::StringArray titles {
        "Auto (detected)", "Free (its own speed)", "1 beat", "2 beats", "1 bar", "2 bars", "4 bars", "8 bars", "16 bars"
    };
    const double values[] = { 0.0, -1.0, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0 };
    const char* const texts[] = { "LOOP  AUTO 2 BAR", "LOOP  FREE",  "LOOP  1 BEAT", "LOOP  2 BEAT", "LOOP  1 BAR",
                                  "LOOP  2 BAR",      "LOOP  4 BAR", "LOOP  8 BAR",  "LOOP  16 BAR" };
    // Grid slicing, so that the slices depend on the loop's length.
    f.processor.editTier (
        0, [] (tier::TierSlot& t) { t.sliceMode = 1; }, false);
    f.processor.reslice (0);
    f.tick();
    f.processor.store.clearUndoHistory();

    double previous = 0.0;
    for (int i = 8; i >= 0; --i)
    {
        const auto shown = pick (f, chip, i);
        ASSERT_EQ (shown.size(), 9) << i;
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ (shown[k], (std::abs (values[k] - previous) < 1e-6 ? "*" : "") + titles[k]) << i << " " << k;
        const auto t = f.tier();
        EXPECT_DOUBLE_EQ (t.bars, values[i]);
        EXPECT_EQ (chip.text, juce::String (texts[i]));
        EXPECT_EQ (f.undo().getUndoDescription(), "Edit tier");
        EXPECT_EQ (t.slices, tier::computeSlicePoints (t, 120.0)) << i;
        previous = values[i];
    }
    EXPECT_EQ (f.undoNames().size(), 9);

    // One undo takes back both the length and the slices cut for it: from 16 bars to the
    // detected two, with the grid of two bars again.
    const auto autoSlices = f.tier().slices;
    pick (f, chip, 8);
    ASSERT_NE (f.tier().slices.size(), autoSlices.size());
    f.undo().undo();
    EXPECT_DOUBLE_EQ (f.tier().bars, 0.0);
    EXPECT_EQ (f.tier().slices, autoSlices);

    // Dismissed: nothing.
    const auto names = f.undoNames();
    pick (f, chip, -1);
    EXPECT_EQ (f.undoNames(), names);
}

TEST_F (DetailPanelTest, SliceMenuItemsSetModeAndSensitivityAsOneStep)
{
    DetailFixture f;
    auto& chip = f.panel().slicesChip;
    const juce::StringArray titles { "Transients (few)", "Transients", "Transients (many)", "Grid 1/4",
                                     "Grid 1/8",         "Grid 1/16",  "Grid 1/32",         "No slices" };
    const int modes[] = { 0, 0, 0, 1, 2, 3, 4, 6 };
    const float senses[] = { 0.3f, 0.6f, 0.9f };
    const char* const names[] = { "TRANSIENT", "TRANSIENT", "TRANSIENT", "1/4", "1/8", "1/16", "1/32", "NONE" };
    for (int i = 0; i < 8; ++i)
    {
        const float senseBefore = f.tier().sliceSense;
        const auto shown = pick (f, chip, i);
        ASSERT_EQ (shown.size(), 8) << i;
        EXPECT_EQ (shown[i].trimCharactersAtStart ("*"), titles[i]);
        const auto t = f.tier();
        EXPECT_EQ (t.sliceMode, modes[i]) << i;
        EXPECT_FLOAT_EQ (t.sliceSense, i < 3 ? senses[i] : senseBefore) << i;
        EXPECT_EQ (t.slices, tier::computeSlicePoints (t, 120.0)) << i;
        EXPECT_EQ (chip.text, "SLICES  " + juce::String (names[i]) + "  " + juce::String ((int) t.slices.size()));
        EXPECT_EQ (f.undo().getUndoDescription(), "Slices") << i;
    }
    // Now on "No slices": that item alone is ticked; a manual cut ticks none.
    auto shown = pick (f, chip, -1);
    EXPECT_EQ (shown.joinIntoString ("|"), titles.joinIntoString ("|").replace ("No slices", "*No slices"));
    f.processor.editTier (
        0, [] (tier::TierSlot& t) { t.sliceMode = 5; }, false);
    f.tick();
    shown = pick (f, chip, -1);
    EXPECT_EQ (shown.joinIntoString ("|"), titles.joinIntoString ("|"));
}

TEST_F (DetailPanelTest, RootMenuListsAutoAndSeventyThreeNotes)
{
    DetailFixture f;
    auto& chip = f.panel().rootChip;
    EXPECT_EQ (chip.text, "ROOT  C3 ?  AUTO"); // the pad has no single pitch

    // A menu this long may lay its items out in columns: they are looked up by their text.
    auto shown = pick (f, chip, -1);
    ASSERT_EQ (shown.size(), 74);
    for (const char* item : { "*Auto (unpitched: C3)", "C0", "C#0", "A2", "C6" })
        EXPECT_TRUE (shown.contains (item)) << item;
    EXPECT_FALSE (shown.contains ("C#6"));
    shown = pick (f, chip, shown.indexOf ("A2"));
    EXPECT_EQ (f.tier().root, 57);
    EXPECT_EQ (chip.text, "ROOT  A2");
    EXPECT_EQ (f.undoNames(), juce::StringArray ("Edit tier"));

    shown = pick (f, chip, -1);
    EXPECT_TRUE (shown.contains ("*A2"));
    shown = pick (f, chip, shown.indexOf ("Auto (unpitched: C3)"));
    EXPECT_EQ (f.tier().root, -1);
    EXPECT_EQ (chip.text, "ROOT  C3 ?  AUTO");
    EXPECT_EQ (f.undoNames().size(), 2);
}

TEST_F (DetailPanelTest, WhatAnEmptyOrSelfTierShowsAndEnables)
{
    DetailFixture f;
    auto& panel = f.panel();
    EXPECT_TRUE (panel.tuneKnob.isEnabled());
    EXPECT_TRUE (panel.hitsChip.isVisible());

    // Tier 2 is empty: the drop hint, every control off.
    f.editor->selectTier (1);
    f.tick();
    EXPECT_EQ (panel.shownTier(), 1);
    EXPECT_FALSE (panel.levelKnob.isEnabled());
    EXPECT_FALSE (panel.loopChip.isEnabled());
    EXPECT_EQ (panel.loopChip.text, "LOOP  AUTO");

    // The track itself: playable, but nothing that needs a sample.
    f.processor.setSelf (1);
    f.tick();
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &panel.levelKnob, &panel.panKnob, &panel.pitchKnob, &panel.fineBar, &panel.playChip, &panel.warpChip,
             &panel.nearestOctChip, &panel.reverseChip, &panel.hitsChip })
        EXPECT_TRUE (c->isEnabled());
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &panel.tuneKnob, &panel.formantBar, &panel.startBar, &panel.loopChip, &panel.slicesChip, &panel.rootChip,
             &panel.keyMatchChip, &panel.chopChip })
        EXPECT_FALSE (c->isEnabled());
    EXPECT_EQ (panel.slicesChip.text, "SLICES  -");
    EXPECT_EQ (panel.rootChip.text, "ROOT  -");
    // The dashed frame: faint, and accent while a file is dragged over this tier.
    auto image = f.snapshot();
    int frameRed = 0;
    for (int y = 34; y < 122; ++y)
        frameRed = std::max (frameRed, (int) image.getPixelAt (20, y).getRed());
    EXPECT_GT (frameRed, tier::palette::bg2.getRed() + 20);
    // The headline is painted in the middle of the box.
    int lit = 0;
    for (int x = 200; x < 470; ++x)
        lit += image.getPixelAt (x, 64).getRed() > 0xc0;
    EXPECT_GT (lit, 20);

    // The controls follow the tier shown.
    EXPECT_EQ (panel.levelKnob.slider.getValue(), f.processor.getParameterValue ("t2level"));
}

TEST_F (DetailPanelTest, InstrumentHasNoHitsChip)
{
    DetailFixture f (true);
    EXPECT_FALSE (f.panel().hitsChip.isVisible());
    EXPECT_TRUE (f.panel().chopChip.isVisible());
}

namespace
{
/** A panel of the window's size outside any window, on a View of its own, painted into an image;
    tier 1 holds the pad when withPad is set. */
struct PanelAlone
{
    explicit PanelAlone (bool withPad)
    {
        processor.prepareToPlay (48000.0, 512);
        if (withPad)
            processor.loadBuiltin (0, padLoop);
        view.controller = &controller;
        view.tiers[0] = processor.getTier (0);
        panel.setBounds (0, 0, 1088, 196);
        panel.setTier (0);
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
        return image;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor { true, false, false };
    tier::EditorController controller { processor };
    tier::View view;
    DetailPanel panel { view, controller };
};
} // namespace

TEST (DetailPanelPaint, PlayHeadAndDropFrame)
{
    PanelAlone alone (true);
    auto& processor = alone.processor;
    auto& view = alone.view;
    const auto paint = [&alone] { return alone.paint(); };
    const auto isAccent
        = [] (juce::Colour c) { return c.getBlue() > 0xc0 && c.getRed() < 0x90 && c.getBlue() > c.getRed() + 0x50; };

    // The engine plays the region half way through: the play head is at the box's middle.
    auto& position = processor.engine.telemetry().tierDisplayPosition[0];
    position.store (0.5f);
    auto image = paint();
    int heads = 0;
    for (int x = 320; x < 350; ++x)
        heads += isAccent (image.getPixelAt (x, 128));
    EXPECT_GE (heads, 1);
    EXPECT_TRUE (isAccent (image.getPixelAt (12 + 323, 128)) || isAccent (image.getPixelAt (12 + 322, 128)));
    position.store (-1.0f);
    image = paint();
    heads = 0;
    for (int x = 320; x < 350; ++x)
        heads += isAccent (image.getPixelAt (x, 128));
    EXPECT_EQ (heads, 0);

    // A file dragged over this tier: an accent frame inside the box.
    EXPECT_FALSE (isAccent (image.getPixelAt (300, 28)));
    view.dropTarget = 0;
    image = paint();
    EXPECT_TRUE (isAccent (image.getPixelAt (300, 128)));
    EXPECT_TRUE (isAccent (image.getPixelAt (13, 100)));
    view.dropTarget = 1;
    image = paint();
    EXPECT_FALSE (isAccent (image.getPixelAt (13, 100)));
}

TEST (DetailPanelPaint, HeadlineAndSubtitleFollowWhatTheTierHolds)
{
    PanelAlone alone (false);
    auto& view = alone.view;
    const auto paint = [&alone] { return alone.paint(); };
    /** The columns of the box's headline row (y 58 to 72) where bright text is painted. */
    const auto headline = [] (const juce::Image& image)
    {
        juce::String columns;
        for (int x = 12; x < 658; ++x)
            for (int y = 58; y < 72; ++y)
                if (image.getPixelAt (x, y).getRed() > 0xc0)
                {
                    columns << x << ",";
                    break;
                }
        return columns;
    };
    const auto subtitleLit = [] (const juce::Image& image)
    {
        int n = 0;
        for (int x = 90; x < 658; ++x)
            for (int y = 6; y < 20; ++y)
                n += image.getPixelAt (x, y) != tier::palette::bg1;
        return n;
    };

    auto& t = view.tiers[0];
    t = {};
    t.kind = 1;
    t.path = "/nowhere/missing.wav"; // a file that is gone: the drop hint, no subtitle
    const auto missing = paint();
    t.loading = true;
    t.path = {};
    const auto loading = paint();
    t = {};
    t.kind = 2;
    const auto self = paint();

    EXPECT_FALSE (headline (missing).isEmpty());
    EXPECT_NE (headline (missing), headline (loading));
    EXPECT_NE (headline (missing), headline (self));
    EXPECT_NE (headline (loading), headline (self));
    EXPECT_EQ (subtitleLit (missing), 0);
    EXPECT_EQ (subtitleLit (loading), 0);
    EXPECT_GT (subtitleLit (self), 100); // "the track itself, re-played on the guide / pattern"
}
