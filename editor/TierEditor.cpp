/*
 * Builds the plug-in window, lays out its controls and keeps them in step with the processor.
 * Controls write through the controller or the command object, and a timer reads the result back:
 * each tick lands finished work, copies the model into the shared view when its change counter has
 * moved, takes the audio thread's published values, and repaints if a hash of what is shown
 * differs. Painting and the tier rows work from that view. The page shown follows the "mode"
 * parameter, with the settings page laid over it by a flag of the window's own.
 */
#include "editor/TierEditor.h"

#include "editor/BinaryData.h"
#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "processor/TierProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tier
{
namespace
{
// The band painted behind the header buttons, and the top edge of the help overlay, which leaves
// those buttons reachable.
constexpr int headerHeight = 50;
constexpr int rulerLeft = 214; // where the rows' step grids start: row x 16 plus its 198-pixel head
constexpr int rulerRightMargin = 16; // the rows' grids end where the rows do, 16 pixels in from the edge
constexpr int footerHeight = 24;

// A middle dot between double spaces. The two bytes are its UTF-8 form, so the text has to go
// through fromUTF8 rather than the plain char constructor.
const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");
const juce::String versionText = "1.0.1";

/** What the FOLLOW chip names for each choice of "guide" (and for what Auto is following). */
const std::array<const char*, 5> followNames { "AUTO", "THE TRACK", "MIDI NOTES", "DROPPED CLIP", "SIDECHAIN" };

// Called on every timer tick, so it repaints only on a real change; otherwise an idle window would
// redraw its chips all the time.
void setTextIfChanged (Chip& chip, const juce::String& text)
{
    if (chip.text == text)
        return;
    chip.text = text;
    chip.repaint();
}

void setButtonTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

// Keeps the divisions in lengthText and playheadX away from zero: a pattern with 0 or negative
// steps per bar counts as having 1.
int stepsPerBarForCounting (const Pattern& pattern)
{
    return pattern.stepsPerBar < 2 ? 1 : pattern.stepsPerBar;
}
} // namespace

//==================================================================================================
TierEditor::TierEditor (TierProcessor& p)
    : juce::AudioProcessorEditor (p)
    , controller (p)
    , followChip (controller.parameters(), "FOLLOW",
                  "What the tiers follow. AUTO = a dropped clip, else MIDI if notes arrive, else the track itself.")
    , keyChip (controller.parameters(), "KEY",
               "The song's key (for KEY MATCH and re-note fills). AUTO = detected from the guide.")
    , scaleChip (controller.parameters(), "SCALE", "The song's scale.")
{
    const bool instrument = controller.isInstrument();
    auto& params = controller.parameters();

    // The destructor undoes this with a null look, so the window does not hold the pointer while
    // it is being torn down.
    setLookAndFeel (&look);
    // The window itself takes the keyboard focus when it gains it and hands every key on to the
    // host; left to itself, the focus would land on the first button and a Return would press it.
    setWantsKeyboardFocus (true);
    logo = juce::ImageCache::getFromMemory (BinaryData::ostrivellogo_png, BinaryData::ostrivellogo_pngSize);
    // The view gets its controller and selection callback before the rows are made, because each
    // row is constructed with a reference to this view.
    view.controller = &controller;
    view.onSelect = [this] (int index) { selectTier (index); };
    for (int i = 0; i < 4; ++i)
        rows[(size_t) i] = std::make_unique<TierRow> (view, i);

    // A click leaves no keyboard focus behind: a Return the musician meant for the host would
    // otherwise press the last button again, unseen (a second UNDO, another CLEAR).
    for (auto* button :
         { &presetButton, &saveButton, &abButton, &copyButton, &undoButton, &redoButton, &settingsButton, &helpButton })
    {
        button->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (button);
    }
    saveButton.setTooltip ("Save your preset (MY PRESETS). Your samples are stored inside it.");
    saveButton.onClick = [this] { savePresetAs(); };
    abButton.setTooltip ("Switch between two settings A / B.");
    abButton.onClick = [this] { controller.toggleAB(); };
    copyButton.setTooltip ("Copy the current side to the other.");
    copyButton.onClick = [this] { controller.copyAB(); };
    undoButton.onClick = [this] { controller.undoManager().undo(); };
    redoButton.onClick = [this] { controller.undoManager().redo(); };
    settingsButton.onClick = [this] { toggleSettings(); };
    helpButton.setTooltip ("How TIER works");
    helpButton.onClick = [this] { toggleHelp(); };
    browser.attach (*this, presetButton);

    help.instrument = instrument;
    // Added hidden, and before the tabs, bars and page controls, which therefore lie above it
    // until toggleHelp brings it to the front.
    addChildComponent (help);

    const char* const tabNames[] = { "TIERS", "ROLL", "FILL" };
    for (int i = 0; i < 3; ++i)
    {
        pageTabs[(size_t) i].setButtonText (tabNames[i]);
        pageTabs[(size_t) i].onClick = [this, i] { choosePage (i); };
        pageTabs[(size_t) i].setMouseClickGrabsKeyboardFocus (false);
        // The instrument has one page only, so its tabs are set up but never become children and
        // stay off the screen.
        if (!instrument)
            addAndMakeVisible (pageTabs[(size_t) i]);
    }

    trackBar.attach (params, "dry");
    tiersBar.attach (params, "mix");
    outBar.attach (params, "output");
    swingBar.attach (params, "swing");
    addAndMakeVisible (tiersBar);
    addAndMakeVisible (outBar);
    addAndMakeVisible (swingBar);
    // The instrument has no track signal control here: the bar is attached to its parameter like
    // the others but is not added to the window.
    if (!instrument)
        addAndMakeVisible (trackBar);

    followChip.paramId = "guide";
    followChip.refresh();
    hearChip.attach (params, "guideHear");
    removeChip.setTooltip ("Remove the dropped guide clip: the tiers follow the track / MIDI again.");
    removeChip.onClick = [this] { commands.removeGuideClip(); };
    addAndMakeVisible (guideStrip); // below the guide chips laid over its label column
    addAndMakeVisible (followChip);
    addAndMakeVisible (hearChip);
    addAndMakeVisible (removeChip);

    gridChip.setTooltip ("Grid of the pattern rows.");
    barsChip.setTooltip ("Pattern length.");
    learnChip.setTooltip ("Listens to the guide for one pattern and writes its rhythm into the selected tier's row. "
                          "(Presets of the LEARN group write several tiers at once.)");
    learnChip.filled = true;
    rhythmsChip.setTooltip ("Classic rhythms for the selected tier's row.");
    clearChip.setTooltip ("Clears the selected tier's row.");
    gridChip.onClick = [this] { commands.openGridMenu (gridChip); };
    barsChip.onClick = [this] { commands.openLengthMenu (barsChip); };
    rhythmsChip.onClick = [this] { commands.openRhythmMenu (rhythmsChip); };
    learnChip.onClick = [this] { commands.learn(); };
    clearChip.onClick = [this] { commands.clearRow(); };

    rollKnob.attach (params, "roll");
    rollToneKnob.attach (params, "rollTone");
    rollPitchKnob.attach (params, "rollPitch");
    rollDecayKnob.attach (params, "rollDecay");
    fillAmountKnob.attach (params, "fillAmount");
    fillCycleKnob.attach (params, "fillCycle");
    fillLengthKnob.attach (params, "fillLength");
    variationKnob.attach (params, "seed");
    wholeLoopChip.attach (params, "fillAll");
    senseKnob.attach (params, "sense");
    humanizeKnob.attach (params, "humanize");
    widthKnob.attach (params, "width");
    guideLevelBar.attach (params, "guideLevel");
    keyChip.paramId = "keyRoot";
    keyChip.refresh();
    scaleChip.paramId = "scale";
    scaleChip.refresh();

    tightChip.setTooltip ("Tech: straight, tight 16ths.");
    swingChip.setTooltip ("Afro: swung shuffle.");
    hypnoticChip.setTooltip ("Melodic: hypnotic dotted echoes.");
    Chip* const styleChips[] = { &tightChip, &swingChip, &hypnoticChip };
    // The loop index is captured by value, so each chip writes its own number, 0 to 2. The chips
    // do not light themselves; timerCallback reads "rollStyle" back and sets all three, which also
    // follows changes made by the host.
    for (int style = 0; style < 3; ++style)
        styleChips[style]->onClick = [this, style] { controller.setParameterValue ("rollStyle", (float) style); };

    fewerChip.setTooltip ("Fewer fill steps.");
    fewerChip.onClick = [this] { commands.fewerFillSteps(); };
    moreChip.setTooltip ("More fill steps.");
    moreChip.onClick = [this] { commands.moreFillSteps(); };
    newVariationChip.setTooltip ("Roll a new variation.");
    newVariationChip.onClick = [this] { commands.newVariation(); };
    saveDefaultChip.setTooltip ("New TIER instances start like this (stored outside the project).");
    saveDefaultChip.onClick = [this] { commands.saveAsDefault(); };
    factoryResetChip.onClick = [this] { commands.factoryReset(); };
    openPresetFolderChip.onClick = [this] { commands.openPresetFolder(); };
    addChildComponent (stage);

    // Every page control becomes a child here, hidden until showPage picks its group; those already
    // added above keep their place.
    for (auto group : { tiersGroup(), rollGroup(), fillGroup(), settingsGroup() })
        for (auto* control : group)
            if (control->getParentComponent() != this)
                addChildComponent (control);

    // Setting the size runs resized(), so it comes after the rows and all the page controls exist.
    setSize (windowWidth, windowHeight);
    setResizable (false, false);
    detail.setTier (0);
    startTimer (refreshMs);
    timerCallback(); // complete before the host first shows it
}

TierEditor::~TierEditor()
{
    // No tick may run once the rows are gone, because timerCallback calls refresh() on each row
    // without a null check.
    stopTimer();
    // The rows close a gesture still held through the View and its controller: before either goes.
    for (auto& row : rows)
        row.reset();
    // Lets go of the look before the rest of the window is destroyed.
    setLookAndFeel (nullptr);
}

//==================================================================================================
std::vector<juce::Component*> TierEditor::tiersGroup()
{
    // The controls that only the first page shows. The swing bar is one of them, which is why
    // resized() and paint() ask whether it is visible; the output, tiers and track bars belong to
    // no group and stay on every page.
    std::vector<juce::Component*> group { &guideStrip,  &followChip, &hearChip,  &removeChip, &gridChip, &barsChip,
                                          &rhythmsChip, &learnChip,  &clearChip, &swingBar,   &detail };
    // Rows are owned by pointer, so a row that does not exist is left out rather than handed on as
    // null.
    for (auto& row : rows)
        if (row != nullptr)
            group.push_back (row.get());
    return group;
}

std::vector<juce::Component*> TierEditor::rollGroup()
{
    return { &tightChip, &swingChip, &hypnoticChip, &rollKnob, &rollToneKnob, &rollPitchKnob, &rollDecayKnob };
}

std::vector<juce::Component*> TierEditor::fillGroup()
{
    return { &wholeLoopChip,  &fewerChip,     &moreChip,       &newVariationChip,
             &fillAmountKnob, &fillCycleKnob, &fillLengthKnob, &variationKnob };
}

std::vector<juce::Component*> TierEditor::settingsGroup()
{
    return { &senseKnob, &humanizeKnob,    &widthKnob,        &guideLevelBar,       &keyChip,
             &scaleChip, &saveDefaultChip, &factoryResetChip, &openPresetFolderChip };
}

// Makes visibility match shownPage and settingsOpen. It hides the three page groups first and then
// shows at most one, so the result does not depend on what was visible before.
void TierEditor::showPage()
{
    const int pageIndex = juce::jlimit (0, 2, shownPage);
    for (auto group : { tiersGroup(), rollGroup(), fillGroup() })
        for (auto* control : group)
            control->setVisible (false);
    for (auto* control : settingsGroup())
        control->setVisible (settingsOpen);
    stage.page = pageIndex;
    // The stage is the drawing area of pages 1 and 2 only; the first page uses the same space for
    // the guide strip and the rows.
    stage.setVisible (!settingsOpen && pageIndex != 0);
    if (!settingsOpen)
        for (auto* control : pageIndex == 1 ? rollGroup() : pageIndex == 2 ? fillGroup() : tiersGroup())
            control->setVisible (true);
    // Has to follow the loop that shows the settings group, since these three knobs are part of it
    // and would otherwise appear in the instrument.
    if (controller.isInstrument())
        for (auto* knob : { &humanizeKnob, &widthKnob, &senseKnob })
            knob->setVisible (false);
    // A new layout is needed even at the same size: the swing bar is placed only while visible,
    // and the chips and knobs below the stage depend on shownPage.
    resized();
}

void TierEditor::toggleSettings()
{
    // shownPage is left alone, so closing the settings returns to the page that was open before.
    settingsOpen = !settingsOpen;
    settingsButton.setToggleState (settingsOpen, juce::dontSendNotification);
    showPage();
    repaint();
}

bool TierEditor::keyPressed (const juce::KeyPress& key)
{
    // The window holds the keyboard when no control does, and has no siblings to hand Tab on to:
    // it goes to the first control, or with shift to the last.
    if (key.getKeyCode() != juce::KeyPress::tabKey || !hasKeyboardFocus (false))
        return false;
    // The traverser lists the controls that can take the focus now, in focus order, so Tab cannot
    // land on a control of a hidden page.
    const auto controls = createKeyboardFocusTraverser()->getAllComponents (this);
    if (controls.empty())
        return false;
    (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
    return true;
}

void TierEditor::toggleHelp()
{
    // The component's own visibility is the state, because a click on the overlay hides it without
    // going through this function.
    help.setVisible (!help.isVisible());
    if (help.isVisible())
    {
        // Several controls were added after the overlay and would be drawn over it. The false
        // argument keeps it from taking the keyboard focus as it comes forward.
        help.toFront (false);
        // The keys must not reach a control the overlay hides.
        if (isParentOf (juce::Component::getCurrentlyFocusedComponent()))
            grabKeyboardFocus();
    }
}

void TierEditor::choosePage (int index)
{
    // A tab click also leaves the settings, even when it names the page already open beneath them.
    settingsOpen = false;
    settingsButton.setToggleState (false, juce::dontSendNotification);
    showPage();
    repaint();
    // Only the parameter is written, not shownPage. The next tick reads "mode" and switches the
    // page, so a click, host automation and an undo take the same path. After a click on ROLL the
    // old page therefore stays until that tick.
    controller.setParameterValue ("mode", (float) index);
}

void TierEditor::savePresetAs()
{
    browser.savePresetAs();
}

void TierEditor::selectTier (int index)
{
    // Only the four tier rows can be selected; an index outside 0 to 3 is moved to the nearest
    // one, so 7 selects row 3.
    const int selected = juce::jlimit (0, 3, index);
    if (selected == view.selected)
        return;
    // The selection lives in the view, where the rows can read it, and the detail panel is told
    // separately. Both must change together, or the panel would edit a different tier from the one
    // marked.
    view.selected = selected;
    detail.setTier (selected);
    repaint();
}

//==================================================================================================
void TierEditor::resized()
{
    // The window has one size. A host may force another on it regardless (the plug-in wrappers
    // pass its size on as they get it); the window takes its own size back, which the wrapper
    // then asks the host's window to match, rather than lay its controls over each other.
    if (getWidth() != windowWidth || getHeight() != windowHeight)
        juce::MessageManager::callAsync (
            [self = juce::Component::SafePointer<TierEditor> (this)]
            {
                // The message runs after resized() has returned, and the window may have been
                // deleted by then, in which case the pointer is null. Once the size is right the
                // test above fails, so this does not repeat.
                if (self != nullptr)
                    self->setSize (windowWidth, windowHeight);
            });

    // The controls are still laid out for the size given now, even when the window is about to
    // take its own size back.
    const int w = getWidth(), h = getHeight();
    const bool instrument = controller.isInstrument();

    settingsButton.setBounds (w - 178, 12, 78, 26);
    helpButton.setBounds (w - 212, 12, 28, 26);
    redoButton.setBounds (w - 268, 12, 50, 26);
    undoButton.setBounds (w - 324, 12, 50, 26);
    copyButton.setBounds (w - 374, 12, 44, 26);
    abButton.setBounds (w - 410, 12, 30, 26);
    presetButton.setBounds (292, 12, 226, 26);
    browser.layOut();
    saveButton.setBounds (554, 12, 54, 26);
    // A height forced below the header's would give a negative value here: 30 - 50 becomes 0
    // instead.
    help.setBounds (0, headerHeight, w, std::max (h - headerHeight, 0));

    for (int i = 0; i < 3; ++i)
        pageTabs[(size_t) i].setBounds (16 + 90 * i, 58, 86, 26);
    // The bars are 122 wide and sit 128 apart, counted from the right: output, tiers, track,
    // swing. In the instrument, which shows no track bar, swing moves up into the track's place at
    // w - 394.
    outBar.setBounds (w - 138, 58, 122, 26);
    tiersBar.setBounds (w - 266, 58, 122, 26);
    if (!instrument)
        trackBar.setBounds (w - 394, 58, 122, 26);
    // A hidden swing bar keeps its old bounds, so it relies on showPage calling resized() once it
    // is visible again.
    if (swingBar.isVisible())
        swingBar.setBounds (instrument ? w - 394 : w - 522, 58, 122, 26);

    guideStrip.setBounds (16, 92, w - 32, 74);
    detail.setBounds (16, 498, w - 32, 196);
    // The three guide chips lie inside the guide strip, which covers 92 to 166, at its left end.
    followChip.setBounds (26, 118, 170, 20);
    hearChip.setBounds (26, 141, 68, 19);
    removeChip.setBounds (98, 141, 78, 19);
    gridChip.setBounds (16, 172, 46, 22);
    barsChip.setBounds (66, 172, 56, 22);
    rhythmsChip.setBounds (126, 172, 80, 22);
    clearChip.setBounds (w - 74, 172, 58, 22);
    learnChip.setBounds (w - 144, 172, 66, 22);

    senseKnob.setBounds (60, 150, 110, 124);
    humanizeKnob.setBounds (184, 150, 110, 124);
    widthKnob.setBounds (308, 150, 110, 124);
    keyChip.setBounds (480, 156, 220, 26);
    scaleChip.setBounds (480, 190, 220, 26);
    guideLevelBar.setBounds (480, 224, 220, 26);
    // Rows are 70 high with 4 pixels between them. The last one ends at 198 + 3 * 74 + 70 = 490,
    // which leaves 8 pixels above the detail panel at 498.
    for (int i = 0; i < 4; ++i)
        if (rows[(size_t) i] != nullptr)
            rows[(size_t) i]->setBounds (16, 198 + 74 * i, w - 32, 70);
    saveDefaultChip.setBounds (60, 330, 200, 30);
    factoryResetChip.setBounds (270, 330, 150, 30);
    openPresetFolderChip.setBounds (430, 330, 190, 30);

    // The stage ends at 492, so the chips at 504 and the knobs from 544 to 674 fit below it.
    stage.setBounds (16, 92, w - 32, 400);
    layOutPageControls();
}

void TierEditor::layOutPageControls()
{
    // The ROLL and FILL controls sit centred in two rows below the track's stage: chips, then knobs.
    const int w = getWidth();
    std::vector<Knob*> knobs;
    std::vector<juce::Component*> chips;
    // Any page other than 1 places the fill controls. On the first page they are hidden, so this
    // has no visible effect.
    for (auto* control : shownPage == 1 ? rollGroup() : fillGroup())
    {
        if (auto* knob = dynamic_cast<Knob*> (control))
            knobs.push_back (knob);
        else
            chips.push_back (control);
    }

    // Widths are fixed per chip and used twice, for the total and for the placing; both loops have
    // to use this function or the row would drift off centre.
    const auto chipWidth = [this] (const juce::Component* chip)
    {
        if (chip == &fewerChip || chip == &moreChip)
            return 34;
        return chip == &newVariationChip ? 150 : chip == &wholeLoopChip ? 130 : 110;
    };
    int total = 0;
    for (auto* chip : chips)
        total += chipWidth (chip) + 8;
    // The total counts a gap of 8 after the last chip too, and adding 8 takes it out again. Three
    // roll chips give 3 * 118 = 354, so the row is 346 wide and starts at (w - 346) / 2.
    int x = (w - total + 8) / 2;
    for (auto* chip : chips)
    {
        chip->setBounds (x, 504, chipWidth (chip), 26);
        x += chipWidth (chip) + 8;
    }
    // Knobs touch each other, 110 pixels each, so a row of four is 440 wide and needs no gap
    // correction.
    x = (w - 110 * (int) knobs.size()) / 2;
    for (auto* knob : knobs)
    {
        knob->setBounds (x, 544, 110, 130);
        x += 110;
    }
}

//==================================================================================================
void TierEditor::timerCallback()
{
    ++refreshCount;
    detail.settleGesture(); // a load about to land must not become part of a gesture's undo step
    // Runs before the change counter is read below, so a load that lands here is copied and drawn
    // in this same tick.
    controller.service();
    const bool instrument = controller.isInstrument();
    const auto& telemetry = controller.telemetry().telemetry();
    auto& store = controller.store();

    // The instrument stays on page 0 whatever "mode" says. For the effect the value is cut to a
    // whole number and limited to the three pages before it is used as an index.
    const int pageNow = instrument ? 0 : juce::jlimit (0, 2, (int) controller.getParameterValue ("mode"));
    if (pageNow != shownPage)
    {
        shownPage = pageNow;
        showPage();
    }
    // While the settings are open no tab is lit, although shownPage still remembers one.
    for (int i = 0; i < 3; ++i)
        pageTabs[(size_t) i].setToggleState (!settingsOpen && pageNow == i, juce::dontSendNotification);

    const auto counter = store.changeCount();
    if (counter != lastChangeCount)
    {
        // Read before copying: an edit made while the copies run moves the counter again and is
        // copied at the next tick.
        lastChangeCount = counter;
        copyModel();
    }

    // Hits and playback state are taken on every tick, outside the change counter's test. The
    // relaxed loads are independent of each other, so two values may come from neighbouring audio
    // blocks; they are used for display only.
    view.hits = store.recentHits();
    view.songBeat = telemetry.shownPosition.load (std::memory_order_relaxed);
    view.playing = telemetry.shownPlaying.load (std::memory_order_relaxed);
    view.beatsPerBar = telemetry.shownBeatsPerBar.load (std::memory_order_relaxed);
    view.barPhase = telemetry.shownBarPhase.load (std::memory_order_relaxed);
    view.activeGuide = (int) telemetry.guideMode.load (std::memory_order_relaxed);

    setButtonTextIfChanged (presetButton, store.getPresetName());
    browser.refresh();
    const bool sideB = controller.abActiveB();
    setButtonTextIfChanged (abButton, sideB ? "B" : "A");
    // The label gives the direction of the copy, from the active side to the other one.
    setButtonTextIfChanged (copyButton, sideB ? "B>A" : "A>B");

    const auto learn = telemetry.learnState.load (std::memory_order_relaxed);
    const juce::String learnText = learn == LearnState::armed ? "WAIT.."
        : learn == LearnState::recording                      ? "LISTEN"
                                                              : "LEARN";
    if (learnChip.text != learnText)
    {
        learnChip.text = learnText;
        learnChip.repaint();
    }
    // Lit steadily while idle. While armed or recording it blinks by the millisecond clock: on for
    // 300 ms, off for 300 ms, with no state to keep between ticks.
    learnChip.setToggleState (learn == LearnState::idle || (juce::Time::getMillisecondCounter() / 300) % 2 == 0,
                              juce::dontSendNotification);

    const int guide = (int) controller.getParameterValue ("guide");
    // A fixed choice is named directly. Under Auto the name is that of the guide in use, limited
    // to 1..4 so that the text cannot read "AUTO: AUTO". With "guide" at 0 and active guide 2 the
    // chip reads "FOLLOW  AUTO: MIDI NOTES".
    const auto followText = guide != 0
        ? "FOLLOW  " + juce::String (followNames[(size_t) juce::jlimit (0, 4, guide)])
        : "FOLLOW  AUTO: " + juce::String (followNames[(size_t) juce::jlimit (1, 4, view.activeGuide)]);
    setTextIfChanged (followChip, followText);

    const bool tiersShown = !settingsOpen && pageNow == 0;
    // showPage shows the whole tiers group, so these two chips are narrowed down after it: the
    // hear chip appears only when the guide slot holds a sample.
    hearChip.setVisible (tiersShown && view.tiers[(size_t) guideSlot].sample != nullptr);
    // A guide whose audio was not found is still the clip the tiers follow, so it can be removed.
    removeChip.setVisible (tiersShown
                           && (!view.guideClip.notes.empty() || sourceMissing (view.tiers[(size_t) guideSlot])));

    const int rollStyle = (int) controller.getParameterValue ("rollStyle");
    tightChip.setToggleState (rollStyle == 0, juce::dontSendNotification);
    swingChip.setToggleState (rollStyle == 1, juce::dontSendNotification);
    hypnoticChip.setToggleState (rollStyle == 2, juce::dontSendNotification);

    keyChip.refresh();
    scaleChip.refresh();
    detail.refreshTexts();

    const auto status = store.getStatus();
    if (status != lastStatus)
    {
        // paint() draws lastStatus rather than asking the store, so it is stored before the
        // repaint. The band from 52 to 88 encloses the text drawn at 58 to 84.
        lastStatus = status;
        repaint (0, 52, getWidth(), 36);
    }

    // An open window that shows nothing new costs nothing: the moving parts are drawn again only
    // when what they show moved (the song, the track's level, hits, voices, the model).
    const auto motion = motionSignature (counter);
    // The texts, lamps and visibility above have been handled by now; what is skipped is only the
    // redrawing of the moving parts.
    if (motion == lastMotion)
        return;
    lastMotion = motion;

    repaint (0, getHeight() - footerHeight, getWidth(), footerHeight);
    if (tiersShown)
    {
        guideStrip.repaint();
        detail.repaint(); // its waveform's playhead and slice lamp move with the audio
        // Just the ruler strip above the step grids: its labels start at 174 and its ticks and
        // playhead end at 194.
        repaint (rulerLeft, 170, getWidth() - rulerLeft, 26);
        for (auto& row : rows)
            row->refresh();
    }
    else if (settingsOpen)
        repaint();
    else
        stage.repaint();
}

// Folds what the moving parts show into one number, so that a tick can compare a single value with
// the last one. Anything new that moves in the footer, the ruler, a row, the stage or the settings
// text has to be mixed in here, or it will not be redrawn while everything else stands still.
std::uint64_t TierEditor::motionSignature (std::uint64_t changeCount) const
{
    const auto& telemetry = controller.telemetry().telemetry();
    std::uint64_t h = 1469598103934665603ull;
    // Multiplying after each xor makes the result depend on order, so two equal values do not
    // cancel out and two values that swap places count as a change.
    const auto mix = [&h] (std::uint64_t v)
    {
        h ^= v;
        h *= 1099511628211ull;
    };
    // The bits are copied rather than the value converted, so the smallest movement counts; a cast
    // to an integer would lose every change below 1.
    const auto mixFloat = [&mix] (float f)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &f, sizeof bits);
        mix (bits);
    };
    const auto mixDouble = [&mix] (double d)
    {
        std::uint64_t bits = 0;
        std::memcpy (&bits, &d, sizeof bits);
        mix (bits);
    };
    mix (changeCount);
    mixDouble (view.songBeat);
    mixDouble (view.beatsPerBar);
    mixDouble (view.barPhase);
    mix (view.playing ? 1u : 0u);
    mix ((std::uint64_t) view.activeGuide);
    mix ((std::uint64_t) (std::int64_t) view.selected);
    mix ((std::uint64_t) (std::int64_t) view.dropTarget);
    // The count goes in as well as the hits, so a list that shrinks to empty also changes the
    // result.
    mix (view.hits.size());
    for (const auto& hit : view.hits)
    {
        mixDouble (hit.beat);
        mix (hit.note);
        mix (hit.hitKind);
    }
    mix ((std::uint64_t) telemetry.activeVoiceCount.load (std::memory_order_relaxed));
    mix ((std::uint64_t) telemetry.learnState.load (std::memory_order_relaxed));
    mixDouble (telemetry.tempo.load (std::memory_order_relaxed));
    for (int k = 0; k < slotCount; ++k)
    {
        mixFloat (telemetry.tierDisplayPosition[(std::size_t) k].load (std::memory_order_relaxed));
        mixFloat (telemetry.tierDisplayLevel[(std::size_t) k].load (std::memory_order_relaxed));
        mix ((std::uint64_t) telemetry.currentSlice[(std::size_t) k].load (std::memory_order_relaxed));
    }
    // The audio thread writes a level history only at its newest step, and a cell behind it changes
    // only when the newest step moves on: that step and its cell tell every change.
    for (const auto* envelope : { &telemetry.trackEnvelope, &telemetry.outputEnvelope })
    {
        // The step is loaded with acquire ordering before its cell, so the read of the cell cannot
        // move ahead of it. A step that is not finite has no cell to look up, and only the step
        // itself is mixed in.
        const double newest = envelope->newestStep.load (std::memory_order_acquire);
        mixDouble (newest);
        if (std::isfinite (newest))
            mixFloat (
                envelope->cells[(std::size_t) EnvelopeHistory::cellOfStep (newest)].load (std::memory_order_relaxed));
    }
    mix ((std::uint64_t) shownPage);
    mix (settingsOpen ? 1u : 0u);
    // The settings page prints the latency and the detected key, and both can change while the
    // song and the model stand still.
    mix ((std::uint64_t) controller.latencySamples());
    mix ((std::uint64_t) (std::int64_t) telemetry.shownKey.load (std::memory_order_relaxed));
    // The stage lights the roll's ghosts and the fill's segments by the parameters' values, which
    // a knob or the host's automation moves while the song stands still.
    for (auto* parameter : controller.parameters().processor.getParameters())
        mixFloat (parameter->getValue());
    return h;
}

// Refreshes the view's copies of the model. Each store call holds the lock only for itself, so an
// edit may fall between two of them and leave the copies briefly out of step; the counter read
// beforehand in timerCallback makes the next tick copy again.
void TierEditor::copyModel()
{
    auto& store = controller.store();
    // Covers every slot, the guide's included, since the guide chips look at the guide slot's
    // sample.
    for (int i = 0; i < slotCount; ++i)
        view.tiers[(size_t) i] = store.getTier (i);
    view.pattern = store.read ([] (const Model& m) { return m.pattern; });
    view.fill = store.read ([] (const Model& m) { return m.fillProgram; });
    view.guideClip = store.read ([] (const Model& m) { return m.guideClip; });

    gridChip.text = gridText (view.pattern.stepsPerBar);
    barsChip.text = lengthText (view.pattern);
    gridChip.repaint();
    barsChip.repaint();
}

//==================================================================================================
juce::String TierEditor::gridText (int stepsPerBar)
{
    // The names count steps in a bar of four beats: 8 steps are eighths, 12 are eighth triplets,
    // 24 are sixteenth triplets. 16 has no case of its own and shares the default with any other
    // number.
    switch (stepsPerBar)
    {
    case 8:
        return "1/8";
    case 12:
        return "1/8T";
    case 24:
        return "1/16T";
    case 32:
        return "1/32";
    default:
        return "1/16";
    }
}

juce::String TierEditor::lengthText (const Pattern& pattern)
{
    // Whole bars only, rounded down: 32 steps at 16 per bar read "2 BARS", while 24 steps give 1
    // and 8 steps give 0, and both read "1 BAR".
    const int bars = pattern.length / stepsPerBarForCounting (pattern);
    return bars < 2 ? juce::String ("1 BAR") : juce::String (bars) + " BARS";
}

// Returns one mark for each step, labelled where a beat starts. With 16 steps per bar, step 0 is
// "1", step 4 is "1.2", step 16 is "2" and step 20 is "2.2"; the steps between keep an empty
// label, which paint() draws as a short tick.
std::vector<TierEditor::RulerMark> TierEditor::rulerMarks (const Pattern& pattern, int width)
{
    const int spb = pattern.stepsPerBar;
    const int len = pattern.length;
    int beatSteps = spb / 4;
    // Grids with fewer than 8 steps per bar count each step as a beat. This also keeps the
    // remainder below from dividing by zero.
    if (beatSteps < 2)
        beatSteps = 1;
    // Step width in pixels, over the same span as the rows' grids. An empty pattern divides by 1
    // and then yields no marks.
    const float cell = (float) (width - rulerLeft - rulerRightMargin) / (float) std::max (len, 1);

    std::vector<RulerMark> marks;
    marks.reserve ((size_t) std::max (len, 0));
    for (int i = 0; i < len; ++i)
    {
        RulerMark mark;
        mark.x = (float) rulerLeft + (float) i * cell;
        // The check on spb comes before the divisions by it inside the block; without steps per
        // bar the marks stay unlabelled.
        if (i % beatSteps == 0 && spb > 0)
        {
            const int bar = i / spb, s = i % spb, beat = s / beatSteps;
            // Below beatSteps rather than equal to 0, because a bar need not be a whole number of
            // beats long. With 9 steps per bar a beat is 2 steps, and the first labelled step of
            // the second bar is step 10, where s is 1.
            mark.barStart = s < beatSteps;
            mark.label
                = mark.barStart ? juce::String (bar + 1) : juce::String (bar + 1) + "." + juce::String (beat + 1);
        }
        marks.push_back (mark);
    }
    return marks;
}

// Wraps the song position into the pattern and maps it onto the grid's width. 32 steps at 16 per
// bar last 8 beats, so song beat 10 is 2 beats in, phase 0.25, a quarter of the way across.
float TierEditor::playheadX (const Pattern& pattern, double songBeat, int width)
{
    // A bar counts as four beats here. The lower limit of a quarter beat keeps an empty pattern
    // from dividing by zero.
    const double patternBeats
        = std::max ((double) pattern.length * 4.0 / (double) stepsPerBarForCounting (pattern), 0.25);
    // floor() rather than truncation keeps the phase between 0 and 1 before the song's start as
    // well: beat -1 in an 8-beat pattern is 7 beats in, phase 0.875.
    const double phase = (songBeat - std::floor (songBeat / patternBeats) * patternBeats) / patternBeats;
    return (float) rulerLeft + (float) (width - rulerLeft - rulerRightMargin) * (float) phase;
}

juce::String TierEditor::latencyText (bool instrument, int latencySamples, double sampleRate)
{
    if (instrument)
        return "Latency: none. TIER Instrument answers on the note's own sample.";
    // General notation with six significant digits and no trailing zeros: 3840 samples at 48 kHz
    // read "80", not "80.0".
    char ms[32];
    // A sample rate of 0 is raised to 1, so the division always has a usable divisor. 256 samples
    // at 44.1 kHz read "5.80499".
    std::snprintf (ms, sizeof (ms), "%g", (double) latencySamples * 1000.0 / std::max (sampleRate, 1.0));
    return "Latency: " + juce::String (ms)
        + " ms, reported to your DAW and compensated: a tier starts exactly on the hit it follows.";
}

juce::String TierEditor::songKeyText (int songKey)
{
    static const char* const roots[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Keys 0 to 11 are major and 12 to 23 minor, both counted from C; a negative number means no
    // key yet. 21 gives root 21 % 12 = 9 and reads "A minor".
    const juce::String key = songKey < 0 ? juce::String ("listening")
                                         : juce::String (roots[songKey % 12]) + (songKey < 12 ? " major" : " minor");
    return "Song key: " + key + " (set it above if the detection is wrong; KEY MATCH uses it).";
}

juce::String TierEditor::footerText (bool instrument, int voices, double tempo)
{
    // The tempo is written with one decimal, so 120 reads "120.0 BPM".
    return "OSTRIVEL AUDIO" + separator + (instrument ? "TIER INSTRUMENT " : "TIER ") + versionText + separator
        + "voices " + juce::String (voices) + separator + juce::String (tempo, 1) + " BPM";
}

//==================================================================================================
void TierEditor::paint (juce::Graphics& g)
{
    // Draws only what lies behind and between the child components. The pattern and song position
    // come from the view's copies made by timerCallback, not from the store.
    const int w = getWidth(), h = getHeight();
    const bool instrument = controller.isInstrument();
    const auto& telemetry = controller.telemetry().telemetry();

    g.fillAll (palette::bg0);
    g.setColour (palette::bg1);
    g.fillRect (0, 0, w, headerHeight);

    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<float> (16.0f, 13.0f, 96.0f, 24.0f),
                     juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, false);

    g.setColour (palette::text);
    g.setFont (displayFont (16.0f));
    g.drawText ("TIER", juce::Rectangle<float> (122.0f, 11.0f, 90.0f, 18.0f), juce::Justification::centredLeft);
    g.setColour (palette::accentLight);
    g.setFont (uiFont (1, 12.0f));
    g.drawText (instrument ? "INSTRUMENT" : "AUDIO EFFECT", juce::Rectangle<float> (123.0f, 29.0f, 120.0f, 12.0f),
                juce::Justification::centredLeft);

    // The status runs from the page tabs (or the window's edge) up to the first header bar.
    const auto& reference = swingBar.isVisible() ? swingBar : instrument ? tiersBar : trackBar;
    // The last tab ends at 16 + 2 * 90 + 86 = 282, so the status starts 12 pixels after it. The
    // instrument shows no tabs and starts at the window's margin.
    const int left = instrument ? 16 : 294;
    g.setColour (palette::dim);
    g.setFont (uiFont (0, 14.5f));
    // The width keeps 12 pixels free before the bar and is at least 10, so a narrow window cannot
    // produce a negative width.
    g.drawFittedText (lastStatus, left, 58, std::max (reference.getX() - 12 - left, 10), 26,
                      juce::Justification::centredLeft, 2);

    // The settings text takes precedence over the page. On pages 1 and 2 neither branch runs,
    // because the stage draws that area itself.
    if (settingsOpen)
    {
        g.setColour (palette::text);
        g.setFont (displayFont (13.0f));
        g.drawText ("SETTINGS", juce::Rectangle<float> (60.0f, 108.0f, 300.0f, 20.0f),
                    juce::Justification::centredLeft);

        const juce::String lines[] = {
            latencyText (instrument, controller.latencySamples(), controller.telemetry().sampleRate()),
            songKeyText (telemetry.shownKey.load (std::memory_order_relaxed)),
            "Samples up to 30 s are stored inside the project and inside your presets; longer ones are found by "
            "their file path.",
            "SAVE AS MY DEFAULT stores the current state for new TIER instances (outside the project).",
            // The credit names the library COMPLEX really runs on.
            "COMPLEX warp: Rubber Band Library (GPL licence, Particular Programs Ltd).",
        };
        g.setColour (palette::dim);
        g.setFont (uiFont (0, 15.0f));
        // The count has to match the number of entries in lines. The text starts at 390, below the
        // buttons that end at 360.
        for (int i = 0; i < 5; ++i)
            g.drawFittedText (lines[i], 60, 390 + 24 * i, w - 120, 22, juce::Justification::centredLeft, 1);
    }
    else if (shownPage == 0)
    {
        g.setFont (uiFont (1, 12.5f));
        for (const auto& mark : rulerMarks (view.pattern, w))
        {
            // A step inside a beat gets a faint tick 3 pixels high. Labelled marks are 6 high, and
            // both end at 194, just above the first row at 198.
            if (mark.label.isEmpty())
            {
                g.setColour (palette::faint);
                g.fillRect (juce::Rectangle<float> (mark.x, 191.0f, 1.0f, 3.0f));
                continue;
            }
            g.setColour (mark.barStart ? palette::text : palette::dim);
            g.drawText (mark.label, (int) mark.x + 3, 174, 40, 14, juce::Justification::left);
            g.setColour (mark.barStart ? palette::dim : palette::faint);
            g.fillRect (juce::Rectangle<float> (mark.x, 188.0f, 1.0f, 6.0f));
        }

        // The marker is drawn only while the song plays: a triangle 7 pixels wide whose tip points
        // down at the current position.
        if (view.playing)
        {
            const float px = playheadX (view.pattern, view.songBeat, w);
            juce::Path head;
            head.addTriangle (px - 3.5f, 187.0f, px + 3.5f, 187.0f, px, 194.0f);
            g.setColour (palette::accent);
            g.fillPath (head);
        }
    }

    g.setColour (palette::faint);
    g.setFont (uiFont (0, 13.0f));
    // Voices and tempo are read straight from the audio thread's atomics. The text lies within the
    // footer strip that timerCallback repaints whenever the motion signature changes.
    g.drawText (footerText (instrument, telemetry.activeVoiceCount.load (std::memory_order_relaxed),
                            telemetry.tempo.load (std::memory_order_relaxed)),
                juce::Rectangle<float> (16.0f, (float) h - 21.0f, 520.0f, 16.0f), juce::Justification::centredLeft);
    g.drawText ("drop audio on a tier" + separator + "drop a clip on GUIDE to follow it" + separator
                    + "? = how it works",
                juce::Rectangle<float> ((float) w - 576.0f, (float) h - 21.0f, 560.0f, 16.0f),
                juce::Justification::centredRight);
}

juce::AudioProcessorEditor* createTierEditor (TierProcessor& processor)
{
    // The caller takes ownership of the window. The processor must outlive it, because the
    // controller inside keeps a reference to the processor.
    return new TierEditor (processor);
}
} // namespace tier
