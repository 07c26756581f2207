#pragma once

#include "editor/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tier
{
/** One of the four rows of the TIERS page: on the left the tier's lamps, source and trigger modes,
    on the right a strip of its sample's waveform over the tier's step grid, where the pattern is
    drawn with the mouse.

    The row keeps no model data: it paints the window's View and the processor's parameters and
    display values, and sends every change through the controller. A grid gesture (press, drag,
    release) is one edit bracket and so one undo step "Pattern". Message thread. */
class TierRow : public juce::Component
{
public:
    TierRow (View& view, int index);
    ~TierRow() override;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Runs fn on the processor's tier inside the open gesture and shows the result at once. */
    void applyEdit (const std::function<void (TierSlot&)>& fn);

    /** Writes the tier's trigger mode from the three choices the lamps show. */
    static void setTrigMode (EditorController& controller, int index, bool rhythm, bool pattern, bool gaps);

    /** The source menu as it is shown: load, built-ins, the track itself, clear, remove. */
    juce::PopupMenu makeSourceMenu() const;
    /** Opens the source menu under the source box. */
    void sourceMenu();
    /** What a source menu choice does; 0 (dismissed) and unknown ids do nothing. */
    void sourceMenuChosen (int id);

    /** Run by the window's refresh: ends an open gesture whose tier got another source, then
        repaints. */
    void refresh();

    /** True while a grid gesture holds its edit bracket open. */
    bool gestureOpen() const noexcept { return editOpen; }

    /** The text in the source box for a tier. */
    static juce::String sourceText (const TierSlot& tier);

    // The gesture under way: 0 none, 1 paint, 2 erase, 3 length, 4 velocity, 5 semitones.
    int dragMode = 0;
    int dragStep = -1;
    int dragSemitones = 0;
    float dragVelocity = 1.0f;

    static constexpr int gridLeft = 198;
    static constexpr int gridTop = 26;
    static constexpr int headerWidth = 190;

private:
    struct Flags
    {
        bool hasSource, off, rhythmOn, patternOn, notesOn;
        int trig;
    };
    Flags flags() const;
    const TierSlot& tier() const { return view.tiers[(size_t) index]; }
    float gridWidth() const { return (float) std::max (0, getWidth() - gridLeft); }
    int gridHeight() const { return std::max (0, getHeight() - gridTop); }
    int patternLength() const { return std::max (1, view.pattern.length); }
    float cellWidth() const { return gridWidth() / (float) patternLength(); }
    bool inGrid (juce::Point<int> p) const;
    bool inHeader (juce::Point<int> p) const;
    int columnAt (int x) const;
    int ownerOf (int column) const;
    bool inTailZone (int owner, int x) const;
    juce::String paramId (const char* suffix) const;

    void headerClick (juce::Point<int> p);
    void gridDown (const juce::MouseEvent& e);
    void endGesture();

    void paintHeader (juce::Graphics&, const Flags&) const;
    void paintWaveform (juce::Graphics&, const Flags&) const;
    void paintGrid (juce::Graphics&, const Flags&) const;

    View& view;
    const int index;
    bool editOpen = false;
    bool stepBegun = false; // the gesture set parameters: its undo step was begun before they moved
    const void* gestureSource = nullptr; // the sample under the gesture when it began
    // The sample dialog while it is open: the next one replaces it, and the row going closes it.
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TierRow)
};
} // namespace tier
