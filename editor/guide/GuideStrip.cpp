#include "editor/guide/GuideStrip.h"

#include "editor/EditorController.h"
#include "editor/Fonts.h"
#include "editor/HitPlacement.h"
#include "editor/Palette.h"
#include "editor/rows/TierRow.h"
#include "processor/StatusTexts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tier
{
namespace
{
constexpr int levelSlotsPerBeat = EnvelopeHistory::cellsPerBeat;

/** Hits of one note this close together, in beats, are one hit heard again: each pass over a host
    loop lists the loop's hits anew, a sample or so from where the last pass heard them. Less than
    two pixels of the lane at its widest and far less than any two strokes a drummer plays. */
constexpr double sameHitBeats = 1.0 / 128.0;

/** Alpha as a byte: 0 at or below 0, 255 at or above 1, otherwise rounded to the nearest. */
juce::uint8 alphaByte (float alpha)
{
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 1.0f)
        return 255;
    return (juce::uint8) std::lround (alpha * 255.0f);
}
} // namespace

GuideStrip::GuideStrip (const View& v)
    : view (v)
{
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> GuideStrip::laneBounds (int width, int height) noexcept
{
    const int l = labelWidth (width);
    return { l + 8, 6, std::max (width - l - 14, 0), std::max (height - 12, 0) };
}

double GuideStrip::cycleBeats (const Pattern& pattern) noexcept
{
    const int stepsPerBar = pattern.stepsPerBar < 2 ? 1 : pattern.stepsPerBar;
    return std::max ((double) pattern.length * 4.0 / (double) stepsPerBar, 0.25);
}

juce::String GuideStrip::noteName (int note)
{
    return note < 0 ? juce::String ("-") : tier::noteName (note);
}

juce::String GuideStrip::hintText (bool instrument)
{
    return instrument
        ? "The tiers follow the MIDI notes of this track.   Or drop a MIDI / audio clip here to follow that instead."
        : "The tiers follow your track's hits and notes.   Or drop a MIDI / audio clip here to follow that instead.";
}

juce::String GuideStrip::missingText (const TierSlot& guide)
{
    return sourceMissing (guide) ? TierRow::sourceText (guide) : juce::String();
}

juce::String GuideStrip::missingHint()
{
    return "drop the file here again to hear it";
}

void GuideStrip::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool instrument = view.controller != nullptr && view.controller->isInstrument();

    g.setColour (palette::bg1);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    const int labelW = labelWidth (w);
    g.setColour (palette::text);
    g.setFont (displayFont (11.0f));
    g.drawText ("GUIDE", 12, 8, 80, 14, juce::Justification::centredLeft, true);
    g.setColour (palette::dim);
    g.setFont (uiFont (0, 12.5f));
    g.drawText ("what the tiers follow", 74, 8, 110, 14, juce::Justification::centredLeft, true);

    const auto lane = laneBounds (w, h);
    const int x0 = lane.getX(), laneW = lane.getWidth(), laneH = lane.getHeight();
    g.setColour (palette::bg2);
    g.fillRoundedRectangle (lane.toFloat(), 4.0f);

    const double cycle = cycleBeats (view.pattern);
    const double cycleStart = std::floor (view.songBeat / cycle) * cycle;
    const auto xAt = [&] (double beat) { return (float) ((beat - cycleStart) / cycle * laneW + x0); };

    // Beat lines; every fourth one (a bar in 4/4) a little brighter.
    if (h - 12 >= 7)
    {
        const int lines = (int) (cycle + 0.001);
        for (int k = 0; k <= lines; ++k)
        {
            g.setColour (k % 4 == 0 ? brightenedBy (palette::line, 0.25f) : palette::line);
            g.fillRect ((int) (x0 + (double) k / cycle * laneW), 9, 1, laneH - 6);
        }
    }

    // The track's level over the cycle, symmetric about the middle on a square-root scale.
    if (!instrument && laneW >= 1 && view.controller != nullptr)
    {
        const auto& history = view.controller->telemetry().telemetry().trackEnvelope;
        g.setColour (withAlpha (palette::dim, 76));
        const int middle = laneH / 2 + 6;
        const float amplitude = 0.42f * (float) laneH;
        for (int i = 0; i < laneW; ++i)
        {
            const double b0 = cycleStart + cycle * i / laneW;
            const double b1 = cycleStart + cycle * (i + 1) / laneW;
            // The last column stops short of the next cycle's first step.
            const double to = std::min (std::floor (b1 * levelSlotsPerBeat),
                                        std::ceil ((cycleStart + cycle) * levelSlotsPerBeat) - 1.0);
            const float m = history.peakOver (std::floor (b0 * levelSlotsPerBeat), to, cycle * levelSlotsPerBeat);
            const float v = std::min (std::sqrt (std::max (m, 0.0f)), 1.0f);
            if (v > 0.002f)
                g.fillRect (juce::Rectangle<float> ((float) (x0 + i), (float) middle - v * amplitude, 1.0f,
                                                    std::max (2.0f * v * amplitude, 1.0f)));
        }
    }

    // The guide clip's notes, repeated over the cycle, low notes low.
    const auto& notes = view.guideClip.notes;
    if (!notes.empty())
    {
        int lo = 128, hi = -1;
        for (const auto& n : notes)
            if (n.note < 128)
            {
                lo = std::min (lo, n.note);
                hi = std::max (hi, n.note);
            }
        if (hi < 0)
            lo = 57, hi = 63;
        else
            lo -= 2, hi += 2;

        const double clipBeats = std::max (view.guideClip.lengthBeats, 0.25);
        for (double r = std::floor (cycleStart / clipBeats) * clipBeats; r < cycleStart + cycle; r += clipBeats)
            for (const auto& n : notes)
            {
                const double s = r + n.beat, e = s + n.duration;
                if (s >= cycleStart + cycle || cycleStart > e)
                    continue;
                const float left = std::max (xAt (s), (float) x0);
                const float right = std::min (xAt (e), (float) (x0 + laneW));
                const int row = n.note >= 128 ? 60 : n.note;
                const float y
                    = (float) (laneH - 2) - (float) (row - lo) / (float) (hi - lo) * (float) (laneH - 24) - 3.0f;
                g.setColour (withAlpha (palette::accent, alphaByte (0.3f + 0.45f * n.velocity)));
                g.fillRoundedRectangle (left, y, std::max (right - left, 3.0f), 6.0f, 2.0f);
            }
    }

    // The hits the engine heard on the guide in this cycle; tiers' and fills' events are other
    // displays' business.
    int drawnHits = 0;
    // Hits heard together (a kick with a hat) would write their names over each other: a name
    // whose box meets one already written goes one line lower.
    std::vector<juce::Rectangle<int>> labels;
    // A hit heard again on every pass of a host loop is drawn once: its copies would stack their
    // names down the lane and brighten its line.
    std::vector<const TrackHit*> drawn;
    g.setFont (uiFont (1, 11.5f));
    for (const auto& hit : view.hits)
    {
        const auto offset = hitOffsetInView (hit.beat, cycleStart, cycle);
        if (hit.hitKind != 0 || !offset)
            continue;
        ++drawnHits;
        if (std::any_of (drawn.begin(), drawn.end(),
                         [&hit] (const TrackHit* d)
                         { return d->note == hit.note && std::abs (d->beat - hit.beat) <= sameHitBeats; }))
            continue;
        drawn.push_back (&hit);
        const float x = xAt (cycleStart + *offset);
        const int xi = (int) x;
        if (h - 12 >= 12)
        {
            g.setColour (withAlpha (palette::text, 51));
            g.fillRect (xi, 14, 1, laneH - 11);
        }
        juce::Path mark;
        mark.addTriangle (x - 3.5f, 7.0f, x + 3.5f, 7.0f, x, 14.0f);
        g.setColour (palette::text);
        g.fillPath (mark);
        if (hit.note < 128)
        {
            juce::Rectangle<int> box (xi + 4, 8, 30, 12);
            while (box.getBottom() <= laneH
                   && std::any_of (labels.begin(), labels.end(), [&box] (const auto& r) { return r.intersects (box); }))
                box.translate (0, 12);
            if (box.getBottom() <= laneH)
            {
                labels.push_back (box);
                g.setColour (palette::accentLight);
                g.drawText (noteName (hit.note), box, juce::Justification::left, true);
            }
        }
    }

    if (view.playing && h - 12 > 0)
    {
        g.setColour (palette::text);
        g.fillRect ((int) xAt (view.songBeat), 6, 1, laneH);
    }

    // The clip's notes still lead the tiers, but nothing of it is heard: say so over the lane's
    // bottom left, on a backing that keeps it readable over notes and lines.
    const auto missing = missingText (view.tiers[(size_t) guideSlot]);
    if (missing.isNotEmpty() && laneH >= 18)
    {
        const auto nameFont = uiFont (1, 13.0f), hintFont = uiFont (0, 12.5f);
        const auto hint = "  " + missingHint();
        const int nameW = nameFont.getStringWidth (missing);
        const int hintW = hintFont.getStringWidth (hint);
        const int boxW = std::min (nameW + hintW + 20, laneW - 8);
        const juce::Rectangle<int> box (x0 + 4, 6 + laneH - 22, std::max (boxW, 0), 18);
        g.setColour (palette::bg1.withAlpha (0.92f));
        g.fillRoundedRectangle (box.toFloat(), 4.0f);
        auto text = box.reduced (8, 0);
        g.setColour (palette::red);
        g.setFont (nameFont);
        g.drawText (missing, text.removeFromLeft (nameW + 2), juce::Justification::centredLeft, true);
        g.setColour (palette::dim);
        g.setFont (hintFont);
        g.drawText (hint, text, juce::Justification::centredLeft, true);
    }

    if (drawnHits == 0 && notes.empty() && missing.isEmpty())
    {
        g.setColour (palette::dim);
        g.setFont (uiFont (0, 14.0f));
        g.drawFittedText (hintText (instrument), labelW + 20, 6, std::max (w - labelW - 38, 0), laneH,
                          juce::Justification::centred, 1);
    }

    if (view.dropTarget == -1)
    {
        g.setColour (palette::accent);
        g.drawRoundedRectangle (
            juce::Rectangle<float> (1.0f, 1.0f, (float) std::max (w - 2, 0), (float) std::max (h - 2, 0)), 6.0f, 2.0f);
    }
}
} // namespace tier
