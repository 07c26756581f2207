#pragma once

#include "editor/View.h"
#include "engine/SongGridScheduler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tier
{
/** The large view of the ROLL and FILL pages: the track around the song position (its level and the
    output's, beat and bar lines, the guide's hits, the playhead) above either the roll's ghost
    steps over one bar or the fill cycle with its bars, its fill segments and the editable fill
    program. A click on a program cell opens the menu of fill effects for that segment.

    It keeps nothing of the model: each paint reads the window's View, the parameters as the audio
    thread reads them and the engine's level envelopes (relaxed atomic loads, never a lock). The
    window repaints it on every tick while its page shows. Message thread. */
class TrackStage : public juce::Component
{
public:
    explicit TrackStage (View& view);

    /** 1 ROLL, 2 FILL (0 while hidden on the TIERS page). */
    int page = 1;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The track view of both pages: the beats from startBeat to startBeat + lengthBeats in area,
        with a bar line every barBeats. */
    void drawTrack (juce::Graphics& g, juce::Rectangle<int> area, double startBeat, double lengthBeats,
                    double barBeats) const;

    /** The fill menu for program segment `index`: every fill choice, the segment's own ticked. */
    juce::PopupMenu fillMenu (int index) const;
    /** Writes menu row `id` (1..41) into segment `index` as one undo step; other ids do nothing. */
    void chooseFill (int index, int id) const;

    // --- Where things go, for painting, the mouse and the tests -----------------------------------
    /** The sizes every page shares, for a stage of w x h. */
    struct Frame
    {
        int ww = 0, hh = 0; // content width and height, from (14, 12)
        int trackH = 0; // the track view's height
        int yBelow = 0, rest = 0; // the area below the track view
        int stripY = 0, stripH = 0, labelW = 0; // the FILL page's program strip

        static Frame of (int w, int h) noexcept;
        juce::Rectangle<int> trackArea() const noexcept { return { 14, 12, ww, trackH }; }
    };

    struct Cell
    {
        juce::Rectangle<float> area;
        int index = 0; // segment, beat or bar within the cycle
        bool lit = false; // a fill beat that plays (whole loop), a segment that is not dry
    };

    /** What the FILL page shows at one song position: the cycle the song is in, counted in the
        host's bars exactly as the fill scheduling counts them, and its cells. */
    struct FillPicture
    {
        double cycleStart = 0.0, cycleBeats = 4.0, barBeats = 4.0;
        bool wholeLoop = false;
        std::vector<Cell> bars, fills, program;
        float playheadX = -1.0f; // -1 while stopped
    };
    static FillPicture fillPicture (const Frame& frame, double beat, bool playing, double beatsPerBar,
                                    const BlockParams& params, const FillProgram& program, double barPhase = 0.0);

    /** The ROLL page's 16 step cells, for the bar the song is in. */
    static std::vector<juce::Rectangle<float>> rollCells (const Frame& frame);

    /** The program cell under a point of a w x h stage, -1 outside the cells. */
    static int programCellAt (juce::Point<int> p, int w, int h, int count) noexcept;

private:
    void paintRoll (juce::Graphics&, const Frame&, const BlockParams&) const;
    void paintFill (juce::Graphics&, const Frame&, const BlockParams&) const;
    BlockParams readParams() const;

    View& view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackStage)
};
} // namespace tier
