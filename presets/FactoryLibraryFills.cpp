/*
 * Writes the FILL and VARIATION presets as rows of an effect sequence plus a few parameter
 * settings. Each of the two functions has its own local add, which fixes the category and the set
 * of parameters, so a row carries only what differs. fillOf packs the segments in the order given
 * and silently drops those beyond maxFillSegments. The meaning of a and b depends on the op, so a
 * row can only be read against the effect table below.
 */
#include "presets/FactoryLibraryParts.h"

namespace tier::library
{
namespace
{
// Effects {op, a, b}: 1 STUTTER (a repeat length in 16ths, b semitones per repeat), 2 REVERSE (a speed),
// 3 PITCH RAMP (a to b semitones), 4 OCTAVE (a semitones), 5 RE-NOTE (a offset pattern 0-7, b forced
// root + 1 or 0 for the song key), 6 CHOP (a slice order 0-5), 7 TAPE STOP, 8 GATE (a pattern 0-3),
// 9 FILTER (a cutoff Hz, b resonance), 10 HALF TIME, 11 GLITCH.
// "fillCycle" choices: 0 1 bar, 1 2 bars, 2 4 bars, 3 8 bars, 4 16 bars.
// "fillLength" choices: 0 1 beat, 1 2 beats, 2 1 bar, 3 2 bars, 4 4 bars.

void fills (std::vector<Preset>& list)
{
    // The two ints are choice indices, not bars or beats, and are passed on as floats. Swapping
    // cycle and length still compiles, so check their order when adding a row.
    const auto add = [&list] (const char* name, const char* description, int cycle, int length, FillProgram fill)
    {
        addFillPreset (list, name, "FILL", description,
                       { { "fillCycle", (float) cycle }, { "fillLength", (float) length } }, fill);
    };

    // Cycle 3 is 8 bars and length 2 is 1 bar, which puts the fill in bar 8. The four segments are
    // CHOP, RE-NOTE, STUTTER and REVERSE, in the order the description names them.
    add ("Classic 7-8 Turn", "Bar 8 of every 8: chop, re-note, stutter, rewind.", 3, 2,
         fillOf ({ { 6, 0, 0 }, { 5, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 } }));
    // The repeat length halves from segment to segment: 2, 1, 0.5 and 0.25 sixteenths, so from an
    // 8th note down to a 64th.
    add ("Stutter Build", "Stutters that get faster through the last bar of four.", 2, 2,
         fillOf ({ { 1, 2, 0 }, { 1, 1, 0 }, { 1, 0.5f, 0 }, { 1, 0.25f, 0 } }));
    // For REVERSE, a is the speed: 2 here for double speed, 1 in Reverse Bar for normal speed.
    add ("Rewind End", "The last two beats of four bars rewind at double speed.", 2, 1, fillOf ({ { 2, 2, 0 } }));
    add ("Reverse Bar", "The last bar of eight plays backwards.", 3, 2, fillOf ({ { 2, 1, 0 } }));
    add ("Octave Jump", "The last two beats of four bars jump an octave up.", 2, 1, fillOf ({ { 4, 12, 0 } }));
    add ("Sub Drop", "The last bar of four drops an octave.", 2, 2, fillOf ({ { 4, -12, 0 } }));
    add ("Octave Bounce", "The last bar of four bounces between the note and its octave.", 2, 2,
         fillOf ({ { 5, 2, 0 } }));
    // A ramp runs from a to b, so 0 to -24 starts at the original pitch and ends two octaves down.
    add ("Pitch Dive", "The last bar of four dives two octaves.", 2, 2, fillOf ({ { 3, 0, -24 } }));
    add ("Pitch Rise", "The last bar of four rises an octave.", 2, 2, fillOf ({ { 3, 0, 12 } }));
    add ("Tape Stop End", "A tape stop on the last two beats of four bars.", 2, 1, fillOf ({ { 7, 0, 0 } }));
    // Three RE-NOTE segments with different offset patterns; the closing climb is a PITCH RAMP
    // from 0 to 12, not a fourth pattern.
    add ("Re-Note Climb", "Bar 8 re-sung in key: a line, an arpeggio, a bounce, then a climb.", 3, 2,
         fillOf ({ { 5, 0, 0 }, { 5, 4, 0 }, { 5, 2, 0 }, { 3, 0, 12 } }));
    add ("Re-Note Answer", "The last bar of four answers in fifths, fourths and thirds.", 2, 2,
         fillOf ({ { 5, 6, 0 } }));
    add ("Bass Turnaround", "A low turnaround in key on the last bar of four.", 2, 2, fillOf ({ { 5, 7, 0 } }));
    add ("Arp Fall", "The last bar of four falls down an arpeggio.", 2, 2, fillOf ({ { 5, 3, 0 } }));
    add ("Arp Rise", "The last bar of four climbs an arpeggio.", 2, 2, fillOf ({ { 5, 4, 0 } }));
    add ("Chop Shuffle", "The last bar of four re-chopped in pairs.", 2, 2, fillOf ({ { 6, 3, 0 } }));
    add ("Chop Reverse Order", "The last bar of four plays its 16ths last to first.", 2, 2, fillOf ({ { 6, 2, 0 } }));
    add ("Chop Doubles", "Every 16th of the last bar of four played twice.", 2, 2, fillOf ({ { 6, 1, 0 } }));
    add ("Chop Scatter", "Bar 8 scattered four ways, one chop order per beat.", 3, 2,
         fillOf ({ { 6, 4, 0 }, { 6, 2, 0 }, { 6, 5, 0 }, { 6, 3, 0 } }));
    add ("Gate Trance", "The last bar of four gated in 16ths.", 2, 2, fillOf ({ { 8, 0, 0 } }));
    add ("Gate Broken", "A broken gate on the last bar of four.", 2, 2, fillOf ({ { 8, 1, 0 } }));
    // Here a is a cutoff in Hz and b a resonance, not semitones as in the pitch effects.
    add ("Filter Close", "A low-pass closes over the last bar of four.", 2, 2, fillOf ({ { 9, 300, 0.2f } }));
    add ("Filter Resonant Dive", "A resonant low-pass sweeps down over the last two bars of eight.", 3, 3,
         fillOf ({ { 9, 150, 0.85f } }));
    add ("Half Time Drop", "The last bar of four drops to half time.", 2, 2, fillOf ({ { 10, 0, 0 } }));
    add ("Glitch Storm", "Eight quick glitches, stutters and chops end every eight bars.", 3, 2,
         fillOf ({ { 11, 0, 0 },
                   { 1, 0.5f, 0 },
                   { 11, 0, 0 },
                   { 2, 2, 0 },
                   { 11, 0, 0 },
                   { 1, 0.25f, 2 },
                   { 6, 4, 0 },
                   { 7, 0, 0 } }));
    add ("Glitch Last Beat", "A glitch on the last beat of every two bars.", 1, 0, fillOf ({ { 11, 0, 0 } }));
    // The first two segments are identical and unpitched. After that b adds 1, then 2 semitones
    // per repeat while the repeats get shorter, which makes the climb.
    add ("4 Bar Stutter Tag", "Bar 4 stutters, then climbs in pitch.", 2, 2,
         fillOf ({ { 1, 1, 0 }, { 1, 1, 0 }, { 1, 0.5f, 1 }, { 1, 0.25f, 2 } }));
    add ("2 Bar Story", "Bar 2 of two: chop, re-note, stutter, rewind.", 1, 2,
         fillOf ({ { 6, 0, 0 }, { 5, 2, 0 }, { 1, 1, 0 }, { 2, 1, 0 } }));
    // The ramp starts at -12, the level the OCTAVE segment holds, so the lift begins without a
    // jump and ends at the original pitch.
    add ("Drop Lift", "The last bar of four drops an octave, then lifts back up.", 2, 2,
         fillOf ({ { 4, -12, 0 }, { 3, -12, 0 } }));
    add ("Bass 7-8 Octaves", "Bar 8 of every 8: the bass drops and turns in octaves.", 3, 2,
         fillOf ({ { 4, -12, 0 }, { 5, 7, 0 }, { 4, -24, 0 }, { 4, -12, 0 } }));
}

// These rows set fillAll and an amount in place of a fillLength, which therefore keeps its default
// when such a preset is applied.
void variations (std::vector<Preset>& list)
{
    // The argument order differs from the add in fills: the amount comes first, then the cycle.
    const auto add = [&list] (const char* name, const char* description, float amount, int cycle, FillProgram fill)
    {
        addFillPreset (list, name, "VARIATION", description,
                       { { "fillAll", 1.0f }, { "fillAmount", amount }, { "fillCycle", (float) cycle } }, fill);
    };

    // The three Whole Loop rows raise the amount, 0.2, 0.4, 0.7, while the cycle shortens from 8
    // to 4 to 2 bars.
    add ("Whole Loop Light", "A few beats per cycle varied, the rest untouched.", 0.2f, 3,
         fillOf ({ { 6, 0, 0 }, { 5, 0, 0 }, { 1, 1, 0 }, { 4, 12, 0 }, { 2, 1, 0 }, { 8, 1, 0 }, { 5, 6, 0 } }));
    add ("Whole Loop Medium", "About every third beat varied.", 0.4f, 2,
         fillOf ({ { 6, 0, 0 }, { 5, 0, 0 }, { 1, 1, 0 }, { 4, 12, 0 }, { 2, 1, 0 }, { 8, 1, 0 } }));
    add (
        "Whole Loop Wild", "Most beats varied: glitches, stutters, chops and dives.", 0.7f, 1,
        fillOf ({ { 11, 0, 0 }, { 1, 0.5f, 1 }, { 6, 4, 0 }, { 3, 0, -12 }, { 2, 2, 0 }, { 8, 2, 0 }, { 4, -12, 0 } }));
    // Uses RE-NOTE alone with five offset patterns; b is 0 throughout, which selects the song key
    // instead of a forced root.
    add ("Melody Re-Writer", "Beats re-sung in key with new melodic lines.", 0.5f, 2,
         fillOf ({ { 5, 0, 0 }, { 5, 1, 0 }, { 5, 4, 0 }, { 5, 6, 0 }, { 5, 2, 0 } }));
    add ("Bass Variations", "Bass beats moved in key and in octaves.", 0.35f, 2,
         fillOf ({ { 5, 7, 0 }, { 4, -12, 0 }, { 5, 3, 0 }, { 4, 12, 0 }, { 6, 1, 0 } }));
    add ("Drum Loop Mangler", "Beats chopped, stuttered, reversed, gated and glitched.", 0.5f, 1,
         fillOf ({ { 6, 4, 0 }, { 1, 0.5f, 0 }, { 2, 1, 0 }, { 8, 1, 0 }, { 11, 0, 0 }, { 10, 0, 0 }, { 6, 2, 0 } }));
}
} // namespace

// Keeps each category contiguous in the library. A row added to fills shifts the index of every
// variation, while one added at the end of variations shifts none of this group.
void appendFillPresets (std::vector<Preset>& list)
{
    fills (list);
    variations (list);
}
} // namespace tier::library
