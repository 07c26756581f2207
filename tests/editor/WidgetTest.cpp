/*
 * Drives the editor's controls with simulated mouse and menu input, then checks the bound
 * parameter's value, what the control shows and the list of undo steps. The tests built on the
 * first fixture bind to a ParameterHost with an undo manager of its own; the second fixture and
 * the last test bind to a real TierProcessor, where gestures share the undo history with host
 * gestures and model edits. A typical test places a control, clears the history, performs gestures
 * and compares the joined step names, latest first, before undoing to see which value comes back.
 * Timing is part of the input: clicks or wheel steps close together belong to one gesture, so
 * waits between actions decide how many steps are expected.
 */
#include "WidgetHarness.h"

#include "editor/widgets/ChoiceChip.h"
#include "editor/widgets/Knob.h"
#include "editor/widgets/ParamChip.h"
#include "editor/widgets/ValueBar.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tier;
using namespace tier::test;

namespace
{
// Shares one host, window and mouse among the helpers: a test places a widget, works it through
// the mouse, then reads values and undo names back from the host.
class WidgetTest : public ::testing::Test
{
protected:
    // The tests compare the whole list of step names, so nothing recorded during construction may
    // remain in it.
    void SetUp() override { host.clearHistory(); }

    /** The undo steps' names, latest first, joined by "|". */
    std::string undoNames() { return host.undo.getUndoDescriptions().joinIntoString ("|").toStdString(); }

    /** Puts a knob, bar or parameter chip into the window and binds it. */
    template <typename Widget> void place (Widget& widget, juce::Rectangle<int> bounds, const char* parameterId)
    {
        // The window does not own the widget. A JUCE component takes itself out of its parent when
        // destroyed, so a widget local to a test body may go before the window does.
        window.addAndMakeVisible (widget);
        widget.setBounds (bounds);
        widget.attach (host.state, parameterId);
    }

    /** A vertical drag of dy pixels (negative: up) from the middle of the component. */
    void dragVertically (juce::Component& c, int dy)
    {
        const auto mid = c.getLocalBounds().getCentre();
        mouse.press (c, mid);
        // Moves in four parts so the control sees a continuous drag rather than one jump: dy = -40
        // gives -10, -20, -30, -40. Multiplying before dividing makes the last offset exactly dy,
        // the point where the button is released.
        for (int i = 1; i <= 4; ++i)
            mouse.drag (c, mid.translated (0, dy * i / 4));
        mouse.release (c, mid.translated (0, dy));
        // The pause keeps a following press on the same component from being paired with this one
        // as a double-click.
        mouse.wait (1000);
    }

    // Members are built in this order and destroyed in reverse, so JUCE's message manager exists
    // before the host, window and mouse and outlives them all.
    juce::ScopedJuceInitialiser_GUI gui;
    ParameterHost host;
    TestWindow window { 700, 300 };
    Mouse mouse { window };
};
} // namespace

TEST_F (WidgetTest, EachKnobOrBarDragIsItsOwnNamedUndoStep)
{
    Knob level ("LEVEL", "Level of the tier.");
    Knob swing ("SWING", "Swing.");
    ValueBar out ("OUT", "Output level.");
    place (level, { 10, 10, 60, 75 }, "t1level");
    place (swing, { 80, 10, 60, 75 }, "swing");
    place (out, { 160, 10, 122, 26 }, "output");

    // Two gestures in quick succession, before the parameter tree's own timer has run: the first
    // gesture's change must not slip into the second gesture's step.
    dragVertically (level, -40);
    // Kept because the exact gain of a 40-pixel drag is not fixed by the test; the first undo
    // further down must bring back this very value.
    const float levelAfter = host.value ("t1level");
    EXPECT_GT (levelAfter, -6.0f);
    dragVertically (swing, -40);
    EXPECT_GT (host.value ("swing"), 0.0f);
    // The bar is dragged sideways, from x = 20 to x = 100 of its 122 pixels, where the knobs are
    // dragged up.
    mouse.press (out, { 20, 13 });
    mouse.drag (out, { 100, 13 });
    mouse.release (out, { 100, 13 });
    EXPECT_GT (host.value ("output"), 0.0f);
    EXPECT_EQ (undoNames(), "Output|Swing|T1 Level");

    // A second drag on the same knob is a new step, not an extension of its first one.
    dragVertically (level, -20);
    EXPECT_GT (host.value ("t1level"), levelAfter);
    EXPECT_EQ (undoNames(), "T1 Level|Output|Swing|T1 Level");

    // Four undos walk back through the four gestures in reverse. Each one must change only its own
    // parameter: once the second has returned the output to 0, swing still holds its dragged
    // value.
    host.undo.undo();
    EXPECT_FLOAT_EQ (host.value ("t1level"), levelAfter);
    host.undo.undo();
    EXPECT_FLOAT_EQ (host.value ("output"), 0.0f);
    EXPECT_GT (host.value ("swing"), 0.0f);
    host.undo.undo();
    EXPECT_FLOAT_EQ (host.value ("swing"), 0.0f);
    host.undo.undo();
    EXPECT_FLOAT_EQ (host.value ("t1level"), -6.0f);
    EXPECT_FLOAT_EQ ((float) level.slider.getValue(), -6.0f); // the knob follows the undo

    // A click that moves nothing leaves no step.
    host.clearHistory();
    mouse.click (level, level.getLocalBounds().getCentre());
    // Gives queued messages a chance to run, so that a step recorded late would still be caught by
    // the check.
    pump (10);
    EXPECT_EQ (undoNames(), "");
}

TEST_F (WidgetTest, AWheelBurstIsOneStepAndAPauseStartsAnother)
{
    ValueBar out ("OUT", "Output level.");
    place (out, { 10, 10, 122, 26 }, "output");

    // With no wait between them, the three wheel steps fall within the burst gap and must merge
    // into one undo step.
    for (int i = 0; i < 3; ++i)
        mouse.wheel (out, { 60, 13 }, 0.1f);
    const float afterBurst = host.value ("output");
    EXPECT_GT (afterBurst, 0.25f); // three steps of at least one interval each
    EXPECT_EQ (undoNames(), "Output");

    // Goes 100 ms past the gap, so the next wheel step can no longer continue the first burst. The
    // two after it merge with each other, giving two steps in all.
    mouse.wait (ParameterSlider::wheelBurstGapMs + 100);
    mouse.wheel (out, { 60, 13 }, 0.1f);
    mouse.wheel (out, { 60, 13 }, 0.1f);
    EXPECT_GT (host.value ("output"), afterBurst);
    EXPECT_EQ (undoNames(), "Output|Output");

    // A step recorded by something else in the middle of a burst ends it.
    host.undo.beginNewTransaction ("Load sample");
    // beginNewTransaction alone leaves no entry until something is recorded. Setting a parameter
    // and calling copyState(), which writes pending parameter changes into the tree, puts a real
    // change under the "Load sample" name before the wheel moves again.
    host.set ("t3level", 0.0f);
    host.state.copyState();
    mouse.wheel (out, { 60, 13 }, 0.1f);
    EXPECT_EQ (undoNames(), "Output|Load sample|Output|Output");

    // These take back the last wheel step, the "Load sample" change and the second burst, which
    // leaves the value where the first burst ended. The fourth undo removes that burst as well.
    host.undo.undo();
    host.undo.undo();
    host.undo.undo();
    EXPECT_FLOAT_EQ (host.value ("output"), afterBurst);
    host.undo.undo();
    EXPECT_FLOAT_EQ (host.value ("output"), 0.0f);
}

TEST_F (WidgetTest, DoubleClickOrAltClickResetsToTheDefaultAsOneStep)
{
    Knob knob ("PITCH", "Pitch.");
    ValueBar bar ("SWING", "Swing.");
    Knob unbound ("NONE", "Names no parameter.");
    place (knob, { 10, 10, 60, 75 }, "t1pitch"); // default 0 in -24..24
    place (bar, { 100, 10, 122, 26 }, "swing"); // default 0 in 0..0.5
    place (unbound, { 250, 10, 60, 75 }, "t1level");
    unbound.attach (host.state, "noSuchParameter"); // leaves the old binding and its default behind

    struct Control
    {
        juce::Component& component;
        ParameterSlider& slider;
        const char* id;
        float moved;
        const char* undoName;
    };
    // Both starting values differ from the default of 0, so a reset is visible, and the undo
    // afterwards has a distinct value to return to.
    for (const auto& c : { Control { knob, knob.slider, "t1pitch", 7.0f, "T1 Pitch" },
                           Control { bar, bar.slider, "swing", 0.3f, "Swing" } })
    {
        // The first pass resets with two plain clicks, the second with a single Alt-click; both
        // must end in the same value and the same one step.
        for (bool alt : { false, true })
        {
            // The starting value goes in before the history is cleared, so it is not an undo step
            // itself and the single undo below must stop at it.
            host.set (c.id, c.moved);
            host.clearHistory();
            const auto at = c.component.getLocalBounds().getCentre();
            if (alt)
            {
                mouse.click (c.component, at, juce::ModifierKeys::altModifier);
            }
            else
            {
                mouse.click (c.component, at);
                mouse.click (c.component, at);
            }
            // Separates the passes, so that a click of the next one is not taken as a continuation
            // of this double-click.
            mouse.wait (1000);
            EXPECT_FLOAT_EQ (host.value (c.id), 0.0f) << c.id << (alt ? " alt" : " double");
            EXPECT_EQ (undoNames(), c.undoName) << c.id;
            host.undo.undo(); // the whole double-click, the first click's move of a bar included
            EXPECT_FLOAT_EQ (host.value (c.id), c.moved) << c.id << (alt ? " alt" : " double");
        }
    }

    const auto before = host.state.copyState();
    // A value other than the leftover default of -6, so a reset through the old binding would
    // show. It is set without notification so that only the clicks could cause a change.
    unbound.slider.setValue (3.0, juce::dontSendNotification);
    mouse.click (unbound, { 30, 30 });
    mouse.click (unbound, { 30, 30 });
    mouse.click (unbound, { 30, 30 }, juce::ModifierKeys::altModifier);
    EXPECT_DOUBLE_EQ (unbound.slider.getValue(), 3.0);
    EXPECT_EQ (unbound.slider.parameter(), nullptr);
    // Comparing the whole tree also catches a write to some other parameter, which a look at
    // t1level alone would miss.
    EXPECT_TRUE (host.state.copyState().isEquivalentTo (before));
}

namespace
{
/** Controls bound to a processor's own parameter tree, whose undo steps are cut by gesture as in
    the plug-in: a wheel burst or a double-click continues its step through gestures of its own. */
class WidgetStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        place (out, { 10, 10, 122, 26 }, "output");
        place (fine, { 150, 10, 122, 26 }, "t1fine");
        place (pitch, { 290, 10, 60, 75 }, "t1pitch");
    }

    template <typename Widget> void place (Widget& widget, juce::Rectangle<int> bounds, const char* parameterId)
    {
        window.addAndMakeVisible (widget);
        widget.setBounds (bounds);
        widget.attach (processor.parameters, parameterId);
    }

    float value (const char* id) const { return processor.getParameterValue (id); }

    /** Wheel steps close together, the parameter tree writing its changes between them. */
    void wheelBurst (juce::Component& c, int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            mouse.wheel (c, c.getLocalBounds().getCentre(), 0.1f);
            // Writing after every wheel step spreads the burst over several tree changes, so the
            // test shows that they still join into one step rather than passing because there was
            // only one write.
            processor.store.flushParameterChanges();
        }
    }

    /** A click at p, the parameter tree writing its changes while the button is down; two close
        together are a double-click. */
    void click (juce::Component& c, juce::Point<int> p)
    {
        mouse.press (c, p);
        processor.store.flushParameterChanges();
        mouse.release (c, p);
        processor.store.flushParameterChanges();
    }

    // No wait separates the two clicks, which is what makes them a double-click.
    void doubleClick (juce::Component& c, juce::Point<int> p)
    {
        click (c, p);
        click (c, p);
    }

    /** A host's own gesture moving a parameter, written into the tree. */
    void hostGesture (const char* id, float to)
    {
        // id must name an existing parameter, as the pointer is used directly. The target is given
        // in the parameter's own units and converted, because setValueNotifyingHost takes a value
        // from 0 to 1.
        auto* parameter = processor.parameters.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (to));
        // Flushed before the gesture ends, so the change reaches the tree while the host's gesture
        // is still open.
        processor.store.flushParameterChanges();
        parameter->endChangeGesture();
    }

    // The controls are declared last and so destroyed first, while the window they sit in and the
    // parameters they are bound to still exist.
    juce::ScopedJuceInitialiser_GUI gui;
    TierProcessor processor { false, false };
    TestWindow window { 400, 100 };
    Mouse mouse { window };
    ValueBar out { "OUT", "Output level." };
    ValueBar fine { "FINE", "Fine tuning." };
    Knob pitch { "PITCH", "Pitch." };
};
} // namespace

// Runs a table of gestures against one processor. Each row sets a start value, performs its
// gesture, then checks the number of steps and the value that a single undo restores. That value
// tells whether the last step holds exactly the final part of the gesture.
TEST_F (WidgetStepsTest, AWheelBurstOrADoubleClickIsOneStepWhereTheTreeCutsStepsByGesture)
{
    struct Case
    {
        const char* what;
        const char* id;
        float start;
        int steps; // undo steps the gesture leaves
        std::function<float()> gesture; // returns the value one undo must bring back
    };
    const Case cases[] = {
        { "one burst", "output", 0.0f, 1,
          [&]
          {
              wheelBurst (out, 5);
              EXPECT_GT (value ("output"), 0.4f);
              return 0.0f;
          } },
        { "a burst, a pause, a burst", "output", 0.0f, 2,
          [&]
          {
              wheelBurst (out, 3);
              // Measured rather than written as a number, since the test does not fix how far a
              // wheel step moves the bar.
              const float afterFirst = value ("output");
              mouse.wait (ParameterSlider::wheelBurstGapMs + 100);
              wheelBurst (out, 3);
              EXPECT_GT (value ("output"), afterFirst);
              return afterFirst;
          } },
        { "a host's gesture right after a burst", "output", 0.0f, 2,
          [&]
          {
              wheelBurst (out, 3);
              const float afterBurst = value ("output");
              hostGesture ("output", -12.0f);
              // Undo must remove the host's move alone and return to the end of the burst, not to
              // 0, even though the two followed each other without a pause.
              return afterBurst;
          } },
        { "a host's gesture inside a burst", "output", 0.0f, 3,
          [&]
          {
              // The host's gesture splits the burst although no pause occurs: wheel steps, host
              // move, wheel steps give three entries. One undo therefore returns to the host's
              // -12, not to the start.
              wheelBurst (out, 2);
              hostGesture ("output", -12.0f);
              wheelBurst (out, 2);
              EXPECT_GT (value ("output"), -12.0f);
              return -12.0f;
          } },
        { "a host's gesture between the clicks of a double-click", "t1fine", -81.0f, 3,
          [&]
          {
              // For a width of 122 this is x = 112, near the right end. The value runs from -81 to
              // wherever that click lands, then to the host's -40, then to the default 0 by the
              // second click. These are three steps, and one undo gives -40.
              const juce::Point<int> at { fine.getWidth() - 10, 13 };
              click (fine, at);
              hostGesture ("t1fine", -40.0f);
              click (fine, at);
              EXPECT_FLOAT_EQ (value ("t1fine"), 0.0f);
              return -40.0f;
          } },
        { "a double-click on a bar", "t1fine", -81.0f, 1,
          [&]
          {
              // The first click moves the bar to where it lands, far from both values.
              doubleClick (fine, { fine.getWidth() - 10, 13 });
              EXPECT_FLOAT_EQ (value ("t1fine"), 0.0f);
              // One undo must go all the way back to the start, past the in-between value the
              // first click left on the bar.
              return -81.0f;
          } },
        { "a double-click on a knob", "t1pitch", 7.0f, 1,
          [&]
          {
              doubleClick (pitch, pitch.getLocalBounds().getCentre());
              EXPECT_FLOAT_EQ (value ("t1pitch"), 0.0f);
              return 7.0f;
          } },
    };

    auto& undo = processor.store.undoManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Rows reuse the same controls, so each begins by setting its value, then dropping the
        // history, then waiting long enough that neither a wheel burst nor a double-click carries
        // over from the row before.
        processor.setParameterValue (c.id, c.start);
        processor.store.clearUndoHistory();
        mouse.wait (1000);

        const float back = c.gesture();
        // Any change still pending has to be in the tree before the step names are read and
        // undone.
        processor.store.flushParameterChanges();
        const auto name = processor.parameters.getParameter (c.id)->getName (64);
        juce::StringArray expected;
        // A host's gesture acts on the same parameter as the mouse, so all of a row's steps carry
        // one name: three steps on the output read "Output|Output|Output".
        for (int i = 0; i < c.steps; ++i)
            expected.add (name);
        EXPECT_EQ (undo.getUndoDescriptions().joinIntoString ("|"), expected.joinIntoString ("|"));
        ASSERT_TRUE (undo.undo());
        // A small tolerance, because values pass through the parameter's 0 to 1 form and may come
        // back slightly rounded.
        EXPECT_NEAR (value (c.id), back, 1.0e-3f);
    }
}

TEST_F (WidgetTest, ReattachingMovesTheBindingToTheNewParameter)
{
    Knob knob ("LEVEL", "Level.");
    place (knob, { 10, 10, 60, 75 }, "t1level");
    host.set ("t2level", -30.0f);
    host.clearHistory();
    // Attaching again without detaching first must replace the old binding, and the knob has to
    // show the new parameter's value at once, before any mouse input.
    knob.attach (host.state, "t2level");
    EXPECT_FLOAT_EQ ((float) knob.slider.getValue(), -30.0f);

    dragVertically (knob, -30);
    EXPECT_GT (host.value ("t2level"), -30.0f);
    EXPECT_FLOAT_EQ (host.value ("t1level"), -6.0f);
    EXPECT_EQ (undoNames(), "T2 Level");

    // The old parameter no longer moves the knob.
    const double shown = knob.slider.getValue();
    host.set ("t1level", 6.0f);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), shown);
}

TEST_F (WidgetTest, KnobLayoutCaptionTextsAndTooltips)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> slider;
    };
    // The expected squares have a side of min(w, h - 15), not below 0, centred across the width.
    // For 80 x 60 the side is 45 and x is (80 - 45) / 2, rounded down to 17; for 40 x 10 the
    // height leaves nothing, so the square is empty at x = 20.
    for (const auto& c : { Case { 60, 75, { 0, 0, 60, 60 } }, Case { 80, 60, { 17, 0, 45, 45 } },
                           Case { 110, 124, { 0, 0, 109, 109 } }, Case { 40, 10, { 20, 0, 0, 0 } } })
    {
        Knob knob ("X", "");
        knob.setSize (c.w, c.h);
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << c.w << "x" << c.h;
    }

    Knob knob ("LEVEL", "Level of the tier.");
    knob.attach (host.state, "t1level");
    EXPECT_EQ (knob.label, "LEVEL");
    EXPECT_EQ (knob.slider.getTooltip(), "Level of the tier.");
    EXPECT_EQ (knob.slider.getTextFromValue (knob.slider.getValue()), "-6.0 dB"); // the parameter's own text
    EXPECT_EQ (knob.slider.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    ValueBar bar ("SWING", "Swing of the pattern grid.");
    bar.setSize (122, 26);
    bar.attach (host.state, "swing");
    EXPECT_EQ (bar.slider.getBounds(), juce::Rectangle<int> (0, 0, 122, 26));
    EXPECT_EQ (bar.slider.getTooltip(), "Swing of the pattern grid.");
    // The raw value is the default 0 in a range of 0 to 0.5, so "50%" can only come from the
    // parameter's own text conversion.
    EXPECT_EQ (bar.slider.getTextFromValue (bar.slider.getValue()), "50%");

    ParamChip hear ("HEAR", "Hear the guide clip.");
    EXPECT_EQ (hear.getTooltip(), "Hear the guide clip.");
    EXPECT_TRUE (hear.indicator);
    EXPECT_EQ (hear.text, "HEAR");
}

TEST_F (WidgetTest, ParamChipClickFlipsItsSwitchAsOneStep)
{
    ParamChip chip ("TIER 2", "Tier 2 on or off.");
    place (chip, { 10, 10, 68, 19 }, "t2on"); // off by default
    EXPECT_FALSE (chip.getToggleState());

    mouse.click (chip, { 30, 9 });
    // Without the pause the second click would follow closely enough to count as a double-click
    // instead of another plain flip.
    mouse.wait (1000);
    EXPECT_FLOAT_EQ (host.value ("t2on"), 1.0f);
    EXPECT_TRUE (chip.getToggleState());
    mouse.click (chip, { 30, 9 });
    mouse.wait (1000);
    EXPECT_FLOAT_EQ (host.value ("t2on"), 0.0f);
    EXPECT_EQ (undoNames(), "T2 On|T2 On");

    // Takes back only the second click, so the switch returns to on, the state the first click
    // left.
    host.undo.undo();
    EXPECT_TRUE (chip.getToggleState()); // follows the parameter
    EXPECT_FLOAT_EQ (host.value ("t2on"), 1.0f);

    // Bound to nothing, a click only flips the chip.
    chip.attach (host.state, "noSuchParameter");
    host.clearHistory();
    // Taken after the failed binding, so the comparison covers just the click that follows.
    const auto before = host.state.copyState();
    mouse.click (chip, { 30, 9 });
    EXPECT_TRUE (host.state.copyState().isEquivalentTo (before));
    EXPECT_EQ (undoNames(), "");
}

TEST_F (WidgetTest, ChoiceChipShowsTheChoiceAndSetsItFromItsMenu)
{
    ChoiceChip key (host.state, "KEY", "Key of the song.");
    // paramId is a plain field, and the tests call refresh() after changing it, or after setting
    // the value from outside, before they read the text.
    key.paramId = "keyRoot";
    key.refresh();
    EXPECT_EQ (key.text, "KEY  AUTO");
    host.set ("keyRoot", 2.0f);
    host.clearHistory();
    key.refresh();
    EXPECT_EQ (key.text, "KEY  C#");
    key.paramId = "noSuchParameter";
    key.refresh();
    EXPECT_EQ (key.text, "KEY");
    EXPECT_EQ (key.getTooltip(), "Key of the song.");

    ChoiceChip every (host.state, "EVERY", "How often a fill comes.");
    window.addAndMakeVisible (every);
    every.setBounds (10, 10, 150, 26);
    every.paramId = "fillCycle"; // five choices, the fourth by default
    every.refresh();
    EXPECT_EQ (every.text, "EVERY  8 BARS");

    mouse.click (every, { 40, 13 });
    // The menu opens through the message loop, so messages must run before it can be found.
    pump (20);
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    auto items = menuItems (*menu);
    // A fatal check, because the loop and the press below index into this list.
    ASSERT_EQ (items.size(), 5u);
    const juce::StringArray titles { "1 bar", "2 bars", "4 bars", "8 bars", "16 bars" };
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i]->getTitle(), titles[(int) i]); // the choice's own text, not upper-cased
        EXPECT_EQ (items[i]->getCurrentState().isChecked(), i == 3) << i;
    }
    // Chooses the third item, "4 bars", through its accessibility action, so no menu coordinates
    // are needed. Choices count from 0, so the parameter becomes 2, and the chip updates its text
    // without the test calling refresh().
    ASSERT_TRUE (items[2]->getActions().invoke (juce::AccessibilityActionType::press));
    pump (50);
    EXPECT_EQ (openMenu(), nullptr);
    EXPECT_FLOAT_EQ (host.value ("fillCycle"), 2.0f);
    EXPECT_EQ (every.text, "EVERY  4 BARS");
    EXPECT_EQ (undoNames(), "Every");

    // Dismissed: nothing changes.
    mouse.wait (1000);
    mouse.click (every, { 40, 13 });
    pump (20);
    ASSERT_NE (openMenu(), nullptr);
    // Closing the menu without a choice must leave the value, the text and the single existing
    // undo step as they were.
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
    EXPECT_FLOAT_EQ (host.value ("fillCycle"), 2.0f);
    EXPECT_EQ (every.text, "EVERY  4 BARS");
    EXPECT_EQ (undoNames(), "Every");

    // One choice: one item, ticked.
    every.paramId = "single";
    every.refresh();
    mouse.wait (1000);
    mouse.click (every, { 40, 13 });
    pump (20);
    // The menu and items fetched earlier belong to one that has since closed, so both are looked
    // up again.
    menu = openMenu();
    ASSERT_NE (menu, nullptr);
    items = menuItems (*menu);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0]->getTitle(), "Only");
    EXPECT_TRUE (items[0]->getCurrentState().isChecked());
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
}

TEST_F (WidgetTest, ChoiceMenusOnlyForChoiceParameters)
{
    ChoiceChip chip (host.state, "SEED", "");
    window.addAndMakeVisible (chip);
    chip.setBounds (10, 10, 150, 26);

    // A whole number from 1 to 999, a continuous value, nothing at all: no menu for any of them.
    for (const char* id : { "seed", "swing", "noSuchParameter", "" })
    {
        chip.paramId = id;
        chip.refresh();
        mouse.wait (1000);
        mouse.click (chip, { 40, 13 });
        pump (20);
        EXPECT_EQ (openMenu(), nullptr) << id;
        // The check above is not fatal, so if a menu did open it is closed here and cannot spoil
        // the result for the next id.
        juce::PopupMenu::dismissAllActiveMenus();
    }
    EXPECT_EQ (undoNames(), "");
}

TEST_F (WidgetTest, AChoiceMadeAfterTheChipIsGoneChangesNothing)
{
    // Held by pointer so that the chip can be destroyed in the middle of the test, while its menu
    // is open.
    auto chip = std::make_unique<ChoiceChip> (host.state, "EVERY", "");
    window.addAndMakeVisible (*chip);
    chip->setBounds (10, 10, 150, 26);
    chip->paramId = "fillCycle";
    chip->refresh();
    mouse.click (*chip, { 40, 13 });
    pump (20);
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    auto items = menuItems (*menu);
    ASSERT_EQ (items.size(), 5u);

    // The order matters: the items are fetched while the chip lives, the chip goes, and only then
    // is an item pressed, so the menu's answer arrives with no chip to receive it.
    chip.reset();
    items[0]->getActions().invoke (juce::AccessibilityActionType::press);
    // Lets the menu deliver its result; checking sooner could pass merely because nothing had run
    // yet. The first item would have set 0, so a value still at 3 shows the choice was dropped.
    pump (50);
    EXPECT_FLOAT_EQ (host.value ("fillCycle"), 3.0f);
    EXPECT_EQ (undoNames(), "");
}

// Checks that a mouse gesture on a parameter and an edit of the tier model, made right after each
// other, become two entries in the processor's one undo history.
TEST (WidgetProcessorTest, AKnobGestureAndAModelEditUndoSeparately)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TierProcessor processor (false, false);
    processor.clearUndoHistory();
    TestWindow window (200, 120);
    Mouse mouse (window);
    Knob swing ("SWING", "");
    window.addAndMakeVisible (swing);
    swing.setBounds (10, 10, 60, 75);
    swing.attach (processor.parameters, "swing");

    const auto mid = swing.getLocalBounds().getCentre();
    mouse.press (swing, mid);
    mouse.drag (swing, mid.translated (0, -30));
    mouse.release (swing, mid.translated (0, -30));
    const float moved = processor.getParameterValue ("swing");
    EXPECT_GT (moved, 0.0f);

    // No flush is called by hand between the drag and this edit, so the names below also show that
    // the knob's change went into its own step and not into "Edit tier".
    processor.editTier (
        0, [] (TierProcessor::Tier& t) { t.name = "renamed"; }, true);
    EXPECT_EQ (processor.store.undoManager().getUndoDescriptions().joinIntoString ("|"), "Edit tier|Swing");

    // The first undo takes back only the rename and leaves swing where the drag put it; the second
    // returns swing to 0.
    processor.store.undoManager().undo();
    EXPECT_EQ (processor.getTier (0).name, "");
    EXPECT_FLOAT_EQ (processor.getParameterValue ("swing"), moved);
    processor.store.undoManager().undo();
    EXPECT_FLOAT_EQ (processor.getParameterValue ("swing"), 0.0f);
}
