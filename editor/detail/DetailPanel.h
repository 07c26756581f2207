#pragma once

#include "editor/EditorController.h"
#include "editor/View.h"
#include "editor/widgets/Chip.h"
#include "editor/widgets/ChoiceChip.h"
#include "editor/widgets/Knob.h"
#include "editor/widgets/ParamChip.h"
#include "editor/widgets/ValueBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tier
{
/** The lower part of the TIERS page: the selected tier's sample as a waveform with its playback
    region, slice markers and play head, the mouse gestures that move the region ends and add, move
    and remove markers, the loop, slice and root menus, and the tier's other controls.

    The panel keeps no copy of the model of its own: every change goes to the processor through the
    controller and comes back through the View, which the window's timer, and the panel itself after
    each of its own edits, bring up to date. A mouse gesture is one edit from press to release, so it
    is at most one undo step however many moves it has; a gesture is closed, never left open, when
    the sample under it is replaced, the tier shown changes or the panel goes away. Message thread. */
class DetailPanel : public juce::Component
{
public:
    DetailPanel (View& view, EditorController& controller);
    ~DetailPanel() override;

    /** Shows tier index (0..3), binding every control to that tier's parameters. */
    void setTier (int index);
    /** The tier shown, -1 before the first setTier. */
    int shownTier() const noexcept { return tierIndex; }

    /** Enables the controls for what the tier holds and sets the LOOP, SLICES and ROOT texts. Run by
        the window on every refresh; the window repaints the panel itself when the audio moved. */
    void refreshTexts();

    /** Ends a gesture whose tier is being loaded or whose sample was replaced, before the new
        sample lands inside it. Run by the window before its service pass and by refreshTexts. */
    void settleGesture();

    /** The slice marker under panel x, -1 for none: the nearest one closer than 5 pixels, markers
        not after the region start excepted, the earlier one on a tie. */
    static int sliceAt (const View& view, int tierIndex, int x);

    /** The chip texts for a tier. */
    static juce::String loopText (const TierSlot& tier);
    static juce::String slicesText (const TierSlot& tier);
    static juce::String rootText (const TierSlot& tier);

    /** The waveform box in panel coordinates. */
    static constexpr int boxX = 12, boxY = 26, boxW = 646, boxH = 104;
    /** Presses above this y near a region end grab that end. */
    static constexpr int handleStripBottom = 42;

    /** The x of frame p of a sample of `frames` frames, and the frame under x. */
    static float xOfFrame (double p, int frames) noexcept;
    static int frameAtX (int x, int frames) noexcept;

    /** The three menus, as clicks on their chips open them. */
    void showLoopMenu();
    void showSliceMenu();
    void showRootMenu();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The controls, public so that the window's tests reach them as a user does.
    Knob levelKnob { "LEVEL", "Tier level." };
    Knob panKnob { "PAN", "Left / right." };
    Knob pitchKnob { "PITCH", "Transpose in semitones." };
    Knob tuneKnob { "TUNE", "TONES: how firmly the sample is pulled onto the note (0 = keeps its own movement)." };
    Knob attackKnob { "ATTACK", "How fast a note / gate opens." };
    Knob lengthKnob { "LENGTH", "How long each note stays open. 100% = as played; one-shots ring out." };
    Knob releaseKnob { "RELEASE", "How long it fades after the note." };
    Knob toneKnob { "TONE", "Left = darker (low-pass), right = thinner (high-pass)." };
    ValueBar fineBar { "FINE", "Fine tuning in cents." };
    ValueBar formantBar { "FORMANT", "TONES / COMPLEX: voice character, without changing the note." };
    ValueBar glideBar { "GLIDE", "Slide between notes." };
    ValueBar startBar { "START", "Where the sample starts." };
    ChoiceChip playChip, warpChip, chopChip, hitsChip;
    Chip loopChip { "LOOP", false }, slicesChip { "SLICES", false }, rootChip { "ROOT", false };
    ParamChip keyMatchChip { "KEY MATCH", "Transposes the sample into the song's key." };
    ParamChip nearestOctChip { "NEAREST OCT", "Follows the note names but stays in the sample's own octave." };
    ParamChip reverseChip { "REVERSE", "Plays the sample backwards." };

private:
    const TierSlot* shown() const;
    void openGesture (const TierSlot& pressed);
    void endGesture();
    void refreshView();
    /** Changes the tier shown and cuts its slices anew (a manual cut only when alsoManual), as
        one undo step. */
    void editAndRecut (const std::function<void (TierSlot&)>& change, bool alsoManual, const juce::String& undoName);

    View& view;
    EditorController& controller;
    int tierIndex = -1;
    int dragMode = 0; // 0 none, 1 a slice marker, 2 the region start, 3 the region end
    int dragIndex = -1; // the dragged marker's place in the slice list
    std::int32_t dragFrame = 0; // and where it was last put, to find it again if the list moved
    bool gestureOpen = false;
    SamplePtr gestureSample; // the sample the open gesture edits

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetailPanel)
};
} // namespace tier
