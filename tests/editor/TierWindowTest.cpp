#include "WidgetHarness.h"
#include "WindowHarness.h"
#include "support/ConfigFolderTest.h"

#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tier::test::Mouse;
using tier::test::pump;

namespace
{
/** One processor and its window on the virtual desktop, with an empty user configuration. */
class WindowFixture
{
public:
    explicit WindowFixture (bool instrument)
        : processor (true, instrument, false)
        , editor (tier::test::openWindow (processor))
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        tick();
    }
    ~WindowFixture() { tier::test::closeWindow (editor); }

    /** At least two refreshes of the window. */
    void tick() { tier::test::pumpUntilRefreshed (editor.get(), 80); }

    void click (juce::Component& c) { mouse.click (c, c.getLocalBounds().getCentre()); }

    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor;
    std::unique_ptr<tier::TierEditor> editor;
    Mouse mouse { *editor };
};

class TierWindowTest : public tier::test::ConfigFolderTest
{
protected:
};

bool lit (const juce::Button& b)
{
    return b.getToggleState();
}
} // namespace

TEST_F (TierWindowTest, PageFollowsTheModeParameterAndTheSettingsViewReplacesIt)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    EXPECT_EQ (e.page(), 0);
    EXPECT_TRUE (e.learnChip.isVisible());
    EXPECT_TRUE (e.swingBar.isVisible());
    EXPECT_FALSE (e.rollKnob.isVisible());

    // The host moves the page: the ROLL controls show and the ROLL tab lights within a refresh.
    w.processor.setParameterValue ("mode", 1.0f);
    w.tick();
    EXPECT_EQ (e.page(), 1);
    EXPECT_TRUE (e.rollKnob.isVisible());
    EXPECT_TRUE (e.tightChip.isVisible());
    EXPECT_FALSE (e.learnChip.isVisible());
    EXPECT_FALSE (e.swingBar.isVisible());
    EXPECT_TRUE (lit (e.pageTabs[1]));
    EXPECT_FALSE (lit (e.pageTabs[0]));

    // The settings view hides the page and unlights every tab; closing it brings the page back.
    w.click (e.settingsButton);
    w.tick();
    EXPECT_TRUE (e.isSettingsOpen());
    EXPECT_TRUE (lit (e.settingsButton));
    EXPECT_FALSE (e.rollKnob.isVisible());
    EXPECT_TRUE (e.senseKnob.isVisible());
    EXPECT_TRUE (e.keyChip.isVisible());
    for (auto& tab : e.pageTabs)
        EXPECT_FALSE (lit (tab));
    w.click (e.settingsButton);
    w.tick();
    EXPECT_FALSE (e.isSettingsOpen());
    EXPECT_FALSE (lit (e.settingsButton));
    EXPECT_TRUE (e.rollKnob.isVisible());
    EXPECT_FALSE (e.senseKnob.isVisible());

    // A tab pressed while the settings view is open closes it and sets the page parameter.
    w.click (e.settingsButton);
    w.click (e.pageTabs[2]);
    w.tick();
    EXPECT_FALSE (e.isSettingsOpen());
    EXPECT_FALSE (lit (e.settingsButton));
    EXPECT_EQ (w.processor.getParameterValue ("mode"), 2.0f);
    EXPECT_EQ (e.page(), 2);
    EXPECT_TRUE (e.wholeLoopChip.isVisible());
    EXPECT_TRUE (e.variationKnob.isVisible());
    EXPECT_TRUE (lit (e.pageTabs[2]));
}

TEST_F (TierWindowTest, InstrumentStaysOnTiersWithoutTabsTrackBarOrTrackKnobs)
{
    WindowFixture w (true);
    auto& e = *w.editor;
    for (auto& tab : e.pageTabs)
        EXPECT_EQ (tab.getParentComponent(), nullptr);
    EXPECT_EQ (e.trackBar.getParentComponent(), nullptr);
    EXPECT_EQ (e.swingBar.getX(), 1120 - 394);

    w.processor.setParameterValue ("mode", 2.0f); // as a host or an old state may set it
    w.tick();
    EXPECT_EQ (e.page(), 0);
    EXPECT_TRUE (e.learnChip.isVisible());
    EXPECT_FALSE (e.variationKnob.isVisible());

    w.click (e.settingsButton);
    w.tick();
    EXPECT_TRUE (e.guideLevelBar.isVisible());
    EXPECT_TRUE (e.keyChip.isVisible());
    EXPECT_TRUE (e.scaleChip.isVisible());
    for (auto* knob : { &e.senseKnob, &e.humanizeKnob, &e.widthKnob })
        EXPECT_FALSE (knob->isVisible());
}

TEST_F (TierWindowTest, FixedLayout)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    struct Case
    {
        const juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    const Case header[] = {
        { &e.settingsButton, { 942, 12, 78, 26 } }, { &e.helpButton, { 908, 12, 28, 26 } },
        { &e.redoButton, { 852, 12, 50, 26 } },     { &e.undoButton, { 796, 12, 50, 26 } },
        { &e.presetButton, { 292, 12, 226, 26 } },  { &e.pageTabs[1], { 106, 58, 86, 26 } },
        { &e.saveButton, { 554, 12, 54, 26 } },     { &e.abButton, { 710, 12, 30, 26 } },
        { &e.copyButton, { 746, 12, 44, 26 } },     { &e.outBar, { 982, 58, 122, 26 } },
        { &e.tiersBar, { 854, 58, 122, 26 } },      { &e.trackBar, { 726, 58, 122, 26 } },
        { &e.swingBar, { 598, 58, 122, 26 } },      { &e.followChip, { 26, 118, 170, 20 } },
        { &e.learnChip, { 976, 172, 66, 22 } },     { &e.help, { 0, 50, 1120, 670 } },
        { &e.keyChip, { 480, 156, 220, 26 } },      { &e.guideLevelBar, { 480, 224, 220, 26 } },
    };
    for (const auto& c : header)
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.control->getName() << " " << c.control->getTitle();

    // A host that forces another size gets the window's own back, with nothing moved.
    for (const auto forced : { juce::Point<int> (711, 559), juce::Point<int> (1950, 1150) })
    {
        e.setSize (forced.x, forced.y);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (e.getBounds().getWidth(), 1120) << forced.toString();
        EXPECT_EQ (e.getBounds().getHeight(), 720) << forced.toString();
        for (const auto& c : header)
            EXPECT_EQ (c.control->getBounds(), c.bounds) << forced.toString() << " " << c.control->getName();
    }

    // The ROLL controls are centred below the stage: three chips, then four knobs.
    w.processor.setParameterValue ("mode", 1.0f);
    w.tick();
    EXPECT_EQ (e.tightChip.getBounds(), juce::Rectangle<int> (387, 504, 110, 26));
    EXPECT_EQ (e.swingChip.getX(), 505);
    EXPECT_EQ (e.hypnoticChip.getX(), 623);
    int x = 340;
    for (auto* knob : { &e.rollKnob, &e.rollToneKnob, &e.rollPitchKnob, &e.rollDecayKnob })
    {
        EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (x, 544, 110, 130));
        x += 110;
    }
}

TEST_F (TierWindowTest, RefreshShowsPatternFollowLearnAndGuideState)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    auto& telemetry = w.processor.engine.telemetry();

    struct PatternCase
    {
        int stepsPerBar, length;
        const char* grid;
        const char* bars;
    };
    const PatternCase patterns[] = {
        { 12, 12, "1/8T", "1 BAR" }, { 24, 48, "1/16T", "2 BARS" }, { 16, 64, "1/16", "4 BARS" },
        { 16, 12, "1/16", "1 BAR" }, { 8, 32, "1/8", "4 BARS" },    { 32, 64, "1/32", "2 BARS" },
    };
    for (const auto& c : patterns)
    {
        w.processor.editPattern (
            [&] (tier::Pattern& p, auto&, auto&)
            {
                p.stepsPerBar = c.stepsPerBar;
                p.length = c.length;
            },
            false);
        w.tick();
        EXPECT_EQ (e.gridChip.text, c.grid) << c.stepsPerBar;
        EXPECT_EQ (e.barsChip.text, c.bars) << c.length << " at " << c.stepsPerBar;
        EXPECT_EQ (e.shownChange(), w.processor.store.changeCount());
    }

    // FOLLOW: Auto names what the engine follows; a fixed choice names itself whatever it follows.
    telemetry.guideMode.store (tier::GuideSource::midiIn);
    w.tick();
    EXPECT_EQ (e.followChip.text, "FOLLOW  AUTO: MIDI NOTES");
    w.processor.setParameterValue ("guide", 3.0f);
    w.tick();
    EXPECT_EQ (e.followChip.text, "FOLLOW  DROPPED CLIP");
    w.processor.setParameterValue ("guide", 4.0f);
    w.tick();
    EXPECT_EQ (e.followChip.text, "FOLLOW  SIDECHAIN");

    // LEARN: armed waits and blinks, recording listens, idle is lit steadily.
    telemetry.learnState.store (tier::LearnState::armed);
    w.tick();
    EXPECT_EQ (e.learnChip.text, "WAIT..");
    bool seenLit = false, seenDark = false;
    for (int i = 0; i < 30 && !(seenLit && seenDark); ++i)
    {
        pump (40);
        (e.learnChip.getToggleState() ? seenLit : seenDark) = true;
    }
    EXPECT_TRUE (seenLit && seenDark);
    telemetry.learnState.store (tier::LearnState::recording);
    w.tick();
    EXPECT_EQ (e.learnChip.text, "LISTEN");
    telemetry.learnState.store (tier::LearnState::idle);
    w.tick();
    EXPECT_EQ (e.learnChip.text, "LEARN");
    EXPECT_TRUE (e.learnChip.getToggleState());

    // HEAR shows only for an audio guide clip, and only on the TIERS page.
    EXPECT_FALSE (e.hearChip.isVisible());
    w.processor.loadBuiltin (tier::guideSlot, 0);
    w.tick();
    ASSERT_NE (w.processor.getTier (tier::guideSlot).sample, nullptr);
    EXPECT_TRUE (e.hearChip.isVisible());
    w.processor.setParameterValue ("mode", 1.0f);
    w.tick();
    EXPECT_FALSE (e.hearChip.isVisible());

    // Status and preset name follow the processor.
    w.processor.setStatus ("Something happened.");
    w.processor.loadFactoryPreset (5);
    w.tick();
    EXPECT_EQ (e.presetButton.getButtonText(), w.processor.store.getPresetName());
    EXPECT_NE (e.presetButton.getButtonText(), "INIT");
    EXPECT_EQ (e.shownStatus(), w.processor.getStatus());
}

TEST_F (TierWindowTest, RulerAndPlayhead)
{
    using Editor = tier::TierEditor;
    constexpr int width = 1120;
    // The ruler spans the rows' step grids: a row sits at x 16, width - 32 wide, its grid 198 in.
    constexpr float gridW = (width - 32.0f) - 198.0f;

    const auto labelsOf = [] (const std::vector<Editor::RulerMark>& marks)
    {
        juce::StringArray labels;
        for (size_t i = 0; i < marks.size(); ++i)
            if (marks[i].label.isNotEmpty())
                labels.add (juce::String ((int) i) + ":" + marks[i].label + (marks[i].barStart ? "!" : ""));
        return labels.joinIntoString (" ");
    };
    struct Case
    {
        int stepsPerBar, length;
        const char* labels; // step:label, "!" where a bar starts
    };
    const Case cases[] = {
        { 16, 16, "0:1! 4:1.2 8:1.3 12:1.4" },
        { 12, 24, "0:1! 3:1.2 6:1.3 9:1.4 12:2! 15:2.2 18:2.3 21:2.4" },
        { 8, 8, "0:1! 2:1.2 4:1.3 6:1.4" },
        { 24, 24, "0:1! 6:1.2 12:1.3 18:1.4" },
        { 32, 16, "0:1! 8:1.2" },
    };
    for (const auto& c : cases)
    {
        tier::Pattern p;
        p.stepsPerBar = c.stepsPerBar;
        p.length = c.length;
        const auto marks = Editor::rulerMarks (p, width);
        ASSERT_EQ ((int) marks.size(), c.length);
        EXPECT_EQ (labelsOf (marks), c.labels) << c.stepsPerBar;
        EXPECT_FLOAT_EQ (marks[1].x, 214.0f + gridW / (float) c.length);
    }
    tier::Pattern fourBars;
    fourBars.stepsPerBar = 12;
    fourBars.length = 48;
    const auto marks = Editor::rulerMarks (fourBars, width);
    for (int bar : { 0, 12, 24, 36 })
        EXPECT_TRUE (marks[(size_t) bar].barStart) << bar;

    tier::Pattern oneBar; // 16 steps at 16 per bar: four beats
    EXPECT_FLOAT_EQ (Editor::playheadX (oneBar, 5.5, width), 214.0f + gridW * 0.375f);
    const float negative = Editor::playheadX (oneBar, -0.5, width);
    EXPECT_FLOAT_EQ (negative, 214.0f + gridW * 0.875f);
    tier::Pattern empty;
    empty.length = 0; // still a playhead: the pattern counts as a quarter beat
    const float x = Editor::playheadX (empty, 0.1, width);
    EXPECT_GE (x, 214.0f);
    EXPECT_LT (x, 214.0f + gridW);
}

TEST_F (TierWindowTest, SettingsAndFooterTexts)
{
    using Editor = tier::TierEditor;
    EXPECT_EQ (Editor::latencyText (false, 3840, 48000.0),
               "Latency: 80 ms, reported to your DAW and compensated: a tier starts exactly on the hit it follows.");
    EXPECT_TRUE (Editor::latencyText (false, 3528, 44100.0).startsWith ("Latency: 80 ms"));
    EXPECT_TRUE (Editor::latencyText (false, 100, 44100.0).startsWith ("Latency: 2.26757 ms"));
    EXPECT_EQ (Editor::latencyText (true, 3840, 48000.0),
               "Latency: none. TIER Instrument answers on the note's own sample.");

    EXPECT_EQ (Editor::songKeyText (-1),
               "Song key: listening (set it above if the detection is wrong; KEY MATCH uses it).");
    EXPECT_TRUE (Editor::songKeyText (9).startsWith ("Song key: A major ("));
    EXPECT_TRUE (Editor::songKeyText (21).startsWith ("Song key: A minor ("));
    EXPECT_TRUE (Editor::songKeyText (13).startsWith ("Song key: C# minor ("));

    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    EXPECT_EQ (Editor::footerText (true, 3, 120.0),
               "OSTRIVEL AUDIO" + dot + "TIER INSTRUMENT 1.0.1" + dot + "voices 3" + dot + "120.0 BPM");
    EXPECT_EQ (Editor::footerText (false, 0, 93.26),
               "OSTRIVEL AUDIO" + dot + "TIER 1.0.1" + dot + "voices 0" + dot + "93.3 BPM");
}

TEST_F (TierWindowTest, ClosingMidDragEndsTheGestureAndItsUndoStep)
{
    struct GestureCount : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
        int begun = 0, ended = 0;
    } gestures;

    WindowFixture w (false);
    auto& bar = w.editor->outBar;
    const float before = w.processor.getParameterValue ("output");
    w.processor.store.clearUndoHistory();
    w.processor.addListener (&gestures);

    const auto centre = bar.getLocalBounds().getCentre();
    w.mouse.press (bar, centre);
    w.mouse.drag (bar, centre + juce::Point<int> (40, 0));
    ASSERT_EQ (gestures.begun, 1);
    EXPECT_NE (w.processor.getParameterValue ("output"), before);

    // The host closes the window with the button still held.
    w.editor->removeFromDesktop();
    w.editor.reset();
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_EQ (gestures.ended, 1);
    auto& undo = w.processor.store.undoManager();
    EXPECT_EQ (undo.getUndoDescription(), "Output");
    undo.undo();
    EXPECT_EQ (w.processor.getParameterValue ("output"), before);
    w.processor.removeListener (&gestures);
}

TEST_F (TierWindowTest, UndoAndRedoStepWholeTransactionsAndDoNothingWhenEmpty)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    w.processor.store.clearUndoHistory();
    w.tick();
    const auto statusBefore = w.processor.getStatus();
    const auto countBefore = w.processor.store.changeCount();
    const float outBefore = w.processor.getParameterValue ("output");

    // Nothing to undo or redo: nothing changes and no message appears.
    w.click (e.undoButton);
    w.click (e.redoButton);
    w.tick();
    EXPECT_EQ (w.processor.getStatus(), statusBefore);
    EXPECT_EQ (w.processor.store.changeCount(), countBefore);
    EXPECT_EQ (w.processor.getParameterValue ("output"), outBefore);

    // A drag on a bar is one step; a model edit is the next.
    const auto centre = e.outBar.getLocalBounds().getCentre();
    w.mouse.press (e.outBar, centre);
    w.mouse.drag (e.outBar, centre + juce::Point<int> (30, 0));
    w.mouse.drag (e.outBar, centre + juce::Point<int> (50, 0));
    w.mouse.release (e.outBar, centre + juce::Point<int> (50, 0));
    const float outDragged = w.processor.getParameterValue ("output");
    ASSERT_NE (outDragged, outBefore);
    w.processor.editPattern ([] (tier::Pattern& p, auto&, auto&) { p.stepsPerBar = 12; }, true);
    w.tick();
    EXPECT_EQ (e.gridChip.text, "1/8T");

    // REDO right after an edit has nothing to do.
    w.click (e.redoButton);
    w.tick();
    EXPECT_EQ (e.gridChip.text, "1/8T");

    w.click (e.undoButton);
    w.tick();
    EXPECT_EQ (e.gridChip.text, "1/16"); // the window follows the restored model at its next refresh
    EXPECT_EQ (w.processor.getParameterValue ("output"), outDragged);
    w.click (e.undoButton);
    w.tick();
    EXPECT_EQ (w.processor.getParameterValue ("output"), outBefore); // the whole drag, not one move of it
    w.click (e.redoButton);
    w.click (e.redoButton);
    w.tick();
    EXPECT_EQ (w.processor.getParameterValue ("output"), outDragged);
    EXPECT_EQ (e.gridChip.text, "1/8T");
}

TEST_F (TierWindowTest, HelpOverlayOpensFromTheHeaderAndClosesOnAnyClick)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    EXPECT_FALSE (e.help.isVisible());
    EXPECT_FALSE (e.help.instrument);

    for (auto button : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier })
    {
        w.click (e.helpButton);
        w.tick();
        ASSERT_TRUE (e.help.isVisible());
        // In front of every page control it covers.
        EXPECT_EQ (e.getComponentAt (juce::Point<int> (60, 180)), &e.help);

        // The header stays usable above it.
        w.click (e.settingsButton);
        w.tick();
        EXPECT_TRUE (e.isSettingsOpen());
        EXPECT_TRUE (e.help.isVisible());
        w.click (e.settingsButton);

        w.mouse.wait (1000);
        const juce::Point<int> at (500, 300);
        const juce::ModifierKeys mods (button);
        w.mouse.press (e.help, at, mods);
        w.mouse.release (e.help, at);
        w.tick();
        EXPECT_FALSE (e.help.isVisible());
        w.mouse.wait (1000);
    }
    // "?" toggles: a second press hides it too.
    w.click (e.helpButton);
    w.mouse.wait (1000);
    w.click (e.helpButton);
    w.tick();
    EXPECT_FALSE (e.help.isVisible());
}

TEST_F (TierWindowTest, NoButtonKeepsTheKeyboardSoAReturnMeantForTheHostPressesNothing)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    w.processor.store.clearUndoHistory();
    auto& peer = *e.getPeer();
    const auto pressReturn = [&]
    {
        peer.handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        w.tick();
    };
    const auto aControlHasTheKeys = [&e]
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && e.isParentOf (focused);
    };
    const auto preset = [&w] { return w.processor.getCurrentProgram(); };

    // The window gains the focus as a host brings it forward: the first button ("<") must not
    // take it, or a Return steps to another preset.
    peer.handleFocusLoss();
    peer.handleFocusGain();
    EXPECT_FALSE (aControlHasTheKeys());
    const int before = preset();
    pressReturn();
    EXPECT_EQ (preset(), before);

    // Two edits, one undone by a click: the Return that follows must not undo the other.
    w.processor.editPattern ([] (tier::Pattern& p, auto&, auto&) { p.stepsPerBar = 12; }, true);
    w.processor.editPattern ([] (tier::Pattern& p, auto&, auto&) { p.stepsPerBar = 8; }, true);
    w.tick();
    w.click (e.undoButton);
    w.tick();
    EXPECT_EQ (e.gridChip.text, "1/8T");
    EXPECT_FALSE (aControlHasTheKeys());
    pressReturn();
    EXPECT_EQ (e.gridChip.text, "1/8T");

    // Nor does a click on a tab or a chip leave the keys with it.
    for (juce::Component* control : { (juce::Component*) &e.pageTabs[1], (juce::Component*) &e.pageTabs[0],
                                      (juce::Component*) &e.learnChip, (juce::Component*) &e.learnChip })
    {
        w.click (*control);
        w.tick();
        EXPECT_FALSE (aControlHasTheKeys());
    }

    // A control reached with Tab loses the keys once the help overlay covers it.
    e.undoButton.grabKeyboardFocus();
    w.click (e.helpButton);
    w.tick();
    ASSERT_TRUE (e.help.isVisible());
    EXPECT_FALSE (aControlHasTheKeys());
    pressReturn();
    EXPECT_EQ (e.gridChip.text, "1/8T");

    // Tab still walks the controls from the window, forwards and back.
    w.click (e.help);
    w.tick();
    ASSERT_FALSE (e.help.isVisible());
    e.grabKeyboardFocus();
    peer.handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    auto* first = juce::Component::getCurrentlyFocusedComponent();
    EXPECT_TRUE (aControlHasTheKeys());
    peer.handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_TRUE (aControlHasTheKeys());
    EXPECT_NE (juce::Component::getCurrentlyFocusedComponent(), first);
    e.grabKeyboardFocus();
    peer.handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (aControlHasTheKeys());
    EXPECT_NE (juce::Component::getCurrentlyFocusedComponent(), first);
}

TEST_F (TierWindowTest, HelpTextsFollowTheBuild)
{
    const auto effect = tier::HelpOverlay::sections (false);
    const auto instrument = tier::HelpOverlay::sections (true);
    EXPECT_TRUE (effect[0].text.startsWith ("Put TIER on an audio track."));
    EXPECT_TRUE (instrument[0].text.startsWith ("Put TIER Instrument on a MIDI track."));
    for (const auto* s : { &effect, &instrument })
        EXPECT_TRUE ((*s)[0].text.endsWith ("\nOr drop a MIDI / audio clip on the GUIDE strip to follow that instead. "
                                            "No routing needed."));
    EXPECT_EQ (effect[6].title, "TRACK / ROLL / FILL");
    EXPECT_EQ (instrument[6].title, "PRESETS");
    EXPECT_EQ (instrument[6].text,
               "Presets set how the tiers behave; a sample you dropped is never replaced by a preset.");
    EXPECT_TRUE (
        effect[6].text.endsWith ("\nPresets set how the tiers behave; a sample you dropped is never replaced by "
                                 "a preset."));
    EXPECT_TRUE (effect[5].text.contains ("REPITCH like a sampler.  BEATS")); // two spaces are part of it

    WindowFixture w (true);
    EXPECT_TRUE (w.editor->help.instrument);

    // An overlay far smaller than its layout still paints: rows shrink from the bottom.
    tier::HelpOverlay small;
    small.setSize (100, 90);
    const auto image = small.createComponentSnapshot (small.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0xf7); // the veil, see-through enough to hint at the window
    EXPECT_NEAR (image.getPixelAt (2, 2).getRed(), tier::palette::bg0.getRed(), 1);
}

TEST_F (TierWindowTest, AbButtonsSwitchAndCopySidesAndShowTheActiveOne)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    EXPECT_EQ (e.saveButton.getTooltip(), "Save your preset (MY PRESETS). Your samples are stored inside it.");
    EXPECT_EQ (e.abButton.getTooltip(), "Switch between two settings A / B.");
    EXPECT_EQ (e.copyButton.getTooltip(), "Copy the current side to the other.");

    struct Step
    {
        juce::TextButton* button;
        float outputAfter; // "output" once the click has been made
        const char* status;
        const char* abText;
        const char* copyText;
    };
    auto& output = *w.processor.parameters.getParameter ("output");
    const auto setOutput = [&] (float db) { output.setValueNotifyingHost (output.convertTo0to1 (db)); };

    setOutput (-3.0f);
    w.tick();
    EXPECT_EQ (e.abButton.getButtonText(), "A");
    EXPECT_EQ (e.copyButton.getButtonText(), "A>B");

    // The first switch fills B with A's settings, so both sides start equal; each side then keeps
    // what was changed on it.
    const Step first { &e.abButton, -3.0f, "B active", "B", "B>A" };
    w.click (*first.button);
    w.tick();
    EXPECT_NEAR (w.processor.getParameterValue ("output"), first.outputAfter, 0.01f);
    EXPECT_EQ (w.processor.getStatus(), first.status);
    EXPECT_EQ (e.shownStatus(), first.status);
    EXPECT_EQ (e.abButton.getButtonText(), first.abText);
    EXPECT_EQ (e.copyButton.getButtonText(), first.copyText);

    setOutput (-9.0f);
    const Step steps[] = {
        { &e.abButton, -3.0f, "A active", "A", "A>B" },
        { &e.abButton, -9.0f, "B active", "B", "B>A" },
        { &e.copyButton, -9.0f, "Copied B to A", "B", "B>A" }, // copying keeps B active
        { &e.abButton, -9.0f, "A active", "A", "A>B" }, // A now holds what B had
    };
    for (const auto& step : steps)
    {
        w.click (*step.button);
        w.tick();
        SCOPED_TRACE (step.status);
        EXPECT_NEAR (w.processor.getParameterValue ("output"), step.outputAfter, 0.01f);
        EXPECT_EQ (w.processor.getStatus(), step.status);
        EXPECT_EQ (e.abButton.getButtonText(), step.abText);
        EXPECT_EQ (e.copyButton.getButtonText(), step.copyText);
    }

    // From A, the copy goes the other way and leaves B equal to A.
    setOutput (-12.0f);
    w.click (e.copyButton);
    w.tick();
    EXPECT_EQ (w.processor.getStatus(), "Copied A to B");
    w.click (e.abButton);
    w.tick();
    EXPECT_NEAR (w.processor.getParameterValue ("output"), -12.0f, 0.01f);
    EXPECT_EQ (e.abButton.getButtonText(), "B");
}

TEST_F (TierWindowTest, SavingWritesATierFileWhateverExtensionWasTyped)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    const auto folder = tier::EditorController::presetsFolder();
    ASSERT_TRUE (folder.isAChildOf (configDir)); // never the real user's presets
    ASSERT_FALSE (folder.exists());

    // SAVE makes sure the folder the dialog opens in exists.
    w.click (e.saveButton);
    w.tick();
    EXPECT_TRUE (folder.isDirectory());

    // What the dialog hands back: a name typed with another extension.
    auto& output = *w.processor.parameters.getParameter ("output");
    output.setValueNotifyingHost (output.convertTo0to1 (-6.0f));
    tier::EditorController controller (w.processor);
    controller.savePresetAs (folder.getChildFile ("Night Drive.txt"));
    w.tick();
    const auto saved = folder.getChildFile ("Night Drive.tier");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Night Drive.txt").exists());
    EXPECT_EQ (w.processor.getStatus(), "Preset saved: Night Drive");
    EXPECT_EQ (e.presetButton.getButtonText(), "Night Drive");

    output.setValueNotifyingHost (output.convertTo0to1 (0.0f));
    ASSERT_TRUE (w.processor.loadPresetFromFile (saved));
    EXPECT_NEAR (w.processor.getParameterValue ("output"), -6.0f, 0.01f);

    // A dot in a name is no extension unless what follows it looks like one: "Tight 1.5" is its
    // own preset, never "Tight 1" saved over.
    const std::pair<const char*, const char*> names[] = {
        { "Night Drive.txt", "Night Drive.tier" },
        { "Kit.tier", "Kit.tier" },
        { "Kit", "Kit.tier" },
        { "Kit.wav", "Kit.tier" },
        { "Tight 1.5", "Tight 1.5.tier" },
        { "Groove v2.0 final", "Groove v2.0 final.tier" },
        { "128.5 BPM", "128.5 BPM.tier" },
        { "Dub.Version Two", "Dub.Version Two.tier" },
    };
    for (const auto& [typed, file] : names)
        EXPECT_EQ (tier::EditorController::presetFileFor (folder.getChildFile (typed)).getFileName(),
                   juce::String (file))
            << typed;

    // A separator typed into the name gives a path into folders that do not exist: the preset is
    // still one name in the folder, listed with the others. Names with nothing usable save nothing.
    const std::pair<juce::String, juce::String> typedPaths[] = {
        { "Kick/Snare Groove", "Kick-Snare Groove.tier" },
        { "Kick/Snare/Hat.wav", "Kick-Snare-Hat.tier" },
        { "name.", "name.tier" },
        { "  Spaced  ", "Spaced.tier" },
        { "   ", "" },
        { "...", "" },
        { ".tier", "" },
    };
    for (const auto& [typed, file] : typedPaths)
    {
        const auto target = tier::EditorController::presetFileFor (folder.getChildFile (typed));
        EXPECT_EQ (target, file.isEmpty() ? juce::File() : folder.getChildFile (file)) << typed;
    }
    controller.savePresetAs (folder.getChildFile ("Kick/Snare Groove"));
    w.tick();
    EXPECT_TRUE (folder.getChildFile ("Kick-Snare Groove.tier").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Kick").exists());
    EXPECT_EQ (w.processor.getStatus(), "Preset saved: Kick-Snare Groove");
    controller.savePresetAs (folder.getChildFile ("   "));
    w.tick();
    EXPECT_EQ (w.processor.getStatus(), "Preset write failed.");
    EXPECT_EQ (e.presetButton.getButtonText(), "Kick-Snare Groove");

    controller.savePresetAs (folder.getChildFile ("Tight 1"));
    controller.savePresetAs (folder.getChildFile ("Tight 1.5"));
    w.tick();
    EXPECT_TRUE (folder.getChildFile ("Tight 1.tier").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Tight 1.5.tier").existsAsFile());
    EXPECT_EQ (w.processor.getStatus(), "Preset saved: Tight 1.5");
}

/** Counts how often the window draws the area under it: a see-through, click-through child on top
    is painted whenever anything beneath it is. */
struct PaintProbe : juce::Component
{
    PaintProbe()
    {
        setOpaque (false);
        setInterceptsMouseClicks (false, false);
    }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

TEST_F (TierWindowTest, AnIdleWindowDrawsNothingUntilWhatItShowsMoves)
{
    WindowFixture w (false);
    auto& e = *w.editor;
    w.processor.setParameterValue ("mode", 1.0f); // ROLL: the stage lights ghosts by the ROLL knob
    w.tick();
    PaintProbe probe;
    e.addAndMakeVisible (probe);
    probe.setBounds (e.stage.getBounds());
    w.tick();

    probe.paints = 0;
    pump (300); // about nine refreshes with the song standing still
    EXPECT_EQ (probe.paints, 0);

    auto& roll = *w.processor.parameters.getParameter ("roll");
    roll.setValueNotifyingHost (roll.getValue() > 0.5f ? 0.1f : 0.9f);
    w.tick();
    EXPECT_GT (probe.paints, 0);
}
