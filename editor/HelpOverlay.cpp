/*
 * Draws a full page of help text over the window and hides it on a click. The wording is built by
 * sections(), a static function that takes the build as its argument, so it can be read without an
 * overlay. paint() asks for the list again on each call and stacks the entries top to bottom in
 * fixed-height rows, so the instrument flag has to be set before the first paint.
 */
#include "editor/HelpOverlay.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"

namespace tier
{
// Two of the seven entries depend on the build: the first takes its opening from the guide text,
// and the last is either PRESETS or TRACK / ROLL / FILL. Both forms of the last entry contain the
// presets sentence.
std::array<HelpOverlay::Section, 7> HelpOverlay::sections (bool instrument)
{
    const juce::String guide = instrument
        ? "Put TIER Instrument on a MIDI track. The GUIDE is the MIDI you play / the clip on that track."
        : "Put TIER on an audio track. The GUIDE is that track: TIER hears its hits (kick / snare / hat) and its "
          "notes.";
    const juce::String presets
        = "Presets set how the tiers behave; a sample you dropped is never replaced by a preset.";
    return { {
        { "1  GUIDE",
          guide + "\nOr drop a MIDI / audio clip on the GUIDE strip to follow that instead. No routing needed." },
        { "2  DROP A SAMPLE",
          "Drag any audio onto a tier: a vocal, a loop, a one-shot. TIER finds its tempo, key, notes and hits and "
          "locks "
          "it onto the guide at once." },
        { "3  MATCH",
          "RHYTHM = it only sounds when the guide plays (gate / chop / hit).   NOTES = it plays the guide's notes.   "
          "Both lit = both.   None = it just runs in time." },
        { "4  PATTERN",
          "Draw a rhythm in the tier's row (or pick one from RHYTHMS). Click adds, right-click removes, drag up/down = "
          "velocity, right edge = length,\nshift-drag = note, alt-click = ratchet. With RHYTHM also lit, the pattern "
          "only plays on the guide's hits, or only in its gaps." },
        { "5  SLICES",
          "Bottom panel: the sample is cut at its transients (SLICES menu: grid, more, fewer). Click the waveform to "
          "add a cut, drag it, right-click removes.\nPLAY = CHOP plays one slice per note. Drag the two corner marks "
          "to trim the sample." },
        { "WARP",
          "REPITCH like a sampler.  BEATS keeps drum loops punchy at any tempo.  TONES keeps a voice natural while it "
          "follows notes.  COMPLEX for chords and full loops.  SLICE cuts a melodic loop like scissors and plays "
          "pre-transposed copies: no smearing.  AUTO picks." },
        instrument ? Section { "PRESETS", presets }
                   : Section { "TRACK / ROLL / FILL",
                               "A tier can also be THE TRACK ITSELF (octaves of its own hits, no sample needed). ROLL "
                               "adds ghost hits, FILL plays end-of-loop fills.\n"
                                   + presets },
    } };
}

void HelpOverlay::mouseDown (const juce::MouseEvent&)
{
    // Visibility is the overlay's only open or closed state. The window's toggle reads
    // isVisible(), so hiding it here makes the next "?" click show it again.
    setVisible (false);
}

void HelpOverlay::paint (juce::Graphics& g)
{
    g.fillAll (withAlpha (palette::bg0, 0xf7));

    // reduced() and removeFromTop() never go below zero, so a small overlay loses its last rows
    // first and nothing gets a negative size.
    auto area = getLocalBounds().reduced (60, 30);

    g.setColour (palette::text);
    g.setFont (displayFont (18.0f));
    g.drawText ("HOW TIER WORKS", area.removeFromTop (40), juce::Justification::centredLeft, true);

    for (const auto& section : sections (instrument))
    {
        // The title takes 40 pixels and the seven rows 7 x 74 = 518, so with the 30-pixel margins
        // the page needs a height of 618.
        auto row = area.removeFromTop (74);
        const auto titleColumn = row.removeFromLeft (190);
        g.setColour (palette::accent);
        g.setFont (uiFont (1, 16.0f));
        g.drawText (section.title, titleColumn, juce::Justification::topLeft, true);
        g.setColour (withAlpha (palette::text, 0xe0));
        g.setFont (uiFont (0, 15.5f));
        // At most three lines fit a row, so a longer text is squeezed or cut rather than running
        // into the next section.
        g.drawFittedText (section.text, row, juce::Justification::topLeft, 3);
    }

    g.setColour (palette::dim);
    g.setFont (uiFont (0, 13.5f));
    // This strip is the 30-pixel bottom margin that reduced() kept out of area, so the hint cannot
    // cover a section.
    g.drawText ("click anywhere to close", 0, getHeight() - 30, getWidth(), 30, juce::Justification::centred, true);
}
} // namespace tier
