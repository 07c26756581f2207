/*
 * Paints one tier's header, waveform strip and step grid, and turns presses and drags on them into
 * edits of that tier. A press on the grid opens an edit and picks a drag mode, the moves that
 * follow apply it, and endGesture closes it, so one gesture ends as one undo step. Step edits are
 * written to the model through the controller and the tier is then copied back into the shared
 * View, which the painting and the hit tests read. Header clicks set parameters instead, and
 * flags() turns those back into what is lit. The source menu and its file dialog answer later,
 * when the row may already be gone.
 */
#include "editor/rows/TierRow.h"

#include "analysis/BuiltinSounds.h"
#include "editor/EditorController.h"
#include "editor/Fonts.h"
#include "editor/HitPlacement.h"
#include "editor/Palette.h"
#include "model/Parameters.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
// Upper limit for a length set by dragging a block's end, also where the pattern has more columns
// than this.
constexpr int maxStepLength = 16;
constexpr int tailZone = 6; // px at the right end of a block that grab its length

// Used for erasing as well as drawing: an erased step loses its velocity, pitch, ratchets and
// length, so one drawn there later starts plain.
Step defaultStep (bool on)
{
    Step s;
    s.on = on ? 1 : 0;
    s.length = 1;
    s.ratchets = 1;
    s.velocity = 0.8f;
    s.semitones = 0;
    return s;
}

// Negative numbers bring their own sign, so only positive ones need one added: 3 gives "+3", -3
// gives "-3".
juce::String semitoneText (int n)
{
    return n > 0 ? "+" + juce::String (n) : juce::String (n);
}
} // namespace

TierRow::TierRow (View& v, int i)
    : view (v)
    , index (i)
{
}

TierRow::~TierRow()
{
    // A window closed with the button still held: the gesture so far becomes its undo step.
    endGesture();
}

juce::String TierRow::paramId (const char* suffix) const
{
    return tierParamId (index, suffix);
}

// Decodes the trig parameter: 0 is neither, 1 rhythm, 2 pattern, 3 and 4 both together.
// setTrigMode is the inverse and has to change with it. Without a controller the tier reads as off
// with trig 0.
TierRow::Flags TierRow::flags() const
{
    const auto& t = tier();
    Flags f {};
    // Kind 2 needs no sample because it plays the track itself; kind 1 counts as a source only
    // while its sample is there, so a tier whose file was not found reads as having none.
    f.hasSource = t.kind == 2 || (t.kind == 1 && t.sample != nullptr);
    const auto* c = view.controller;
    f.off = c == nullptr || c->getParameterValue (paramId ("on")) <= 0.5f;
    f.trig = c == nullptr ? 0 : (int) c->getParameterValue (paramId ("trig"));
    f.notesOn = c != nullptr && c->getParameterValue (paramId ("notes")) > 0.5f;
    f.rhythmOn = f.trig == 1 || f.trig == 3 || f.trig == 4;
    f.patternOn = f.trig == 2 || f.trig == 3 || f.trig == 4;
    return f;
}

// The order of the tests decides the text: loading wins over a sample that is still in place, and
// the path is looked at only when there is no sample, which is what makes it "MISSING".
juce::String TierRow::sourceText (const TierSlot& t)
{
    if (t.loading)
        return "ANALYSING...";
    if (t.kind == 2)
        return "THE TRACK ITSELF";
    if (t.sample != nullptr)
        return t.name;
    if (t.path.isNotEmpty())
        return "MISSING: " + juce::File (t.path).getFileName();
    return "DROP AUDIO HERE";
}

//==================================================================================================
bool TierRow::inHeader (juce::Point<int> p) const
{
    return p.x >= 0 && p.x < std::min (headerWidth, getWidth()) && p.y >= 0 && p.y < getHeight();
}

bool TierRow::inGrid (juce::Point<int> p) const
{
    // The right and bottom edges are exclusive, and the waveform strip above the grid does not
    // belong to it, so a press there selects the tier and edits nothing.
    return (float) p.x >= (float) gridLeft && (float) p.x < (float) gridLeft + gridWidth() && p.y >= gridTop
        && p.y < gridTop + gridHeight();
}

// The column is clamped to the pattern, so a drag that leaves the grid sideways goes on editing
// the first or last column. With cells 40 wide, 95 pixels into the grid is column 2. A cell width
// of 0 gives column 0 instead of a division by zero.
int TierRow::columnAt (int x) const
{
    const float cell = cellWidth();
    const int c = cell > 0.0f ? (int) ((float) (x - gridLeft) / cell) : 0;
    return juce::jlimit (0, patternLength() - 1, c);
}

int TierRow::ownerOf (int column) const
{
    // The nearest on-step at or left of the column owns it when its length reaches that far;
    // a long step further left is hidden by any on-step in between.
    const auto& steps = tier().steps;
    // An on-step at 2 with length 3 owns columns 2 to 4: for column 4, 2 + 3 > 4 holds, for column
    // 5 it does not and the result is -1. A stored length of 0 counts as 1.
    for (int j = std::min (column, (int) steps.size() - 1); j >= 0; --j)
        if (steps[(size_t) j].on != 0)
            return j + std::max (1, (int) steps[(size_t) j].length) > column ? j : -1;
    return -1;
}

// The owner must be a real step index, not the -1 of ownerOf. The block's end is cut at the
// pattern's end, as paintGrid draws it, so the grip stays reachable. Owner 2 with length 3 and
// cells 20 wide ends at 100, and the zone is what lies beyond 94.
bool TierRow::inTailZone (int owner, int x) const
{
    const int last
        = std::min (owner + std::max (1, (int) tier().steps[(size_t) owner].length) - 1, patternLength() - 1);
    return (float) x > (float) gridLeft + (float) (last + 1) * cellWidth() - (float) tailZone;
}

//==================================================================================================
void TierRow::applyEdit (const std::function<void (TierSlot&)>& fn)
{
    auto& c = *view.controller;
    c.editTier (index, fn, false);
    // Copying the tier back at once lets the next move of the same drag, and the repaint, see this
    // edit without waiting for the window's refresh.
    view.tiers[(size_t) index] = c.store().getTier (index);
    repaint();
}

void TierRow::setTrigMode (EditorController& controller, int index, bool rhythm, bool pattern, bool gaps)
{
    // The gaps flag matters only when rhythm and pattern are both on, where it picks 4 over 3;
    // rhythm alone gives 1, pattern alone 2, neither 0.
    const int trig = rhythm ? (pattern ? (gaps ? 4 : 3) : 1) : (pattern ? 2 : 0);
    controller.setParameterValue (tierParamId (index, "trig"), (float) trig);
}

void TierRow::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    auto cursor = juce::MouseCursor::NormalCursor;
    if (inGrid (p))
    {
        // The cursor follows the choice gridDown makes for a plain press: draw on an empty column,
        // change the length at a block's end, change the velocity elsewhere on it.
        const int owner = ownerOf (columnAt (p.x));
        cursor = owner < 0            ? juce::MouseCursor::PointingHandCursor
            : inTailZone (owner, p.x) ? juce::MouseCursor::LeftRightResizeCursor
                                      : juce::MouseCursor::UpDownResizeCursor;
    }
    else if (inHeader (p))
        cursor = juce::MouseCursor::PointingHandCursor;
    setMouseCursor (cursor);
}

void TierRow::mouseDown (const juce::MouseEvent& e)
{
    // A press that arrives while a gesture is still open (its release was lost) closes it first.
    endGesture();
    dragMode = 0;
    // Any press in the row selects the tier, whether or not it goes on to change something.
    if (view.onSelect)
        view.onSelect (index);

    const auto p = e.getPosition();
    if (inHeader (p))
        headerClick (p);
    else if (inGrid (p))
        gridDown (e);
}

void TierRow::headerClick (juce::Point<int> p)
{
    // The zones repeat the boxes paintHeader draws, 56 wide lamps at x 8, 68 and 128 and the name
    // box from x 40, so the two must move together. RHYTHM goes from 3 or 4 to 2 and from 2 to 3,
    // so switching it off and on again in mode 4 ends in mode 3. The text line below the lamps
    // swaps 3 and 4 and is inert in the other modes.
    auto& c = *view.controller;
    const auto f = flags();
    const bool lampRow = p.y >= 29 && p.y <= 46;
    if (p.x < 22 && p.y < 26)
        c.setParameterValue (paramId ("on"), c.getParameterValue (paramId ("on")) > 0.5f ? 0.0f : 1.0f);
    else if (p.y < 26 && p.x >= 40)
        sourceMenu();
    else if (lampRow && p.x >= 8 && p.x <= 63)
        c.setParameterValue (paramId ("trig"),
                             f.rhythmOn ? (f.patternOn ? 2.0f : 0.0f) : (f.trig == 2 || f.trig == 3 ? 3.0f : 1.0f));
    else if (lampRow && p.x >= 68 && p.x <= 123)
        c.setParameterValue (paramId ("notes"), c.getParameterValue (paramId ("notes")) > 0.5f ? 0.0f : 1.0f);
    else if (lampRow && p.x >= 128 && p.x <= 183)
        setTrigMode (c, index, f.rhythmOn, !f.patternOn, f.trig == 4);
    else if (p.y >= 48 && (f.trig == 3 || f.trig == 4))
        setTrigMode (c, index, true, true, f.trig != 4);
    repaint();
}

void TierRow::gridDown (const juce::MouseEvent& e)
{
    auto& c = *view.controller;
    // Opened before the first change so that everything up to endGesture belongs to one edit;
    // editOpen is what makes endGesture close it.
    c.beginEdit();
    editOpen = true;
    // Kept only for comparison: mouseDrag and refresh hold it against the current sample to notice
    // that the source was replaced during the gesture.
    gestureSource = tier().sample.get();

    const int column = columnAt (e.getPosition().x);
    const int owner = ownerOf (column);
    const auto mods = e.mods;

    if (mods.isPopupMenu())
    {
        // Erasing starts even on an empty column, so a right-button drag can begin beside the
        // steps it is to remove.
        dragMode = 2;
        if (owner >= 0)
            applyEdit ([owner] (TierSlot& t) { t.steps[(size_t) owner] = defaultStep (false); });
        return;
    }
    if (owner >= 0)
    {
        const auto& step = tier().steps[(size_t) owner];
        dragStep = owner;
        // The values at the press are remembered because the drag works from them and the total
        // distance moved, so many small moves do not add up rounding errors.
        dragVelocity = step.velocity;
        dragSemitones = step.semitones;
        // The ratchet count runs 1, 2, 3, 4 and back to 1 (4 % 4 + 1). The drag mode stays 0 here,
        // so moving the mouse afterwards changes nothing.
        if (mods.isAltDown() || mods.isCommandDown())
            applyEdit (
                [owner] (TierSlot& t)
                { t.steps[(size_t) owner].ratchets = (std::uint8_t) (t.steps[(size_t) owner].ratchets % 4 + 1); });
        else if (mods.isShiftDown())
            dragMode = 5;
        else
            dragMode = inTailZone (owner, e.getPosition().x) ? 3 : 4;
        return;
    }

    dragMode = 1;
    applyEdit ([column] (TierSlot& t) { t.steps[(size_t) column] = defaultStep (true); });
    // Drawing a step on a tier that does not play its pattern would sound like nothing happened.
    // Switching it is part of the click: one undo step takes both back.
    const int trig = (int) c.getParameterValue (paramId ("trig"));
    // Modes 3 and 4 already play the pattern, if only on or between the guide's hits, and are left
    // as they are.
    const bool notPattern = trig == 0 || trig == 1;
    const bool off = c.getParameterValue (paramId ("on")) < 0.5f;
    if ((notPattern || off) && !stepBegun)
    {
        // Begun before the two parameter changes below so that they fall into the step; stepBegun
        // makes endGesture close it with the matching call.
        c.beginStep ("Pattern");
        stepBegun = true;
    }
    if (notPattern)
    {
        c.setParameterValue (paramId ("trig"), 2.0f);
        c.setStatus ("Tier " + juce::String (index + 1)
                     + " now plays its drawn pattern. RHYTHM brings the guide back (pattern only on its hits).");
    }
    if (off)
        c.setParameterValue (paramId ("on"), 1.0f);
}

void TierRow::mouseDrag (const juce::MouseEvent& e)
{
    // A press on the header or the waveform opens no edit, and a ratchet click leaves mode 0;
    // moves after either end here.
    if (!editOpen || dragMode == 0)
        return;
    // The window's copy may be a tick old: the source is checked on the model itself.
    if (view.controller->store().getTier (index).sample.get() != gestureSource)
    {
        // This also clears editOpen, so the remaining moves of the drag stop at the first test
        // until a new press.
        endGesture();
        return;
    }

    // Positive is downward, so both uses below negate it: dragging up raises the value.
    const float dy = (float) std::lround ((float) e.getDistanceFromDragStartY());
    const int step = dragStep;
    switch (dragMode)
    {
    case 4:
    {
        // Seventy pixels span a whole 1.0: from 0.8, 14 pixels up reach 1.0. The floor of 0.05
        // keeps a drag from bringing a step down to zero.
        const float v = juce::jlimit (0.05f, 1.0f, dragVelocity - dy / 70.0f);
        applyEdit ([step, v] (TierSlot& t) { t.steps[(size_t) step].velocity = v; });
        break;
    }
    case 5:
    {
        // Six pixels make a semitone and the fraction is cut off: 11 pixels up give +1, 5 pixels
        // either way give nothing. The clamp to two octaves also keeps the value within the 8-bit
        // field.
        const int n = juce::jlimit (-24, 24, dragSemitones + (int) (-dy / 6.0f));
        applyEdit ([step, n] (TierSlot& t) { t.steps[(size_t) step].semitones = (std::int8_t) n; });
        break;
    }
    case 3:
    {
        // Counts the columns from the block's start through the one under the pointer: start 3 and
        // pointer at 6 give 4. A pointer left of the start gives 0 or less and is raised to 1.
        const int n = juce::jlimit (1, maxStepLength, columnAt (e.getPosition().x) - step + 1);
        applyEdit (
            [step, n] (TierSlot& t)
            {
                t.steps[(size_t) step].length = (std::uint8_t) n;
                // The steps the block now covers must be off, since ownerOf lets the nearest
                // on-step win and one left on inside would cut the block short. They stay erased
                // when the same drag makes the block shorter again.
                for (int k = step + 1; k < std::min (step + n, (int) t.steps.size()); ++k)
                    t.steps[(size_t) k] = defaultStep (false);
            });
        break;
    }
    case 1:
    {
        const int column = columnAt (e.getPosition().x);
        // Only unowned columns are drawn, so sweeping over existing steps, or over the columns a
        // long one covers, leaves their settings alone.
        if (ownerOf (column) < 0)
            applyEdit ([column] (TierSlot& t) { t.steps[(size_t) column] = defaultStep (true); });
        break;
    }
    case 2:
    {
        // Touching any column of a long block removes the whole block, because the owner is what
        // gets erased.
        const int owner = ownerOf (columnAt (e.getPosition().x));
        if (owner >= 0)
            applyEdit ([owner] (TierSlot& t) { t.steps[(size_t) owner] = defaultStep (false); });
        break;
    }
    default:
        break;
    }
}

void TierRow::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void TierRow::endGesture()
{
    // May be called at any time, with or without an open gesture: a second call finds editOpen
    // false and closes nothing, so the controller gets one end for one begin. The flag is cleared
    // before the controller is called, so a call that came back here would not close the edit
    // twice.
    if (editOpen)
    {
        editOpen = false;
        if (view.controller != nullptr)
        {
            // beginStep has to be answered by endEditInStep; a gesture that changed no parameters
            // ends with plain endEdit.
            if (stepBegun)
                view.controller->endEditInStep ("Pattern");
            else
                view.controller->endEdit ("Pattern");
        }
    }
    stepBegun = false;
    dragMode = 0;
}

void TierRow::refresh()
{
    // The source changed under a held gesture (a load landed, a preset or the host replaced it):
    // what was drawn so far is closed as its own step and the rest of the drag is ignored.
    if (editOpen && tier().sample.get() != gestureSource)
        endGesture();
    repaint();
}

//==================================================================================================
juce::PopupMenu TierRow::makeSourceMenu() const
{
    // Ids 1 to 4 are the commands and 100 + n is built-in sound n; sourceMenuChosen relies on this
    // split.
    const auto& t = tier();
    juce::PopupMenu menu;
    menu.addItem (1, "Load audio file...");

    juce::PopupMenu builtins;
    const char* category = nullptr;
    for (int n = 0; n < numBuiltinSounds; ++n)
    {
        const auto& sound = builtinSounds[(size_t) n];
        // A heading is added whenever the category text differs from the previous sound's, so
        // sounds of one category must be neighbours in the table or its heading appears twice.
        if (category == nullptr || juce::String (category) != sound.category)
            builtins.addSectionHeader (sound.category);
        category = sound.category;
        builtins.addItem (100 + n, sound.name, true, t.builtin == n);
    }
    menu.addSubMenu ("Built-in sounds", builtins);

    if (view.controller != nullptr && !view.controller->isInstrument())
        menu.addItem (2, "The track itself (tier its own hits)", true, t.kind == 2);
    menu.addSeparator();
    menu.addItem (3, "Clear this tier's pattern");
    menu.addItem (4, "Remove the sample", t.kind != 0);
    return menu;
}

void TierRow::sourceMenu()
{
    // The same rectangle as the name box in paintHeader, so the menu opens against it.
    const auto area = localAreaToGlobal (juce::Rectangle<int> (40, 4, 144, 20));
    // The menu answers after this method has returned, and the row may have been deleted by then;
    // the safe pointer turns null in that case.
    makeSourceMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                                    [safe = juce::Component::SafePointer<TierRow> (this)] (int id)
                                    {
                                        if (safe != nullptr)
                                            safe->sourceMenuChosen (id);
                                    });
}

void TierRow::sourceMenuChosen (int id)
{
    // Id 0 is a menu dismissed without a choice. The remaining tests drop ids between the two
    // groups and beyond the table, so the default branch below can use id - 100 as an index.
    if (id <= 0 || (id >= 5 && id < 100) || id >= 100 + numBuiltinSounds || view.controller == nullptr)
        return;
    auto& c = *view.controller;
    switch (id)
    {
    case 1:
    {
        chooser = std::make_unique<juce::FileChooser> ("Sample for tier " + juce::String (index + 1), juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.ogg", true);
        // Only the row holds the chooser: a callback holding it too would keep the dialog open
        // after the window closed, tied to nothing.
        chooser->launchAsync (
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            [safe = juce::Component::SafePointer<TierRow> (this), i = index] (const juce::FileChooser& fc)
            {
                // A cancelled dialog yields an empty file, which fails existsAsFile, so the tier
                // keeps what it has.
                const auto file = fc.getResult();
                if (safe != nullptr && file.existsAsFile() && safe->view.controller != nullptr)
                    safe->view.controller->loadFile (i, file);
            });
        break;
    }
    case 2:
        c.setSelf (index);
        break;
    case 3:
        c.editTier (
            index,
            [] (TierSlot& t)
            {
                // Runs over the whole array, so steps beyond the pattern's present length are
                // cleared too and do not come back when it is made longer.
                for (auto& s : t.steps)
                    s = defaultStep (false);
            },
            true);
        break;
    case 4:
        c.clearSlot (index);
        break;
    default:
        c.loadBuiltin (index, id - 100);
        break;
    }
    // Shows what the choice changed right away. A file picked in the dialog arrives later, so this
    // copy does not cover it.
    view.tiers[(size_t) index] = c.store().getTier (index);
    repaint();
}

//==================================================================================================
void TierRow::paint (juce::Graphics& g)
{
    // Read once so that the three parts draw the same state. The grid comes after the waveform
    // because its hit marks lie over the strip's top edge, and the drop outline comes last to stay
    // on top.
    const auto f = flags();
    paintHeader (g, f);
    paintWaveform (g, f);
    paintGrid (g, f);

    if (view.dropTarget == index)
    {
        g.setColour (palette::accent);
        g.drawRoundedRectangle (juce::Rectangle<float> (1.0f, 1.0f, (float) std::max (0, getWidth() - 2),
                                                        (float) std::max (0, getHeight() - 2)),
                                6.0f, 2.0f);
    }
}

void TierRow::paintHeader (juce::Graphics& g, const Flags& f) const
{
    const auto& t = tier();
    const float h = (float) getHeight();
    const bool selected = view.selected == index;

    g.setColour (selected ? palette::bg2 : palette::bg1);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) std::min (headerWidth, getWidth()), h, 6.0f);
    if (selected)
    {
        g.setColour (palette::accent);
        g.fillRoundedRectangle (0.0f, 6.0f, 3.0f, h - 12.0f, 1.5f);
    }

    // A missing source wins over the on switch: faint red without one, strong red when switched
    // off, green when on.
    g.setColour (!f.hasSource ? palette::red.withAlpha (0.35f)
                     : f.off  ? palette::red.withAlpha (0.9f)
                              : palette::green);
    g.fillEllipse (10.0f, 9.0f, 9.0f, 9.0f);

    g.setColour (selected ? palette::text : palette::dim);
    g.setFont (displayFont (11.0f));
    g.drawText (juce::String (index + 1), juce::Rectangle<float> (23.0f, 6.0f, 14.0f, 15.0f),
                juce::Justification::centred, true);

    g.setColour (palette::bg0.withAlpha (0.7f));
    g.fillRoundedRectangle (40.0f, 4.0f, 144.0f, 20.0f, 4.0f);
    // Red marks a tier that has a path but no source to play, dim one that is simply empty.
    g.setColour (f.hasSource ? palette::text : t.path.isNotEmpty() ? palette::red : palette::dim);
    g.setFont (uiFont (f.hasSource ? 1 : 0, 14.0f));
    g.drawFittedText (sourceText (t), 47, 4, 120, 20, juce::Justification::centredLeft, 1, 0.0f);

    juce::Path arrow;
    arrow.addTriangle (172.0f, 11.5f, 178.0f, 11.5f, 175.0f, 15.5f);
    g.setColour (palette::dim);
    g.fillPath (arrow);

    // Lamps stay dark without a source even though the parameters keep their values, so they light
    // again as set once a source is there.
    const struct
    {
        const char* label;
        int x;
        bool lit;
    } lamps[] = { { "RHYTHM", 8, f.hasSource && f.rhythmOn },
                  { "NOTES", 68, f.hasSource && f.notesOn },
                  { "PATTERN", 128, f.hasSource && f.patternOn } };
    g.setFont (uiFont (1, 12.5f));
    for (const auto& lamp : lamps)
    {
        const auto box = juce::Rectangle<float> ((float) lamp.x, 29.0f, 56.0f, 18.0f);
        g.setColour (lamp.lit ? palette::accent.withAlpha (0.2f) : palette::bg0.withAlpha (0.6f));
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (lamp.lit ? palette::accent.withAlpha (0.9f) : palette::line);
        g.drawRoundedRectangle ((float) lamp.x + 0.5f, 29.5f, 55.0f, 17.0f, 4.0f, 1.0f);
        g.setColour (lamp.lit ? palette::text : palette::dim);
        g.drawText (lamp.label, box, juce::Justification::centred, false);
    }

    // In modes 3 and 4 this line doubles as the switch between hits and gaps that headerClick
    // handles, so its text takes precedence over the source's description.
    const juce::String info = f.trig == 4 ? juce::String ("pattern only in the guide's gaps  (click)")
        : f.trig == 3                     ? juce::String ("pattern only on the guide's hits  (click)")
        : f.hasSource                     ? EditorController::describeSource (t)
                                          : juce::String ("any loop, vocal or one-shot");
    g.setColour (palette::dim);
    g.setFont (uiFont (0, 12.0f));
    g.drawFittedText (info, 9, 50, 176, 15, juce::Justification::centredLeft, 1, 0.0f);
}

void TierRow::paintWaveform (juce::Graphics& g, const Flags& f) const
{
    const auto& t = tier();
    const float W = gridWidth();
    const int h22 = std::min (getHeight(), 22);
    g.setColour (palette::bg1);
    g.fillRoundedRectangle ((float) gridLeft, 0.0f, W, (float) h22, 3.0f);

    // The region must not be empty: its length is the divisor for the markers below.
    if (t.sample != nullptr && t.end > t.start)
    {
        const auto& s = *t.sample;
        const auto& tele = view.controller->telemetry().telemetry();
        // Relaxed loads are enough, as the two values only steer the picture; they may stem from
        // different moments.
        const float level = tele.tierDisplayLevel[(size_t) index].load (std::memory_order_relaxed);
        const float pos = tele.tierDisplayPosition[(size_t) index].load (std::memory_order_relaxed);
        g.setColour (
            (f.off ? palette::faint : palette::text).withAlpha (0.3f + 0.5f * juce::jlimit (0.0f, 1.0f, level)));

        // Scales the loudest point to full height. The floor of 0.05 limits the gain to 20, so a
        // nearly silent sample still looks quiet.
        const float gain = 1.0f / std::max (0.05f, s.peak);
        const float mid = (float) (h22 / 2);
        const float scale = 0.46f * (float) h22;
        const int n = (int) std::min (s.overviewMin.size(), s.overviewMax.size());
        const int columns = (int) W;
        const double span = (double) (t.end - t.start);
        const double frames = (double) std::max (1, s.numFrames);
        if (n > 0)
            for (int i = 0; i < columns; ++i)
            {
                // Takes the frame at the column's centre: a region from 1000 to 3000 over 200
                // pixels gives 1005 for column 0. The next line finds its overview entry: frame
                // 5000 of 10000 with 512 entries is entry 256.
                const double p = (double) t.start + span * ((double) i + 0.5) / (double) W;
                const int j = juce::jlimit (0, n - 1, (int) (p / frames * n));
                const float hi = s.overviewMax[(size_t) j] * gain, lo = s.overviewMin[(size_t) j] * gain;
                // At least one pixel high, so silence shows as a line and not as a gap.
                g.fillRect ((float) (gridLeft + i), mid - hi * scale, 1.0f, std::max (1.0f, (hi - lo) * scale));
            }

        if (h22 >= 5)
        {
            g.setColour (palette::text.withAlpha (0.35f));
            // Markers on or outside the region's ends are left out.
            for (auto slice : t.slices)
                if (slice > t.start && slice < t.end)
                {
                    const int x = gridLeft + (int) ((double) (slice - t.start) / span * W);
                    g.fillRect ((float) x, 2.0f, 1.0f, (float) (h22 - 4));
                }
        }
        // A negative position means there is no play head to draw. W - 1 keeps position 1.0 on the
        // last pixel column.
        if (pos >= 0.0f)
        {
            g.setColour (palette::text);
            g.fillRect ((float) (gridLeft + (int) ((W - 1.0f) * pos)), 0.0f, 1.0f, (float) h22);
        }
    }
    else if (t.kind == 2)
    {
        g.setColour (palette::dim);
        g.setFont (uiFont (0, 12.5f));
        g.drawText ("re-plays the track's own hits",
                    juce::Rectangle<float> ((float) gridLeft + 8.0f, 0.0f, std::max (0.0f, W - 16.0f), (float) h22),
                    juce::Justification::centredLeft, false);
    }
}

void TierRow::paintGrid (juce::Graphics& g, const Flags& f) const
{
    const float W = gridWidth();
    const float gridH = (float) gridHeight();
    const int len = patternLength();
    const int spb = std::max (1, view.pattern.stepsPerBar);
    const float cell = cellWidth();
    const float top = (float) gridTop;

    // Length in beats with four beats to the bar: 16 steps at 16 per bar make 4. The lower limit
    // keeps the divisions below away from zero. At song beat 9.5 the window then starts at beat 8.
    const double patternBeats = std::max (0.25, (double) len * 4.0 / (double) spb);
    const double windowStart = std::floor (view.songBeat / patternBeats) * patternBeats;
    g.setColour (palette::accent);
    for (const auto& hit : view.hits)
    {
        const auto offset = hitOffsetInView (hit.beat, windowStart, patternBeats);
        // Kinds 1 and 2 with this row's band are drawn here; kind 0 is drawn by the guide strip.
        // An empty offset means the hit is not in this window.
        if ((hit.hitKind == 1 || hit.hitKind == 2) && hit.band == index && offset)
        {
            const float x = (float) gridLeft + (float) (*offset / patternBeats) * W;
            juce::Path mark;
            mark.addTriangle (x - 3.0f, 0.0f, x + 3.0f, 0.0f, x, 6.0f);
            g.fillPath (mark);
        }
    }

    // At beat 9.5 in a window from 8, with 16 steps per bar, 1.5 / 0.25 gives step 6. While
    // stopped, -1 matches no column.
    const int currentStep = view.playing ? (int) std::floor ((view.songBeat - windowStart) / (4.0 / spb)) : -1;
    // Every fourth column is lighter at 16 steps per bar, every third at 12; below 8 the spacing
    // is 1 and all columns are lighter.
    const int stepsPerBeat = std::max (1, spb / 4);
    for (int i = 0; i < len; ++i)
    {
        const float x = (float) gridLeft + (float) i * cell;
        const auto box = juce::Rectangle<float> (x + 1.0f, top, std::max (0.0f, cell - 2.0f), gridH);
        g.setColour (i % stepsPerBeat == 0 ? brightenedBy (palette::bg3, 0.07f) : palette::bg3);
        g.fillRoundedRectangle (box, 3.0f);
        if (i > 0 && i % spb == 0)
        {
            g.setColour (brightenedBy (palette::line, 0.4f));
            g.fillRect (x - 0.5f, top, 1.0f, gridH);
        }
        if (i == currentStep)
        {
            g.setColour (palette::text.withAlpha (0.1f));
            g.fillRoundedRectangle (box, 3.0f);
        }
    }

    // The same condition under which drawing a step switches the tier over in gridDown: grey
    // blocks are steps that do not sound at present.
    const bool dimmed = f.off || f.trig == 0 || f.trig == 1;
    const auto base = dimmed ? brightenedBy (palette::faint, 0.2f) : palette::accent;
    const auto& steps = tier().steps;
    // Reads the steps by column, so the pattern length must stay within the steps array.
    for (int i = 0; i < len; ++i)
    {
        const auto& s = steps[(size_t) i];
        if (s.on == 0)
            continue;
        const float v = s.velocity;
        const int L = std::max (1, (int) s.length);
        // A block reaching past the pattern is cut at its end: step 14 with length 4 in a pattern
        // of 16 covers columns 14 and 15.
        const int last = std::min (i + L - 1, len - 1);
        const float spanX = (float) gridLeft + (float) i * cell;
        const float spanW = (float) (last + 1 - i) * cell;
        const float bx = spanX + 1.0f, bw = std::max (0.0f, spanW - 2.0f);
        // Even the softest step keeps three tenths of the height and stays visible; velocity 0.8
        // gives 0.86 of it.
        const float b = gridH * (0.3f + 0.7f * v);
        const float by = top + gridH - b;

        g.setColour (base.withAlpha (0.3f + 0.6f * v));
        g.fillRoundedRectangle (bx, by, bw, b, 3.0f);
        g.setColour (brightenedBy (base, 0.5f));
        g.fillRoundedRectangle (bx, by, bw, 2.5f, 1.2f);

        const int r = s.ratchets;
        // r ratchets need r - 1 dividers, so 3 draws two, at the thirds. The height test keeps the
        // divider's height positive.
        if (r >= 2 && b > 3.0f)
        {
            g.setColour (palette::bg0.withAlpha (0.9f));
            for (int k = 1; k < r; ++k)
                g.fillRect ((float) (int) (bx + (float) k * bw / (float) r), by + 3.0f, 1.0f, b - 3.0f);
        }
        // The grip line lies inside the zone that inTailZone tests, showing where a lengthened
        // block can be taken hold of.
        if (s.length >= 2)
        {
            g.setColour (palette::text.withAlpha (0.55f));
            g.fillRect (bx + bw - 3.0f, by + 5.0f, 1.5f, std::max (2.0f, b - 8.0f));
        }
        // Blocks of 15 pixels or less are too narrow for the number and go without it.
        if (s.semitones != 0 && bw > 15.0f)
        {
            g.setColour (palette::text);
            g.setFont (uiFont (1, 11.5f));
            g.drawText (
                semitoneText (s.semitones),
                juce::Rectangle<int> ((int) std::lround (bx), (int) (top + gridH - 14.0f), (int) std::lround (bw), 14),
                juce::Justification::centred, true);
        }
    }
}
} // namespace tier
