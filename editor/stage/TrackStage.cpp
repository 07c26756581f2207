/*
 * Paints a track strip with waveform, grid lines, hits and playhead, and under it one of two
 * pages: the 16-step roll figure, or the fill cycle with its program cells. Each paint derives the
 * pixel layout from the component's size, reads the parameters once and takes song position, hits
 * and fill program from the shared View. Geometry is computed apart from drawing, and the click
 * test on the program strip starts from the same frame as the painter, so the two must change
 * together. A click on a program cell opens a menu whose answer goes back through the controller
 * as a new segment.
 */
#include "editor/stage/TrackStage.h"

#include "editor/EditorController.h"
#include "editor/Fonts.h"
#include "editor/HitPlacement.h"
#include "editor/Palette.h"
#include "editor/stage/FillChoices.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
// The frame subtracts 28 from the width and 24 from the height, which is twice these margins;
// changing one means changing the other.
constexpr int left = 14, top = 12;
constexpr int envelopeStepsPerBeat = EnvelopeHistory::cellsPerBeat;

const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

// Indexed by the roll style, which paintRoll clamps to 0..2 first.
const char* const rollHints[] = {
    "TIGHT: straight 16th ghosts for tech house",
    "SWING: swung shuffle ghosts for afro house",
    "HYPNOTIC: ghosts with dotted echoes for melodic",
};

/** Whether song beat m starts a bar of barBeats quarter notes (bars counted from the song's start). */
bool startsBar (double m, double barBeats) noexcept
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // lengths.
    if (!(barBeats > 0.0))
        return false;
    // With bars of 3.5 beats, beat 7 gives 2 and starts a bar, while beat 4 gives about 1.14 and
    // does not. The tolerance covers rounding in the division.
    const double bars = m / barBeats;
    return std::abs (bars - std::round (bars)) < 1.0e-9;
}

} // namespace

TrackStage::TrackStage (View& v)
    : view (v)
{
}

// Without a controller the stage still paints, using default parameters.
BlockParams TrackStage::readParams() const
{
    return view.controller != nullptr ? view.controller->blockParams() : BlockParams {};
}

//==================================================================================================
TrackStage::Frame TrackStage::Frame::of (int w, int h) noexcept
{
    // Each height is taken from what is left of hh, so a small component shrinks the areas to zero
    // instead of making them negative. For 828 x 324: ww 800, hh 300, trackH 90, gap 12, yBelow
    // 114, rest 198, stripY 258. The strip is measured up from the bottom edge, and rest includes
    // it.
    Frame f;
    f.ww = std::max (w - 28, 0);
    f.hh = std::max (h - 24, 0);
    f.trackH = std::min (f.hh, 90);
    const int gap = std::min (f.hh - f.trackH, 12);
    f.yBelow = top + f.trackH + gap;
    f.rest = f.hh - f.trackH - gap;
    f.stripH = std::min (f.hh, 54);
    f.stripY = top + f.hh - f.stripH;
    f.labelW = std::min (f.ww, 74);
    return f;
}

// Sixteen equal columns, each inset by 3 pixels on both sides. The 30 pixels left free below them
// hold the hint line, and paintRoll repeats that number for its bar heights and the text position.
std::vector<juce::Rectangle<float>> TrackStage::rollCells (const Frame& f)
{
    const float cw = (float) f.ww / 16.0f;
    const float gridH = (float) std::max (f.rest - 30, 0);
    std::vector<juce::Rectangle<float>> cells;
    for (int s = 0; s < 16; ++s)
        cells.emplace_back ((float) left + 3.0f + (float) s * cw, (float) f.yBelow, std::max (cw - 6.0f, 0.0f), gridH);
    return cells;
}

// Computes where everything on the fill page goes without drawing it. Beats are placed relative to
// the start of the cycle that contains the song position, so the picture stands still while the
// playhead moves and jumps on by a whole cycle at its end.
TrackStage::FillPicture TrackStage::fillPicture (const Frame& f, double beat, bool playing, double beatsPerBar,
                                                 const BlockParams& params, const FillProgram& program, double barPhase)
{
    FillPicture pic;
    // An unusable bar length falls back to four beats, because later steps divide by lengths
    // derived from it.
    pic.barBeats = beatsPerBar > 0.0 && std::isfinite (beatsPerBar) ? beatsPerBar : 4.0;
    const FillLayout layout = fillLayoutOf (pic.barBeats, params, program);
    const int bars = std::max (1, (int) params.fillBars);
    pic.cycleBeats = layout.cycleBeats > 0.0 ? layout.cycleBeats : 4.0 * bars;
    const double origin = barPhaseOf (barPhase, pic.barBeats);
    // Cycles are counted from the bar phase and not from beat 0. With origin 1 and a cycle of 16,
    // beat 18 gives floor(17 / 16) = 1 and so a start of 17. Using floor also keeps beats before
    // the origin in the right cycle.
    pic.cycleStart
        = std::isfinite (beat) ? origin + std::floor ((beat - origin) / pic.cycleBeats) * pic.cycleBeats : 0.0;
    pic.wholeLoop = params.fillAll;

    const float ww = (float) f.ww;
    const auto xOf = [&] (double beatInCycle) { return (float) left + (float) (beatInCycle / pic.cycleBeats) * ww; };

    const float barW = ww / (float) bars;
    // The 66 pixels are the 54 of the program strip plus a gap of 12 above it. paintFill uses the
    // same number for the playhead's height.
    const float cellsH = (float) std::max (f.rest - 66, 0);
    for (int i = 0; i < bars; ++i)
        pic.bars.push_back (
            { { (float) left + 2.0f + (float) i * barW, (float) f.yBelow, std::max (barW - 4.0f, 0.0f), cellsH },
              i,
              false });

    // The fill cells start 20 pixels down, clear of the bar's label, and with 90 taken off the
    // height they end 4 pixels above the bar's bottom edge.
    const float fillY = (float) f.yBelow + 20.0f;
    const float fillH = (float) std::max (f.rest - 90, 0);
    if (!pic.wholeLoop)
    {
        // The segments follow one another from the fill's start, each segmentBeats wide. Op 0
        // leaves the signal dry, so its cell is not lit.
        const float x0 = xOf (layout.fillStart);
        const float segW = (float) (layout.segmentBeats / pic.cycleBeats) * ww;
        for (int i = 0; i < layout.count; ++i)
            pic.fills.push_back ({ { x0 + 1.0f + (float) i * segW, fillY, std::max (segW - 2.0f, 0.0f), fillH },
                                   i,
                                   program.segments[(std::size_t) i].op != 0 });
    }
    else
    {
        // Each beat of the cycle, the last one cut short where the bar is not whole beats (7/8);
        // whether it gets a fill is asked of the scheduling itself, in the middle of the beat.
        const float beatW = ww / (float) pic.cycleBeats;
        // The small subtraction stops a rounding error just above a whole number from adding an
        // empty beat. A cycle of 3.5 gives 4 cells; the last has length 0.5 and is asked about at
        // beat 3.25.
        const int beats = (int) std::ceil (pic.cycleBeats - 1.0e-9);
        for (int b = 0; b < beats; ++b)
        {
            const double length = std::min (1.0, pic.cycleBeats - b);
            const auto at = fillPositionAt (pic.cycleStart + b + 0.5 * length, pic.barBeats, params, program, origin);
            pic.fills.push_back ({ { (float) left + 1.5f + (float) b * beatW, fillY,
                                     std::max ((float) length * beatW - 3.0f, 0.0f), fillH },
                                   b,
                                   at.index >= 0 });
        }
    }

    // Rounded down to a whole pixel. It is set only during playback, and paintFill draws the line
    // only for a value of zero or more.
    if (playing)
        pic.playheadX = std::floor (xOf (beat - pic.cycleStart));

    // One cell for each segment of the layout, to the right of the label. programCellAt divides
    // the same width by the count it is given, so clicks land on the painted cells only while both
    // counts agree.
    const int n = layout.count;
    const float cw = (float) (f.ww - f.labelW) / (float) n;
    for (int i = 0; i < n; ++i)
        pic.program.push_back ({ { (float) (left + f.labelW) + 2.0f + (float) i * cw, (float) f.stripY + 8.0f,
                                   std::max (cw - 4.0f, 0.0f), (float) std::max (f.stripH - 16, 0) },
                                 i,
                                 false });
    return pic;
}

// Returns the index of the program cell under a point, or -1 outside the strip. The test covers
// the full strip height and the gaps between cells, so a click just beside a painted cell still
// counts for it.
int TrackStage::programCellAt (juce::Point<int> p, int w, int h, int count) noexcept
{
    const auto f = Frame::of (w, h);
    // Left and top edges belong to the strip, right and bottom edges do not. When the label takes
    // up the whole width, these tests turn away every x, so the division below never meets a zero
    // cell width.
    if (p.x < left + f.labelW || p.x >= left + f.ww || p.y < f.stripY || p.y >= top + f.hh)
        return -1;
    const int n = std::clamp (count, 1, maxFillSegments);
    const double cw = (double) (f.ww - f.labelW) / n;
    // At 828 pixels wide with 4 cells, each is 181.5 wide from x 88; x 300 gives 212 / 181.5, so
    // cell 1. The clamp catches rounding at the right edge.
    return std::clamp ((int) ((p.x - left - f.labelW) / cw), 0, n - 1);
}

//==================================================================================================
void TrackStage::paint (juce::Graphics& g)
{
    g.setColour (palette::bg1);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    const auto frame = Frame::of (getWidth(), getHeight());
    const auto params = readParams();
    if (page == 2)
        paintFill (g, frame, params);
    else
        paintRoll (g, frame, params);
}

void TrackStage::paintRoll (juce::Graphics& g, const Frame& f, const BlockParams& params) const
{
    // The ghosts follow a fixed 16-step figure from the song's start, so the roll's bar is four
    // beats whatever the host's meter.
    const double beat = view.songBeat;
    // Beat 9.6 gives a bar start of 8, and the current step becomes floor(1.6 * 4) = 6.
    const double barStart = std::floor (beat / 4.0) * 4.0;
    drawTrack (g, f.trackArea(), barStart, 4.0, 4.0);

    const int style = std::clamp ((int) params.rollStyle, 0, 2);
    const float roll = params.roll;
    const auto cells = rollCells (f);
    const float gridH = (float) std::max (f.rest - 30, 0);
    const int curStep = (int) std::floor ((beat - barStart) * 4.0);

    for (int s = 0; s < 16; ++s)
    {
        const auto cell = cells[(std::size_t) s];
        g.setColour (s % 4 == 0 ? brightenedBy (palette::bg3, 0.07f) : palette::bg3);
        g.fillRoundedRectangle (cell, 3.0f);

        const float w = rollWeight (style, s);
        // A higher roll amount lowers the threshold: at 0.3, steps weighing 0.7 or more are lit.
        // The test for w > 0 keeps steps without weight dark even at full roll.
        const bool lit = w > 0.0f && w >= 1.0f - roll;
        bool flashing = false;
        if (lit)
            for (const auto& hit : view.hits)
                if (hit.hitKind == 2 && hit.beat >= barStart && hit.beat < barStart + 4.0
                    && (int) std::floor ((hit.beat - barStart) * 4.0) == s && beat - hit.beat < 0.5)
                    flashing = true;
        // The minimum of 4 percent leaves a stub visible on steps without weight.
        const float barH = std::max (w, 0.04f) * gridH;
        g.setColour (!lit ? withAlpha (palette::faint, 0x80) : withAlpha (palette::accent, flashing ? 0xff : 0x8c));
        g.fillRoundedRectangle (cell.withTop (cell.getBottom() - barH), 3.0f);

        if (view.playing && s == curStep)
        {
            g.setColour (withAlpha (palette::text, 0x1a));
            g.fillRoundedRectangle (cell, 3.0f);
        }
        if (s % 4 == 0)
        {
            g.setColour (palette::dim);
            g.setFont (uiFont (1, 12.5f));
            g.drawText (juce::String (s / 4 + 1), cell.withHeight (16.0f).toNearestInt(), juce::Justification::centred);
        }
    }

    g.setColour (palette::dim);
    g.setFont (uiFont (0, 14.0f));
    g.drawText (juce::String (rollHints[style]) + dot + "lit = active at this ROLL amount" + dot
                    + "ghosts are made of the track's own hits and only fill empty steps",
                juce::Rectangle<int> (left, f.yBelow + (int) gridH, f.ww, 30), juce::Justification::centred, true);
}

void TrackStage::paintFill (juce::Graphics& g, const Frame& f, const BlockParams& params) const
{
    const auto pic = fillPicture (f, view.songBeat, view.playing, view.beatsPerBar, params, view.fill, view.barPhase);
    drawTrack (g, f.trackArea(), pic.cycleStart, pic.cycleBeats, pic.barBeats);

    g.setFont (uiFont (1, 12.5f));
    for (const auto& bar : pic.bars)
    {
        g.setColour (palette::bg3);
        g.fillRoundedRectangle (bar.area, 4.0f);
        g.setColour (palette::dim);
        g.drawText ("BAR " + juce::String (bar.index + 1), bar.area.withHeight (18.0f).toNearestInt(),
                    juce::Justification::centred);
    }

    for (const auto& cell : pic.fills)
    {
        // In this mode a cell's index counts beats of the cycle and not segments, so the loop must
        // move on before the index is used to read the program.
        if (pic.wholeLoop)
        {
            g.setColour (cell.lit ? withAlpha (palette::accent, 0x80) : withAlpha (palette::faint, 0x40));
            g.fillRoundedRectangle (cell.area, 3.0f);
            continue;
        }
        const int op = view.fill.segments[(std::size_t) cell.index].op;
        g.setColour (op == 0 ? withAlpha (palette::faint, 0x66) : withAlpha (palette::accent, 0x73));
        g.fillRoundedRectangle (cell.area, 3.0f);
        g.setColour (palette::text);
        const float segmentWidth = cell.area.getWidth() + 2.0f; // the cell is inset by 1 on each side
        g.setFont (uiFont (1, segmentWidth > 70.0f ? 13.0f : 11.0f));
        g.drawFittedText (fillEffectName (op), cell.area.toNearestInt().reduced (2), juce::Justification::centred, 3);
    }

    // The line crosses the bars only and stops above the program strip. Without room for the bars
    // it is left out.
    const int headH = f.rest - 66;
    if (pic.playheadX >= 0.0f && headH > 0)
    {
        g.setColour (palette::text);
        g.fillRect ((int) pic.playheadX, f.yBelow, 1, headH);
    }

    g.setColour (palette::dim);
    g.setFont (uiFont (1, 13.0f));
    g.drawText ("PROGRAM", juce::Rectangle<int> (left, f.stripY, f.labelW, f.stripH), juce::Justification::centredLeft);
    g.setFont (uiFont (0, 13.0f));
    for (const auto& cell : pic.program)
    {
        g.setColour (palette::bg0);
        g.fillRoundedRectangle (cell.area, 4.0f);
        g.setColour (palette::line);
        g.drawRoundedRectangle (cell.area, 4.0f, 1.0f);
        const auto r = cell.area.toNearestInt();
        g.setColour (palette::text);
        g.drawFittedText (fillSegmentText (view.fill.segments[(std::size_t) cell.index]),
                          r.withX (r.getX() + 6).withWidth (std::max (r.getWidth() - 12, 0)),
                          juce::Justification::centred, 2);
    }
}

// Draws the beats from s0 to s0 + length across the area, in layers: waveforms, grid lines, hit
// markers, playhead. Both pages use it, each with its own span, so the strip lines up with the
// cells below it.
void TrackStage::drawTrack (juce::Graphics& g, juce::Rectangle<int> area, double s0, double length,
                            double barBeats) const
{
    g.setColour (palette::bg2);
    g.fillRoundedRectangle (area.toFloat(), 4.0f);
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Everything after this divides by length; zero, negative and NaN stop here with just the
    // background drawn.
    if (!(length > 0.0))
        return;

    if (w >= 1 && view.controller != nullptr)
    {
        const auto& telemetry = view.controller->telemetry().telemetry();
        const int mid = y + h / 2;
        const double half = 0.45 * h;
        // The track's own envelope goes first in a dim colour, then the output over it in the
        // accent colour.
        const EnvelopeHistory* passes[] = { &telemetry.trackEnvelope, &telemetry.outputEnvelope };
        const juce::Colour colours[] = { withAlpha (palette::dim, 0x59), withAlpha (palette::accent, 0xcc) };
        for (int pass = 0; pass < 2; ++pass)
        {
            g.setColour (colours[pass]);
            for (int c = 0; c < w; ++c)
            {
                // Each column's edges are rounded down to whole envelope steps counted from beat
                // 0, not from the view's left edge, so the boundaries stay on the same steps when
                // the view moves.
                const double from = std::floor ((s0 + c * length / w) * envelopeStepsPerBeat);
                // The last column stops short of the next view's first step.
                const double to = std::min (std::floor ((s0 + (c + 1) * length / w) * envelopeStepsPerBeat),
                                            std::ceil ((s0 + length) * envelopeStepsPerBeat) - 1.0);
                // The square root lifts quiet passages: a peak of 0.25 is drawn at 0.5. The result
                // is capped at 1 so that it stays within the area.
                float level
                    = std::min (std::sqrt (passes[pass]->peakOver (from, to, length * envelopeStepsPerBeat)), 1.0f);
                // Slightly lower, so that where both peaks are equal the track's shape still shows
                // around the output's.
                if (pass == 1)
                    level *= 0.85f;
                if (level > 0.002f)
                    g.fillRect (juce::Rectangle<float> ((float) (x + c), (float) (mid - level * half), 1.0f,
                                                        (float) std::max (2.0 * level * half, 1.0)));
            }
        }
    }

    // Quarter-note lines, then the bar lines over them: in a meter like 7/8 a bar starts between
    // two beats.
    if (h > 8)
    {
        const auto columnAt = [&] (double beat) { return (int) (x + (beat - s0) / length * w); };
        g.setColour (palette::line);
        // Beats that start a bar are skipped here and left to the second loop. For a view of 3.5
        // beats from 3.5 in 7/8, lines fall on 4, 5 and 6, while 3.5 and 7 come from the bar loop.
        for (double m = std::ceil (s0); m <= s0 + length; m += 1.0)
            if (!startsBar (m, barBeats))
                g.fillRect (columnAt (m), y + 4, 1, h - 8);
        g.setColour (brightenedBy (palette::line, 0.3f));
        // A negative bar length would make bar * barBeats fall with each pass, and the loop would
        // not end. The tolerances keep bars lying exactly on either edge of the view.
        if (barBeats > 0.0)
            for (double bar = std::ceil (s0 / barBeats - 1.0e-9); bar * barBeats <= s0 + length + 1.0e-9; bar += 1.0)
                g.fillRect (columnAt (bar * barBeats), y + 4, 1, h - 8);
    }

    // Returning here also leaves out the hit markers and the playhead while playback is stopped.
    if (!view.playing)
    {
        g.setColour (palette::dim);
        g.setFont (uiFont (0, 13.5f));
        g.drawText ("press play: the track's waveform and hits show here", area, juce::Justification::centred, true);
    }

    g.setColour (palette::text);
    for (const auto& hit : view.hits)
    {
        // Only hits of kind 0 that have an offset within the view get a marker, a small triangle
        // pointing down at the hit's column.
        const auto offset = hitOffsetInView (hit.beat, s0, length);
        if (hit.hitKind != 0 || !offset)
            continue;
        const auto hx = (float) (x + *offset / length * w);
        juce::Path marker;
        marker.addTriangle (hx - 3.5f, (float) y + 1.0f, hx + 3.5f, (float) y + 1.0f, hx, (float) y + 8.0f);
        g.fillPath (marker);
    }

    // Drawn in the text colour set for the markers above.
    const double beat = view.songBeat;
    if (view.playing && beat >= s0 && beat <= s0 + length && h > 0)
        g.fillRect ((int) (x + (beat - s0) / length * w), y, 1, h);
}

//==================================================================================================
juce::PopupMenu TrackStage::fillMenu (int index) const
{
    // The index is clamped so that the read stays inside the segment array.
    const auto& segment = view.fill.segments[(std::size_t) std::clamp (index, 0, maxFillSegments - 1)];
    juce::PopupMenu menu;
    const auto& rows = fillChoices();
    for (int i = 0; i < fillChoiceCount; ++i)
    {
        const auto& row = rows[(std::size_t) i];
        // A separator goes wherever op changes between neighbours, which gives one group for each
        // effect only because the table keeps rows of the same op together.
        if (i > 0 && rows[(std::size_t) i - 1].op != row.op)
            menu.addSeparator();
        // Ids start at 1 because JUCE reports 0 for a dismissed menu. The row that matches the
        // current segment is ticked.
        menu.addItem (i + 1, juce::String::fromUTF8 (row.name), true, choiceMatches (row, segment));
    }
    return menu;
}

void TrackStage::chooseFill (int index, int id) const
{
    // A dismissed menu and ids outside the table change nothing. Id 7 picks the row at index 6, so
    // the segment becomes op 1 with a 0.5 and b 2.0.
    if (id < 1 || id > fillChoiceCount || view.controller == nullptr)
        return;
    const auto& row = fillChoices()[(std::size_t) id - 1];
    view.controller->setFillSegment (index, FillSegment { row.op, row.a, row.b });
}

void TrackStage::mouseDown (const juce::MouseEvent& e)
{
    if (page != 2)
        return;
    // The hit test works in component coordinates, while the menu below is placed in screen
    // coordinates.
    const int index = programCellAt (e.getPosition(), getWidth(), getHeight(), view.fill.count);
    if (index < 0)
        return;
    const auto at = e.getScreenPosition();
    // The menu may answer after the window has closed; the safe pointer then reads null.
    fillMenu (index).showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ at.x, at.y, 1, 1 }),
                                    [safe = juce::Component::SafePointer<TrackStage> (this), index] (int id)
                                    {
                                        if (safe != nullptr)
                                            safe->chooseFill (index, id);
                                    });
}
} // namespace tier
