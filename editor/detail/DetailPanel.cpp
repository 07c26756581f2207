/*
 * Shows one tier in detail: its waveform with region handles and slice markers, and the controls
 * bound to its parameters. Drawing and hit tests read the view's copy of the tier; changes go
 * through the controller to the model, and refreshView then brings the copy up to date. A mouse
 * gesture runs from mouseDown through mouseDrag to endGesture inside one beginEdit/endEdit pair,
 * so it is undone as a whole. Meanwhile dragMode tells what is held: 1 a marker, 2 the region
 * start, 3 the region end, 0 nothing.
 */
#include "editor/detail/DetailPanel.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "editor/guide/GuideStrip.h"
#include "model/Parameters.h"
#include "model/SlicePoints.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tier
{
namespace
{
constexpr std::int32_t minRegion = 512; // frames a region dragged by its handles keeps
constexpr std::int32_t markerGap = 64; // frames a mouse-set marker keeps from its neighbours
// In pixels. The test is strict, so a marker exactly 5 pixels away is not picked.
constexpr float pickDistance = 5.0f;
constexpr float waveHalfHeight = 45.76f; // 0.88 of half the box
// The middle of a box drawn from y = 26 over 104 pixels: 26 + 52 = 78. It must move together with
// waveHalfHeight when the box changes.
constexpr float waveMiddle = 78.0f;

const juce::String middot = juce::String::fromUTF8 ("  \xc2\xb7  ");

struct MenuItem
{
    const char* text;
    double value;
};

// Loop lengths in bars; 0 automatic, -1 free.
const MenuItem loopItems[] = {
    { "Auto (detected)", 0.0 }, { "Free (its own speed)", -1.0 },
    { "1 beat", 0.25 },         { "2 beats", 0.5 },
    { "1 bar", 1.0 },           { "2 bars", 2.0 },
    { "4 bars", 4.0 },          { "8 bars", 8.0 },
    { "16 bars", 16.0 },
};

bool hasSample (const TierSlot& t)
{
    return t.kind == 1 && t.sample != nullptr;
}

// A tier of kind 2 plays the track itself and so needs no sample of its own.
bool playable (const TierSlot& t)
{
    return hasSample (t) || t.kind == 2;
}

// Never below 1, because xOfFrame divides by the result and frameAtX clamps to the result minus 1.
int framesOf (const TierSlot& t)
{
    const int frames = t.sample != nullptr ? t.sample->numFrames : 0;
    return frames < 2 ? 1 : frames;
}

/** Nearest integer, halves to even. */
long roundEven (double v)
{
    return (long) std::nearbyint (v);
}

juce::String shortestText (double v)
{
    char text[64];
    const auto r = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed);
    return juce::String (text, (size_t) (r.ptr - text));
}

/** The marker under x on tier t, by the picking rule of sliceAt. */
int pickMarker (const TierSlot& t, int x)
{
    const auto region = effectiveRegion (t);
    const int frames = framesOf (t);
    float best = pickDistance;
    int found = -1;
    for (size_t i = 0; i < t.slices.size(); ++i)
    {
        const auto p = t.slices[i];
        // A marker on or before the region start cannot be picked: there the region's own handle
        // is what the user moves.
        if (p <= region.start)
            continue;
        const float d = std::abs (DetailPanel::xOfFrame (p, frames) - (float) x);
        // Only a strictly smaller distance replaces the best so far, so of two markers equally far
        // from x the earlier in the list wins.
        if (d < best)
        {
            best = d;
            found = (int) i;
        }
    }
    return found;
}

/** Where `frame` lies in the tier's slice list now: at `hint` when it is still there, else the
    first entry holding it, else -1. */
int findSlice (const TierSlot& t, int hint, std::int32_t frame)
{
    // The hint is tried first because it settles which entry is meant should two of them hold the
    // same frame.
    if (hint >= 0 && hint < (int) t.slices.size() && t.slices[(size_t) hint] == frame)
        return hint;
    const auto it = std::find (t.slices.begin(), t.slices.end(), frame);
    return it == t.slices.end() ? -1 : (int) (it - t.slices.begin());
}

bool inBox (juce::Point<int> p)
{
    return p.x >= DetailPanel::boxX && p.x <= DetailPanel::boxX + DetailPanel::boxW - 1 && p.y >= DetailPanel::boxY
        && p.y <= DetailPanel::boxY + DetailPanel::boxH - 1;
}
} // namespace

//==================================================================================================
DetailPanel::DetailPanel (View& v, EditorController& c)
    : playChip (c.parameters(), "PLAY",
                "What a note does. GATE: the sample runs with the song and notes open it. CHOP: every note plays the "
                "next slice. HIT: every note plays the sample from its start.")
    , warpChip (c.parameters(), "WARP",
                "How pitch and tempo are handled. REPITCH: like a sampler. BEATS: slices on the grid (drums). TONES: "
                "one voice, formants kept (vocals, bass). COMPLEX: chords and full loops. SLICE: cut on the grid + "
                "studio-quality transposed copies (vocal / melodic loops, no stretch artefacts).")
    , chopChip (c.parameters(), "CHOP", "Which slice a note plays.")
    , hitsChip (c.parameters(), "HITS",
                "Which hits of the track this tier answers: any, only the low ones (kick), mid (snare) or high (hat).")
    , view (v)
    , controller (c)
{
    loopChip.setTooltip ("How long the sample is in bars. AUTO = what TIER detected. A loop is stretched to the tempo, "
                         "FREE plays at its own speed.");
    slicesChip.setTooltip ("How the sample is cut. Click the waveform to add a cut, drag to move it, right-click to "
                           "remove it.");
    rootChip.setTooltip ("The note the sample sounds at (for following notes). AUTO = detected.");
    loopChip.onClick = [this] { showLoopMenu(); };
    slicesChip.onClick = [this] { showSliceMenu(); };
    rootChip.onClick = [this] { showRootMenu(); };

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &levelKnob, &panKnob,    &pitchKnob, &tuneKnob,     &attackKnob,     &lengthKnob, &releaseKnob, &toneKnob,
             &fineBar,   &formantBar, &glideBar,  &startBar,     &playChip,       &warpChip,   &chopChip,    &hitsChip,
             &loopChip,  &slicesChip, &rootChip,  &keyMatchChip, &nearestOctChip, &reverseChip })
        addAndMakeVisible (control);
}

DetailPanel::~DetailPanel()
{
    // A gesture still held when the window closes is recorded as far as it went.
    endGesture();
}

void DetailPanel::resized()
{
    const int w = getWidth();
    const int knobW = 68, knobH = 84;
    Knob* const knobs[]
        = { &levelKnob, &panKnob, &pitchKnob, &tuneKnob, &attackKnob, &lengthKnob, &releaseKnob, &toneKnob };
    // Two rows of four: knob 5 sits in the second row at x = 676 + 68 = 744, y = 106. The order of
    // the array is the order on screen.
    for (int i = 0; i < 8; ++i)
        knobs[i]->setBounds (676 + knobW * (i % 4), i < 4 ? 20 : 106, knobW, knobH);
    ValueBar* const bars[] = { &fineBar, &formantBar, &glideBar, &startBar };
    // The bars take the width left over: they start at 960 and end 12 pixels before the panel's
    // right edge.
    for (int i = 0; i < 4; ++i)
        bars[i]->setBounds (960, 28 + 38 * i, w - 972, 26);
    playChip.setBounds (12, 138, 104, 22);
    warpChip.setBounds (122, 138, 122, 22);
    chopChip.setBounds (350, 164, 150, 22);
    hitsChip.setBounds (506, 164, 150, 22);
    loopChip.setBounds (250, 138, 150, 22);
    slicesChip.setBounds (406, 138, 156, 22);
    rootChip.setBounds (568, 138, 106, 22);
    keyMatchChip.setBounds (12, 164, 104, 22);
    nearestOctChip.setBounds (122, 164, 122, 22);
    reverseChip.setBounds (250, 164, 94, 22);
}

//==================================================================================================
void DetailPanel::setTier (int index)
{
    if (index == tierIndex)
        return;
    // This has to run before tierIndex changes: endGesture recuts and closes the edit for the tier
    // that tierIndex names, which must still be the one the gesture began on.
    endGesture();
    tierIndex = index;

    auto& params = controller.parameters();
    const auto id = [index] (const char* suffix) { return tierParamId (index, suffix); };
    levelKnob.attach (params, id ("level"));
    panKnob.attach (params, id ("pan"));
    pitchKnob.attach (params, id ("pitch"));
    tuneKnob.attach (params, id ("tune"));
    attackKnob.attach (params, id ("attack"));
    lengthKnob.attach (params, id ("length"));
    releaseKnob.attach (params, id ("release"));
    toneKnob.attach (params, id ("tone"));
    fineBar.attach (params, id ("fine"));
    formantBar.attach (params, id ("formant"));
    glideBar.attach (params, id ("glide"));
    startBar.attach (params, id ("start"));
    // Labels and parameter ids differ here: the CHOP chip drives "order" and the HITS chip drives
    // "band". Each chip gets its id before refresh, so that it shows the new tier's value.
    const std::pair<ChoiceChip*, const char*> choices[]
        = { { &playChip, "play" }, { &warpChip, "warp" }, { &chopChip, "order" }, { &hitsChip, "band" } };
    for (const auto& [chip, suffix] : choices)
    {
        chip->paramId = id (suffix);
        chip->refresh();
    }
    keyMatchChip.attach (params, id ("key"));
    nearestOctChip.attach (params, id ("fold"));
    reverseChip.attach (params, id ("reverse"));
    refreshTexts();
}

// Null while no tier is selected. The pointer leads into the view's copy, which refreshView
// overwrites, so values that must survive a refresh have to be copied first, as mouseDown does.
const TierSlot* DetailPanel::shown() const
{
    return tierIndex < 0 ? nullptr : &view.tiers[(size_t) tierIndex];
}

// A length chosen by the user wins over the detected one, which is used only when bars is 0. So
// 0.5 gives "2 BEAT" (4 beats to a bar), 2 gives "2 BAR", and -1 gives "FREE".
juce::String DetailPanel::loopText (const TierSlot& t)
{
    if (!hasSample (t))
        return "LOOP  AUTO";
    const double b = t.bars;
    if (b > 0.0 && b < 1.0)
        return "LOOP  " + juce::String ((int) roundEven (4.0 * b)) + " BEAT";
    if (b >= 1.0)
        return "LOOP  " + juce::String ((int) roundEven (b)) + " BAR";
    if (b < 0.0)
        return "LOOP  FREE";
    const double detected = t.sample->bars;
    // A detected part of a bar is shown with two decimals, 0.5 as "0.50 BAR"; from one bar up the
    // shortest form is used, 4.0 as "4 BAR".
    if (detected > 0.0)
        return "LOOP  AUTO " + (detected < 1.0 ? juce::String (detected, 2) : shortestText (detected)) + " BAR";
    return juce::String ("LOOP  AUTO ") + (t.sample->oneShot ? "(ONE-SHOT)" : "(FREE)");
}

juce::String DetailPanel::slicesText (const TierSlot& t)
{
    if (!hasSample (t))
        return "SLICES  -";
    static const char* const modes[] = { "TRANSIENT", "1/4", "1/8", "1/16", "1/32", "MANUAL", "NONE" };
    // The names stand in the order of the sliceMode numbers, so the mode is the index; the clamp
    // keeps an unknown mode inside the table. Mode 5 with seven markers reads "SLICES  MANUAL  7".
    return juce::String ("SLICES  ") + modes[std::clamp (t.sliceMode, 0, 6)] + "  "
        + juce::String ((int) t.slices.size());
}

// A root of 0 or more was set by the user and is shown as it is. A negative one means automatic: a
// detected 59.6 is shown as note 60, and a sample without a detected pitch shows "C3 ?", both
// followed by "AUTO".
juce::String DetailPanel::rootText (const TierSlot& t)
{
    if (!hasSample (t))
        return "ROOT  -";
    juce::String note;
    if (t.root >= 0)
        note = GuideStrip::noteName (t.root);
    else if (t.sample->rootNote >= 0.0f)
        note = GuideStrip::noteName ((int) std::lround (t.sample->rootNote));
    else
        note = "C3 ?";
    return "ROOT  " + note + (t.root < 0 ? "  AUTO" : "");
}

void DetailPanel::refreshTexts()
{
    if (tierIndex < 0)
        return;
    // Done before the tier is read, since it may end the gesture and replace the view's copy that
    // all the texts below are made from.
    settleGesture();
    const auto& t = *shown();
    const bool sample = hasSample (t), canPlay = playable (t);

    // These controls also act on a tier that plays the track itself; the next group needs a sample
    // to work on.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &levelKnob, &panKnob, &pitchKnob, &attackKnob, &lengthKnob, &releaseKnob, &toneKnob, &fineBar, &glideBar,
             &playChip, &warpChip, &nearestOctChip, &reverseChip, &hitsChip })
        c->setEnabled (canPlay);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &tuneKnob, &formantBar, &startBar, &loopChip, &slicesChip, &rootChip, &keyMatchChip, &chopChip })
        c->setEnabled (sample);
    hitsChip.setVisible (!controller.isInstrument());
    for (auto* chip : { &playChip, &warpChip, &chopChip, &hitsChip })
        chip->refresh();

    const std::pair<Chip*, juce::String> texts[]
        = { { &loopChip, loopText (t) }, { &slicesChip, slicesText (t) }, { &rootChip, rootText (t) } };
    // Only a changed text causes a repaint, so refreshing again with the same tier state costs no
    // drawing for these chips.
    for (const auto& [chip, text] : texts)
        if (chip->text != text)
        {
            chip->text = text;
            chip->repaint();
        }
}

//==================================================================================================
float DetailPanel::xOfFrame (double p, int frames) noexcept
{
    // Frame 0 lies on boxX, and the frame count itself on boxX + boxW, one pixel past the last
    // column. The frame count must not be 0, which framesOf ensures for the callers here.
    return (float) boxX + (float) (p / (double) frames * (double) boxW);
}

int DetailPanel::frameAtX (int x, int frames) noexcept
{
    // Positions outside the box are clamped, so a drag that leaves it on the left gives frame 0
    // and on the right the last frame.
    const auto pos = (long long) ((double) frames * ((double) (x - boxX) / (double) boxW));
    return (int) std::clamp<long long> (pos, 0, frames - 1);
}

int DetailPanel::sliceAt (const View& v, int index, int x)
{
    // An index outside the user tiers is pulled to the nearest one, so -1 looks at tier 0 instead
    // of reading before the array.
    return pickMarker (v.tiers[(size_t) std::clamp (index, 0, numUserTiers - 1)], x);
}

// Needed after every model edit made here, because paint and the hit tests would otherwise work on
// the tier as it was before. A tier must be selected.
void DetailPanel::refreshView()
{
    view.tiers[(size_t) tierIndex] = controller.getTier (tierIndex);
}

// The sample is remembered so that settleGesture and endGesture can tell whether the frames being
// dragged still belong to what the tier holds. Each call needs a matching endEdit, from endGesture
// or from the right-click path in mouseDown.
void DetailPanel::openGesture (const TierSlot& pressed)
{
    controller.beginEdit();
    gestureOpen = true;
    gestureSample = pressed.sample;
}

// May be called at any time and does nothing without an open gesture. The recut comes before
// endEdit so that the moved region and its new slices are undone together.
void DetailPanel::endGesture()
{
    if (!gestureOpen)
        return;
    // Read before dragMode is cleared below, as it also decides the name of the undo step.
    const bool region = dragMode == 2 || dragMode == 3;
    const auto now = controller.getTier (tierIndex);
    // A moved region is recut, unless the sample is no longer the one the gesture was made on (a
    // new sample comes with slices of its own). A tier cut by hand keeps its markers that lie inside
    // the new region and starts its first slice there: those left outside would be empty slices.
    if (region && now.sample == gestureSample)
        controller.reslice (tierIndex);
    gestureOpen = false;
    gestureSample = nullptr;
    dragMode = 0;
    dragIndex = -1;
    controller.endEdit (region ? "Region" : "Slice");
}

// Ends the gesture early when the tier is loading or has received another sample under the user's
// hand: the held marker or edge was a frame of the old sample and means nothing in the new one.
void DetailPanel::settleGesture()
{
    if (!gestureOpen)
        return;
    const auto now = controller.getTier (tierIndex);
    if (now.loading || now.sample != gestureSample)
    {
        endGesture();
        refreshView();
    }
}

void DetailPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto* t = shown();
    const auto p = e.getPosition();
    if (t == nullptr || !inBox (p) || !hasSample (*t))
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }
    const bool resize = pickMarker (*t, p.x) >= 0 || p.y < handleStripBottom;
    setMouseCursor (resize ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::CrosshairCursor);
}

void DetailPanel::mouseDown (const juce::MouseEvent& e)
{
    dragMode = 0;
    const auto* shownTier = shown();
    const auto p = e.getPosition();
    if (shownTier == nullptr || !inBox (p) || !hasSample (*shownTier) || gestureOpen)
        return;
    // A copy, not a reference: the edits below refresh the view, while the region and the picked
    // marker must stay those that the press was made on.
    const auto t = *shownTier;
    const int picked = pickMarker (t, p.x);
    // Opened before it is known what was hit, so each path from here has to close the edit, even
    // when nothing changes.
    openGesture (t);

    if (e.mods.isPopupMenu())
    {
        if (picked >= 0)
        {
            // The marker is removed by where it lies, not by its place in the list: the list the
            // pick was made on may be older than the model's (a reslice between two refreshes).
            const auto frame = t.slices[(size_t) picked];
            controller.editTier (
                tierIndex,
                [picked, frame] (TierSlot& slot)
                {
                    const int at = findSlice (slot, picked, frame);
                    if (at < 0)
                        return;
                    slot.slices.erase (slot.slices.begin() + at);
                    // Mode 5 is a cut made by hand. Setting it keeps a later change of loop length
                    // from recutting the tier and bringing the removed marker back.
                    slot.sliceMode = 5;
                },
                false);
        }
        // Closed here and not through endGesture, because the undo step has a name of its own and
        // no drag follows.
        gestureOpen = false;
        gestureSample = nullptr;
        controller.endEdit ("Remove slice");
        refreshView();
        repaint();
        return;
    }

    const auto region = effectiveRegion (t);
    const int frames = framesOf (t);
    const float xs = xOfFrame (region.start, frames), xe = xOfFrame (region.end, frames);
    // The handles are tried before the markers, so a region edge can still be gripped where a
    // marker lies close to it. With the start drawn at x = 100, presses from 95 to 105 take it;
    // where both handles are in reach, the start wins.
    if (p.y < handleStripBottom && std::abs ((float) p.x - xs) < 6.0f)
        dragMode = 2;
    else if (p.y < handleStripBottom && std::abs ((float) p.x - xe) < 6.0f)
        dragMode = 3;
    else if (picked >= 0)
    {
        dragMode = 1;
        dragIndex = picked;
        // The frame is kept beside the index so that mouseDrag can find the marker again if the
        // list has changed in the meantime.
        dragFrame = t.slices[(size_t) picked];
    }
    else
    {
        const int pos = frameAtX (p.x, frames);
        // A new cut needs more than 64 frames to either region edge: in a region from 0 to 1000 it
        // may fall on 65 to 935. Elsewhere the click adds nothing.
        if (region.start + markerGap < pos && pos < region.end - markerGap)
            controller.editTier (
                tierIndex,
                [pos] (TierSlot& slot)
                {
                    slot.slices.push_back (pos);
                    // The list stays in ascending order, because mouseDrag takes the entries
                    // before and after a marker as its neighbours.
                    std::sort (slot.slices.begin(), slot.slices.end());
                    slot.sliceMode = 5;
                },
                false);
        // The new marker reaches the view only with this copy. It is then picked like an old one,
        // so the same press can go on to drag it.
        refreshView();
        dragIndex = sliceAt (view, tierIndex, p.x);
        dragMode = dragIndex >= 0 ? 1 : 0;
        if (dragIndex >= 0)
            dragFrame = view.tiers[(size_t) tierIndex].slices[(size_t) dragIndex];
        repaint();
    }
}

void DetailPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == 0 || tierIndex < 0 || !gestureOpen)
        return;
    // Checked before each move, since a new sample may have arrived after the last one and must
    // not get its region or markers changed by this drag.
    settleGesture();
    if (!gestureOpen)
        return;

    const int pos = frameAtX (e.getPosition().x, framesOf (*shown()));
    const int mode = dragMode;
    controller.editTier (
        tierIndex,
        [this, mode, pos] (TierSlot& t)
        {
            // Taken from the model's tier inside the edit, not from the view, so the limits fit
            // the values that are about to change.
            const auto region = effectiveRegion (t);
            if (mode == 1)
            {
                // Only a marker that exists now is moved, found by where the gesture last put it.
                const int at = findSlice (t, dragIndex, dragFrame);
                if (at < 0)
                    return;
                const auto n = (int) t.slices.size();
                // A marker cannot pass its neighbours: between markers at 1000 and 2000 it moves
                // from 1064 to 1936. The first one is limited by the region start and the last by
                // the region end.
                const auto lo = (at > 0 ? t.slices[(size_t) at - 1] : region.start) + markerGap;
                const auto hi = (at + 1 < n ? t.slices[(size_t) at + 1] : region.end) - markerGap;
                // With neighbours 128 frames apart or less there is no room and the marker stays
                // put; std::clamp also requires that lo is not above hi.
                if (hi > lo)
                    t.slices[(size_t) at] = std::clamp<std::int32_t> (pos, lo, hi);
                t.sliceMode = 5;
                dragIndex = at;
                // Records where the marker really went, which may differ from the mouse position,
                // so that the next drag event finds it by this frame.
                dragFrame = t.slices[(size_t) at];
            }
            else if (mode == 2)
                t.start = std::min (pos, std::max (region.end - minRegion, 0));
            else
            {
                // The two edges stay 512 frames apart: with the end at 10000 the start stops at
                // 9488, and with the start at 4000 the end stops at 4512. Slices are not recut
                // during the drag but once, in endGesture.
                const std::int32_t limit = t.sample != nullptr ? t.sample->numFrames : region.start + minRegion;
                t.end = std::max (region.start + minRegion, std::min (pos, limit));
            }
        },
        false);
    refreshView();
    repaint();
}

void DetailPanel::mouseUp (const juce::MouseEvent&)
{
    if (tierIndex < 0)
        return;
    endGesture();
    // Comes after endGesture, which may have recut the slices, so that the new markers are the
    // ones painted.
    refreshView();
    repaint();
}

//==================================================================================================
void DetailPanel::editAndRecut (const std::function<void (TierSlot&)>& change, bool alsoManual,
                                const juce::String& undoName)
{
    // The change and the slices cut after it are one step: undoing the change alone would leave
    // slices made for settings the tier no longer has.
    controller.beginEdit();
    // Edits inside a beginEdit/endEdit pair pass false as the last argument; the root note edit,
    // which stands alone, passes true.
    controller.editTier (tierIndex, change, false);
    // The mode is read back from the model after the change, so a mode that the change itself has
    // just set is the one tested.
    if (alsoManual || controller.getTier (tierIndex).sliceMode != 5)
        controller.reslice (tierIndex);
    controller.endEdit (undoName);
}

void DetailPanel::showLoopMenu()
{
    if (tierIndex < 0)
        return;
    const auto& t = *shown();
    juce::PopupMenu menu;
    // Ids start at 1 because a menu answers 0 when dismissed; the answer minus 1 is the index into
    // loopItems.
    int id = 1;
    for (const auto& item : loopItems)
        menu.addItem (id++, item.text, true, std::abs (t.bars - item.value) < 1e-6);
    // The answer comes after this function has returned and possibly after the panel is gone,
    // hence the safe pointer instead of a plain this.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&loopChip),
                        [safe = juce::Component::SafePointer<DetailPanel> (this)] (int result)
                        {
                            if (safe == nullptr || result < 1 || result > (int) std::size (loopItems)
                                || safe->tierIndex < 0)
                                return;
                            const double bars = loopItems[result - 1].value;
                            // A cut made by hand is kept whatever the length.
                            safe->editAndRecut ([bars] (TierSlot& s) { s.bars = bars; }, false, "Edit tier");
                        });
}

void DetailPanel::showSliceMenu()
{
    if (tierIndex < 0)
        return;
    const auto& t = *shown();
    struct Item
    {
        const char* text;
        int mode;
        float sense; // < 0: the sensitivity is left as it is
        bool ticked;
    };
    // The limits 0.45 and 0.75 lie halfway between the offered 0.3, 0.6 and 0.9, so any
    // sensitivity ticks the nearest entry: 0.5 ticks "Transients". A cut made by hand, mode 5, has
    // no entry and ticks nothing.
    const bool transients = t.sliceMode == 0;
    const Item items[] = {
        { "Transients (few)", 0, 0.3f, transients && t.sliceSense < 0.45f },
        { "Transients", 0, 0.6f, transients && t.sliceSense >= 0.45f && t.sliceSense < 0.75f },
        { "Transients (many)", 0, 0.9f, transients && t.sliceSense >= 0.75f },
        { "Grid 1/4", 1, -1.0f, t.sliceMode == 1 },
        { "Grid 1/8", 2, -1.0f, t.sliceMode == 2 },
        { "Grid 1/16", 3, -1.0f, t.sliceMode == 3 },
        { "Grid 1/32", 4, -1.0f, t.sliceMode == 4 },
        { "No slices", 6, -1.0f, t.sliceMode == 6 },
    };
    juce::PopupMenu menu;
    for (int i = 0; i < 8; ++i)
    {
        menu.addItem (i + 1, items[i].text, true, items[i].ticked);
        if (i == 2 || i == 6)
            menu.addSeparator();
    }
    // The answer arrives when items no longer exists, so mode and sensitivity are copied into an
    // array that the callback holds by value.
    std::array<std::pair<int, float>, 8> sets {};
    for (int i = 0; i < 8; ++i)
        sets[(size_t) i] = { items[i].mode, items[i].sense };
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&slicesChip),
                        [safe = juce::Component::SafePointer<DetailPanel> (this), sets] (int result)
                        {
                            if (safe == nullptr || result < 1 || result > 8 || safe->tierIndex < 0)
                                return;
                            const auto [mode, sense] = sets[(size_t) result - 1];
                            // Choosing an entry is a request for a new cut, so true is passed and
                            // markers set by hand are replaced as well.
                            safe->editAndRecut (
                                [mode = mode, sense = sense] (TierSlot& s)
                                {
                                    s.sliceMode = mode;
                                    if (sense >= 0.0f)
                                        s.sliceSense = sense;
                                },
                                true, "Slices");
                        });
}

void DetailPanel::showRootMenu()
{
    if (tierIndex < 0)
        return;
    const auto& t = *shown();
    const bool pitched = t.sample != nullptr && t.sample->rootNote >= 0.0f;
    const auto detected
        = pitched ? GuideStrip::noteName ((int) std::lround (t.sample->rootNote)) : juce::String ("unpitched: C3");
    juce::PopupMenu menu;
    menu.addItem (1, "Auto (" + detected + ")", true, t.root < 0);
    // A note's id is the note plus 2, which leaves 0 for a dismissed menu and 1 for automatic.
    // Going back, id 26 gives note 24 and id 1 gives -1, the automatic root.
    for (int n = 24; n <= 96; ++n)
        menu.addItem (n + 2, GuideStrip::noteName (n), true, t.root == n);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&rootChip),
                        [safe = juce::Component::SafePointer<DetailPanel> (this)] (int result)
                        {
                            if (safe == nullptr || result < 1 || safe->tierIndex < 0)
                                return;
                            const int root = result - 2;
                            safe->controller.editTier (
                                safe->tierIndex, [root] (TierSlot& s) { s.root = root; }, true);
                        });
}

//==================================================================================================
void DetailPanel::paint (juce::Graphics& g)
{
    g.setColour (palette::bg1);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    if (tierIndex < 0)
        return;
    const auto& t = *shown();

    g.setColour (palette::text);
    g.setFont (displayFont (10.5f));
    g.drawText ("TIER " + juce::String (tierIndex + 1), 12, 6, 80, 14, juce::Justification::centredLeft, true);

    juce::String subtitle;
    if (t.kind == 2)
        subtitle = "the track itself, re-played on the guide / pattern";
    else if (hasSample (t))
        subtitle = t.name + middot + controller.describeSource (tierIndex);
    g.setColour (palette::dim);
    g.setFont (uiFont (0, 13.0f));
    g.drawFittedText (subtitle, 90, 6, 568, 14, juce::Justification::centredLeft, 1);

    const juce::Rectangle<float> box ((float) boxX, (float) boxY, (float) boxW, (float) boxH);
    g.setColour (palette::bg2);
    g.fillRoundedRectangle (box, 4.0f);

    // A tier without a sample gets a text in place of the waveform and leaves here, so the code
    // below can use t.sample without testing it.
    if (!hasSample (t))
    {
        juce::Path outline, dashed;
        outline.addRoundedRectangle (20.0f, 34.0f, 630.0f, 88.0f, 5.0f);
        const float dashes[] = { 6.0f, 5.0f };
        juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (withAlpha (view.dropTarget == tierIndex ? palette::accent : palette::faint, 230));
        g.fillPath (dashed);

        const bool self = t.kind == 2;
        g.setColour (palette::text);
        g.setFont (uiFont (1, 18.0f));
        g.drawText (self            ? "THIS TIER IS THE TRACK ITSELF"
                        : t.loading ? "ANALYSING..."
                                    : "DROP ANY AUDIO HERE",
                    juce::Rectangle<int> (12, 26, 646, 78), juce::Justification::centred, true);
        g.setColour (palette::dim);
        g.setFont (uiFont (0, 14.0f));
        g.drawText (self
                        ? "it tiers the track's own hits: transpose it with PITCH, draw where it plays"
                        : "a loop, a vocal, a one-shot: TIER finds its tempo, key and hits and locks it onto the guide",
                    juce::Rectangle<int> (12, 56, 646, 74), juce::Justification::centred, true);
        return;
    }

    const auto& sample = *t.sample;
    const auto region = effectiveRegion (t);
    const int frames = framesOf (t);
    const float xs = xOfFrame (region.start, frames), xe = xOfFrame (region.end, frames);

    // The smaller of the two sizes, so that one index is valid in both lists; with no overview the
    // wave is left out but markers and handles are still drawn.
    const auto n = (int) std::min (sample.overviewMin.size(), sample.overviewMax.size());
    if (n > 0)
    {
        // Scales the loudest point to full height: a peak of 0.5 is drawn doubled. The floor of
        // 0.05 limits the gain to 20, so a nearly silent sample still looks quiet.
        const float gain = 1.0f / std::max (sample.peak, 0.05f);
        const auto inside = withAlpha (palette::text, 204), outside = withAlpha (palette::faint, 153);
        for (int i = 0; i < boxW; ++i)
        {
            const int k = std::clamp ((int) ((double) i / (double) boxW * n), 0, n - 1);
            const float hi = sample.overviewMax[(size_t) k] * gain, lo = sample.overviewMin[(size_t) k] * gain;
            const float x = (float) (boxX + i);
            g.setColour (xs <= x && x <= xe ? inside : outside);
            // At least one pixel high, so silence shows as a thin line. With hi at 0.5 and lo at
            // -0.5 the column starts at 78 - 22.88 = 55.12 and is 45.76 high.
            g.fillRect (juce::Rectangle<float> (x, waveMiddle - hi * waveHalfHeight, 1.0f,
                                                std::max ((hi - lo) * waveHalfHeight, 1.0f)));
        }
    }

    int count = 0;
    g.setFont (uiFont (1, 11.0f));
    for (const auto p : t.slices)
    {
        // Markers outside the region are neither drawn nor counted. With cuts at 100, 500 and 900
        // and a region from 400 to 1000, the one at 500 gets number 1, while the SLICES chip still
        // says 3.
        if (p < region.start || p >= region.end)
            continue;
        ++count;
        const float xm = xOfFrame (p, frames);
        // A marker on the region start is the region's own edge: numbered, but with no line.
        if (p != region.start)
        {
            g.setColour (withAlpha (palette::text, 191));
            // Fifteen dashes, 6 pixels apart, from 38 to 125.5: they begin just under the number's
            // row.
            for (int k = 0; k < 15; ++k)
                g.fillRect (juce::Rectangle<float> (xm - 0.5f, 38.0f + 6.0f * (float) k, 1.0f, 3.5f));
        }
        g.setColour (palette::dim);
        g.drawText (juce::String (count), (int) xm + 3, 27, 22, 11, juce::Justification::left, true);
    }

    g.setColour (palette::text);
    juce::Path handles;
    handles.addTriangle (xs - 4.5f, 26.0f, xs + 4.5f, 26.0f, xs, 35.0f);
    handles.addTriangle (xe - 4.5f, 26.0f, xe + 4.5f, 26.0f, xe, 35.0f);
    g.fillPath (handles);
    g.fillRect ((int) xs, 26, 1, 104);
    // One pixel to the left, because a region that reaches the sample's end has xe one pixel past
    // the box.
    g.fillRect ((int) xe - 1, 26, 1, 104);

    // A fraction of the region, not of the whole sample: 0.5 lies midway between the handles, and
    // a negative value draws no line. Relaxed order is enough for a single value that only places
    // this line.
    const float q
        = controller.telemetry().telemetry().tierDisplayPosition[(size_t) tierIndex].load (std::memory_order_relaxed);
    if (q >= 0.0f)
    {
        g.setColour (palette::accent);
        g.fillRect (juce::Rectangle<float> (xs + q * (xe - xs) - 0.75f, 26.0f, 1.5f, 104.0f));
    }

    // Drawn last so that the frame lies over the waveform. The placeholder above shows the same
    // state by the colour of its dashes.
    if (view.dropTarget == tierIndex)
    {
        g.setColour (palette::accent);
        g.drawRoundedRectangle (13.0f, 27.0f, 644.0f, 102.0f, 4.0f, 2.0f);
    }
}
} // namespace tier
