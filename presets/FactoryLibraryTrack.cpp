/*
 * Fills the caller's list with presets that play copies of the user's own track. One set of rule
 * recipes is built per call and shared, by const reference, between two groups: the self-tier
 * presets pair ready-made step patterns with a recipe, and the learn presets hand over a recipe
 * alone. The third group needs no recipes; it lets a clip drive the track, with one setting shared
 * by all its presets. Reusing a recipe across many rows means that an edit to one rule reaches
 * each preset naming it.
 */
#include "presets/FactoryLibraryParts.h"

namespace tier::library
{
namespace
{
// Rule fields in order: semitones, select, rhythm from, ratchets, probability, level (gain),
// tone (1 flat), decay, pan, reverse, tape.
// Select: 0 every hit, 1 accents, 2 hits on a beat, 3 hits half a beat after, 4 ghost hits,
// 5 gaps, 6 gaps half a beat after, 7 every 2nd hit, 8 every 4th hit, 9 last hit of a bar,
// 10 notes above the median (accents when unpitched), 11 notes below (ghosts when unpitched).
// Rhythm from: 2 Pattern, 3 Pattern on hits, 4 Pattern in gaps.
// Every rule here picks something from a plain groove, so a LEARN preset sounds before its first take.
struct Recipes
{
    // The values are positional, so a swapped pair can still compile. Two pairings hold in all the
    // recipes: a rule that selects gaps uses rhythm source 4 and one that selects hits uses 3, and
    // only the gap rules have a probability below 1. Here the third rule fills about 45 in 100
    // gaps.
    Recipe accentOctaves = recipeOf ({ { 12, 1, 3, 1, 1.0f, 0.38f, 1.0f, 0.7f, 0.0f, false, false },
                                       { -12, 2, 3, 1, 1.0f, 0.32f, 0.5f, 0.7f, 0.0f, false, false },
                                       { 0, 5, 4, 1, 0.45f, 0.25f, 0.4f, 0.7f, 0.0f, false, false } });
    // Beats and offbeats go to opposite sides, pan -0.25 and 0.25, so the octave jumps also move
    // across the stereo field. The closing fifth stays centred and is split into two ratchets.
    Recipe upAndDown = recipeOf ({ { 12, 2, 3, 1, 1.0f, 0.35f, 1.1f, 0.6f, -0.25f, false, false },
                                   { -12, 3, 3, 1, 1.0f, 0.35f, 0.6f, 0.6f, 0.25f, false, false },
                                   { 7, 9, 3, 2, 1.0f, 0.25f, 1.2f, 0.5f, 0.0f, false, false } });
    Recipe ghostGroove = recipeOf ({ { 0, 4, 3, 1, 1.0f, 0.35f, 0.7f, 0.4f, -0.2f, false, false },
                                     { 12, 5, 4, 1, 0.5f, 0.2f, 1.4f, 0.3f, 0.3f, false, false },
                                     { -12, 1, 3, 1, 1.0f, 0.3f, 0.5f, 0.6f, 0.0f, false, false } });
    // Five semitones down is the fifth again, an octave lower (7 - 12 = -5), so the quiet gap
    // notes use the same pitch as the answers.
    Recipe fifthAnswers = recipeOf ({ { 7, 7, 3, 1, 1.0f, 0.35f, 1.1f, 0.6f, 0.2f, false, false },
                                      { 12, 9, 3, 2, 1.0f, 0.3f, 1.2f, 0.5f, -0.2f, false, false },
                                      { -5, 5, 4, 1, 0.35f, 0.22f, 0.8f, 0.5f, 0.0f, false, false } });
    Recipe tribal = recipeOf ({ { -12, 2, 3, 1, 1.0f, 0.4f, 0.4f, 0.8f, 0.0f, false, false },
                                { -5, 8, 3, 2, 1.0f, 0.3f, 0.6f, 0.6f, -0.3f, false, false },
                                { 7, 5, 4, 1, 0.4f, 0.2f, 0.7f, 0.35f, 0.3f, false, false } });
    // The first two rules select every hit, so together with the track at 0 they form a minor
    // triad of 0, 3 and 7. Only the octave is kept for accents.
    Recipe harmony = recipeOf ({ { 3, 0, 3, 1, 1.0f, 0.3f, 1.0f, 0.8f, -0.3f, false, false },
                                 { 7, 0, 3, 1, 1.0f, 0.28f, 1.0f, 0.8f, 0.3f, false, false },
                                 { 12, 1, 3, 1, 1.0f, 0.25f, 1.2f, 0.7f, 0.0f, false, false } });
    // The split point is the median of the material, not a fixed pitch, so a bass line and a lead
    // both divide into an upper and a lower half.
    Recipe melodicSplit = recipeOf ({ { 12, 10, 3, 1, 1.0f, 0.35f, 1.1f, 0.6f, 0.2f, false, false },
                                      { -12, 11, 3, 1, 1.0f, 0.35f, 0.6f, 0.7f, -0.2f, false, false },
                                      { 7, 9, 3, 1, 1.0f, 0.25f, 1.0f, 0.6f, 0.0f, false, false } });
    // The short decays, 0.2 to 0.3, keep the 3, 4 and 2 ratchets apart instead of letting them
    // smear. The last rule is the only one in the struct with the tape flag set.
    Recipe glitch = recipeOf ({ { 0, 5, 4, 3, 0.6f, 0.3f, 1.3f, 0.2f, 0.4f, false, false },
                                { 12, 8, 3, 4, 1.0f, 0.3f, 1.4f, 0.25f, -0.4f, false, false },
                                { -12, 4, 3, 2, 1.0f, 0.3f, 0.8f, 0.3f, 0.0f, false, true } });
    // These two rules have the longest decays in the struct, 1.0 and 0.9, which leaves a reversed
    // copy room to rise.
    Recipe reverseSwells = recipeOf ({ { 0, 1, 3, 1, 1.0f, 0.4f, 0.9f, 1.0f, 0.0f, true, false },
                                       { 12, 9, 3, 1, 1.0f, 0.3f, 1.1f, 0.9f, 0.0f, true, false } });
};

void selfTier (std::vector<Preset>& list, const Recipes& r)
{
    // Nothing is forced on the tiers here, so each row has to name its own rhythm source. The
    // recipe is passed next to the tiers and does not change them.
    const auto add
        = [&list] (const char* name, const char* description, const Recipe& recipe, std::vector<PresetTierSpec> tiers,
                   std::vector<PresetSetting> extra = {}, int stepsPerBar = 16)
    { addPreset (list, name, "SELF TIER", description, tiers, extra, stepsPerBar, recipe); };
    // What this string does depends on trig. With source 3 all 16 steps are open, so it lets every
    // hit through and adds none; with source 2, as in the trance gate row, it plays all 16 steps
    // whatever the track does.
    const char* every = "xxxxxxxxxxxxxxxx";
    const char* beats = "X...X...X...X...";

    add ("Octave Up Every Hit", "+12 on every hit of the track: instant brightness.", r.accentOctaves,
         { track (every).trig (3).level (-6.93575f).length (0.7f).tone (-0.1f).pitch (12) });
    // Negative tone darkens a copy and positive tone brightens it. The low octaves here are
    // darkened so they add weight rather than a second audible line.
    add ("Sub Octave Glue", "-12 under every hit: weight and glue.", r.accentOctaves,
         { track (every).trig (3).pitch (-12).level (-8).tone (-0.5f).length (0.8f) });
    add ("Octave Sandwich", "An octave above and an octave below every hit.", r.upAndDown,
         { track (every).trig (3).pitch (12).level (-9).tone (0.1f).length (0.7f),
           track (every).trig (3).pitch (-12).level (-9).tone (-0.5f).length (0.7f) });
    add ("Fifth Shine", "A fifth above every hit: a bright shine.", r.fifthAnswers,
         { track (every).trig (3).pitch (7).level (-9).tone (0.1f).length (0.7f) });
    add ("Power Stack", "Fifth and octave on every hit: a power chord.", r.fifthAnswers,
         { track (every).trig (3).pitch (7).level (-10).length (0.7f),
           track (every).trig (3).pitch (12).level (-11).length (0.7f) });
    // The tiers hold only the added notes; the track itself supplies the root. So 3 and 7 make a
    // minor chord, 4 and 7 a major one and 5 and 7 a suspended one in the rows that follow.
    add ("Minor Stack", "Minor third and fifth: every hit becomes a minor chord.", r.harmony,
         { track (every).trig (3).pitch (3).level (-10).pan (-0.2f).length (0.8f),
           track (every).trig (3).pitch (7).level (-10).pan (0.2f).length (0.8f) });
    add ("Major Lift", "Major third and fifth on every hit.", r.harmony,
         { track (every).trig (3).pitch (4).level (-10).pan (-0.2f).length (0.8f),
           track (every).trig (3).pitch (7).level (-10).pan (0.2f).length (0.8f) });
    add ("Sus Air", "Fourth and fifth, a suspended chord with air on top.", r.harmony,
         { track (every).trig (3).pitch (5).level (-11).tone (0.3f).pan (-0.3f).length (0.8f),
           track (every).trig (3).pitch (7).level (-11).tone (0.3f).pan (0.3f).length (0.8f) });
    add ("Accent Octaves", "+12 only on the hits that land on the beat.", r.accentOctaves,
         { track (beats).trig (3).pitch (12).level (-8).length (0.7f) });
    add ("Chord Bloom", "A minor chord blooms out of every hit.", r.harmony,
         { track (every).trig (3).pitch (3).level (-11).attack (8).release (120).length (0.9f).pan (-0.3f),
           track (every).trig (3).pitch (7).level (-11).attack (8).release (120).length (0.9f).pan (0.3f),
           track (every).trig (3).pitch (12).level (-12).attack (8).release (120).length (0.9f) },
         { { "width", 0.9f } });
    // The upper octave is 4 lower in level and also shorter than the first, so the brightest layer
    // stays on top without taking over.
    add ("Euphoric Octaves", "One and two octaves up, wide and bright.", r.accentOctaves,
         { track (every).trig (3).pitch (12).level (-9).tone (0.2f).pan (-0.35f).length (0.8f),
           track (every).trig (3).pitch (24).level (-13).tone (0.4f).pan (0.35f).length (0.6f) },
         { { "width", 1.0f } });
    add ("Wide Octave Air", "+12 with the lows taken out, spread wide.", r.accentOctaves,
         { track (every).trig (3).pitch (12).level (-10).tone (0.5f).length (0.7f) }, { { "width", 1.0f } });
    add ("Dark Sub Thump", "A dark octave below, on the beat only.", r.tribal,
         { track (beats).trig (3).pitch (-12).level (-7).tone (-0.7f).length (0.5f) });
    // Source 2 plays steps 2, 6, 10 and 14 even where the track is silent. With source 3, as in
    // the row above, the pump would drop out at each missing hit.
    add ("Bass Octave Pump", "-12 on every offbeat: a pumping bass octave.", r.tribal,
         { track ("..x...x...x...x.").trig (2).pitch (-12).level (-8).tone (-0.4f).length (0.5f) });
    add ("Offbeat Ghosts", "Soft copies of the track on the offbeats it leaves empty.", r.ghostGroove,
         { track ("..o...o...o...o.").trig (4).level (-12).length (0.5f) });
    // All 16 steps are open but source 4 allows only those without a hit, so the shadow follows
    // the track's gaps as they change. The low level and short length keep so many notes from
    // crowding it.
    add ("Rolling Shadow", "A dark shadow rolls through every gap.", r.ghostGroove,
         { track ("oooooooooooooooo").trig (4).pitch (-12).level (-14).tone (-0.4f).length (0.4f) });
    add ("Afro Shaker Ghosts", "Bright, swung ghosts like a shaker.", r.tribal,
         { track (".oo..oo..oo..oo.").trig (4).pitch (12).level (-14).tone (0.5f).length (0.3f) },
         { { "swing", 0.25f } });
    // Both patterns contain step 14, yet they cannot sound there together: the first tier needs a
    // hit and the second needs a gap.
    add ("Tribal Toms", "Low copies of the track in a tribal pattern.", r.tribal,
         { track ("X..x..x.X..x..x.").trig (3).pitch (-5).level (-9).tone (-0.3f).length (0.6f),
           track ("....o.......o.o.").trig (4).pitch (-12).level (-12).length (0.5f) },
         { { "swing", 0.2f } });
    // The steps are 3, 6, 9, 12 and 15. Step 0 is left out because the echoes start one dotted 8th
    // after the downbeat.
    add ("Dotted Octave Echo", "Octave-up echoes on the dotted 8ths.", r.upAndDown,
         { track ("...x..x..x..x..x").trig (2).pitch (12).level (-12).tone (0.2f).length (0.5f) });
    add ("Tech Stab Echo", "A fifth-up echo on the tech stab rhythm.", r.fifthAnswers,
         { track ("...x..x....x..x.").trig (2).pitch (7).level (-11).tone (0.3f).length (0.4f) });
    // A hit on an odd step matches neither pattern and gets no copy, so busy 16th parts are
    // thinned to the 8th grid.
    add ("Up Down Bounce", "Up an octave on the beat, down an octave on the offbeat.", r.upAndDown,
         { track ("x...x...x...x...").trig (3).pitch (12).level (-9).length (0.6f),
           track ("..x...x...x...x.").trig (3).pitch (-12).level (-9).length (0.6f) });
    add ("Call & Response", "The first half answered an octave up, the second an octave down.", r.upAndDown,
         { track ("xxxxxxxx........").trig (3).pitch (12).level (-9).length (0.6f).pan (-0.2f),
           track ("........xxxxxxxx").trig (3).pitch (-12).level (-9).length (0.6f).pan (0.2f) });
    // Steps 0, 2, 4 and 6 carry 3, 5, 7 and 12 semitones, and steps 8 to 14 repeat the climb. A
    // rung sounds only if the track hits on its step, so sparse material skips some.
    add ("Melodic Ladder", "The hits climb a ladder: third, fourth, fifth, octave.", r.melodicSplit,
         { track ("x.......x.......").trig (3).pitch (3).level (-11).length (0.7f),
           track ("..x.......x.....").trig (3).pitch (5).level (-11).length (0.7f),
           track ("....x.......x...").trig (3).pitch (7).level (-11).length (0.7f),
           track ("......x.......x.").trig (3).pitch (12).level (-12).length (0.7f) });
    // The upper copy is the same minor third an octave higher: 12 + 3 = 15.
    add ("Pluck Harmony 3rds", "Short minor thirds on every hit, one close and one an octave higher.", r.harmony,
         { track (every).trig (3).pitch (3).level (-10).length (0.35f).release (30),
           track (every).trig (3).pitch (15).level (-14).length (0.25f).release (30).tone (0.2f) });
    // The two tiers take even and odd steps. The even ones always play, while the odd ones give
    // way when the track has a hit there.
    add ("Vocal Chop Fifths", "Short chops of the track on the 8ths, a fifth up and a fourth down.", r.fifthAnswers,
         { track ("x.x.x.x.x.x.x.x.").trig (2).pitch (7).level (-10).length (0.35f).pan (-0.25f),
           track (".x.x.x.x.x.x.x.x").trig (4).pitch (-5).level (-12).length (0.3f).pan (0.25f) });
    // All three tiers need the same steps to sound as one chord. The twelfth is an octave plus a
    // fifth, 12 + 7 = 19.
    add ("House Organ Stack", "An organ chord of fifth, octave and twelfth on the offbeats.", r.harmony,
         { track ("..x...x...x...x.").trig (2).pitch (7).level (-11).length (0.4f),
           track ("..x...x...x...x.").trig (2).pitch (12).level (-12).length (0.4f),
           track ("..x...x...x...x.").trig (2).pitch (19).level (-13).length (0.4f).tone (0.2f) });
    add ("Trance Gate Tier", "The track an octave up, gated into 16ths.", r.accentOctaves,
         { track (every).trig (2).pitch (12).level (-11).length (0.5f) });
    add ("Ratchet Rush", "Ratchets rush into the next bar.", r.glitch,
         { track ("x...x...x.x.2234").trig (2).level (-10).length (0.6f) });
    // A digit opens a step and also sets its split. The first tier ratchets 3, 2, 4 and 3 times on
    // steps 2, 6, 10 and 14 if they are empty; the second doubles hits on steps 0 and 8.
    add ("Glitch Ratchets", "Ratcheted glitches in the gaps and on the downbeat.", r.glitch,
         { track ("..3...2...4...3.").trig (4).pitch (12).level (-13).length (0.5f),
           track ("2.......2.......").trig (3).level (-12).length (0.5f) });
    add ("Reverse Swell", "Every beat swells in backwards.", r.reverseSwells,
         { track (beats).trig (3).level (-9).attack (60).release (120).reverse() });
    add ("Reverse Octave", "A backwards octave on the beat, a low ghost between.", r.reverseSwells,
         { track (beats).trig (3).pitch (12).level (-10).release (100).reverse(),
           track ("..o...o...o...o.").trig (4).pitch (-12).level (-13).length (0.5f) });
    // Warp 1 gives the tape-style pitch move used by this row and the next.
    add ("Tape Down", "A tape-style drop an octave below every hit.", r.glitch,
         { track (every).trig (3).warp (1).pitch (-12).level (-9).tone (-0.3f).length (0.7f) });
    add ("Tape Up Chirps", "Short tape-style chirps an octave up, in the gaps.", r.glitch,
         { track ("..x...x...x...x.").trig (4).warp (1).pitch (12).level (-13).length (0.25f) });
    // The hits fall on 2, 5, 8 and 11, the last triplet of each beat, which holds only while the
    // steps per bar stay at 12.
    add ("Triplet Echoes", "Echoes of the track on the triplet steps.", r.upAndDown,
         { track ("..x..x..x..x").trig (2).level (-12).length (0.4f).tone (0.1f) }, {}, 12);
    add ("Shuffle Shadows", "Swung shadows in the gaps, an octave on the beat.", r.ghostGroove,
         { track (".o.o.o.o.o.o.o.o").trig (4).pitch (-12).level (-13).tone (-0.3f).length (0.4f),
           track (beats).trig (3).pitch (12).level (-12).length (0.5f) },
         { { "swing", 0.3f } });
    add ("Minimal Clicks", "Tiny high clicks in the gaps, minimal style.", r.ghostGroove,
         { track ("..o...o...o.o.o.").trig (4).pitch (24).tone (0.8f).level (-16).length (0.1f) });
    add ("Perc Fill Ends", "A percussive fill at the end of every bar.", r.tribal,
         { track ("............x.xx").trig (2).pitch (5).level (-11).length (0.4f) });
    // The 32 steps span two bars. The second half of bar one is empty, and bar two fills that
    // place with hits on its steps 10, 12 and 14, which makes the longer cycle audible.
    add ("Hypno Fifths 2 Bar", "Fifths on a two-bar hypnotic rhythm.", r.fifthAnswers,
         { track ("x..x..x.........x..x..x...x.x.x.").trig (2).pitch (7).level (-11).length (0.5f) });
    // The dashes hold each copy for eight steps, half a bar, and the long release carries it past
    // that. Only hits on steps 0 and 8 start one.
    add ("Long Notes Tier", "Long, held copies of the hits on 1 and 3.", r.melodicSplit,
         { track ("x-------x-------").trig (3).level (-10).attack (10).release (400) });
    add ("Stereo Octave Split", "+12 on the left, -12 on the right.", r.upAndDown,
         { track (every).trig (3).pitch (12).level (-10).pan (-0.7f).length (0.7f),
           track (every).trig (3).pitch (-12).level (-10).pan (0.7f).length (0.7f) },
         { { "width", 1.0f } });
}

// There are no step patterns here; the recipe rules pick from the track's own hits and gaps. Each
// recipe appears once, and its description restates the rules in words, so the two must be edited
// together.
void learn (std::vector<Preset>& list, const Recipes& r)
{
    addLearnPreset (list, "Learn Accent Octaves", "Accents +12, beats -12, ghosts in the gaps.", r.accentOctaves);
    addLearnPreset (list, "Learn Up & Down", "Beats +12, offbeats -12, a fifth on the last hit of the bar.",
                    r.upAndDown);
    addLearnPreset (list, "Learn Ghost Groove", "Ghost hits doubled, soft octaves in the gaps, a sub on the accents.",
                    r.ghostGroove);
    addLearnPreset (list, "Learn Fifth Answers",
                    "Every second hit a fifth up, an octave to end the bar, fourths in the gaps.", r.fifthAnswers);
    addLearnPreset (list, "Learn Tribal", "Low thumps on the beat, ratcheted fourths, fifths in the gaps.", r.tribal);
    addLearnPreset (list, "Learn Harmony", "A minor third and a fifth on every hit, the octave on accents.", r.harmony);
    addLearnPreset (list, "Learn Melodic Split", "High notes go up an octave, low notes down, a fifth ends the bar.",
                    r.melodicSplit);
    addLearnPreset (list, "Learn Glitch", "Ratcheted stutters in the gaps and on every fourth hit, tape ghosts.",
                    r.glitch);
    addLearnPreset (list, "Learn Reverse Swells", "Accents swell in backwards, a reversed octave ends the bar.",
                    r.reverseSwells);
}

void trackFollows (std::vector<Preset>& list)
{
    // The zero dry setting is shared by all the presets below, so the clip-driven copy is heard in
    // place of the track and not over it.
    TrackPresetContext context { list, { { "dry", 0.0f } } };
    // Each call returns a fresh tier with guide rhythm and gate play, so the setters chained on
    // one preset cannot leak into the next.
    const auto gate = [] { return track().trig (1).play (1); };

    addTrackPreset (context, "Track Plays The Clip",
                    "Drag a MIDI or audio clip in: the track plays its notes, rhythm and gate.", {},
                    gate().attack (3).release (40).length (1.0f).notes());
    addTrackPreset (context, "Track Chops To The Clip", "The track is cut into slices that play the clip's notes.", {},
                    track().trig (1).play (2).attack (1).release (20).length (0.9f).notes());
    // Leaving out notes() is what keeps the track at its own pitch; the clip then supplies timing
    // alone.
    addTrackPreset (context, "Track Rhythm Only", "The track plays in the clip's rhythm at its own pitch.", {},
                    gate().attack (2).release (30).length (0.8f));
    // The reverse case: source 0 lets the track run freely, so the clip moves its pitch but does
    // not open or close it.
    addTrackPreset (context, "Track Notes Only", "The track holds and follows the clip's notes, not its rhythm.", {},
                    track().trig (0).play (1).attack (5).release (60).glide (20).notes());
    addTrackPreset (context, "Track Legato Glide", "The track glides from note to note.", {},
                    gate().attack (5).release (80).glide (80).notes());
    addTrackPreset (context, "Track Tight Stabs", "Short, tight stabs of the track on every clip note.", {},
                    gate().attack (1).release (15).length (0.35f).notes());
    addTrackPreset (context, "Track Octave Up", "The clip's notes an octave up.", {},
                    gate().attack (3).release (40).pitch (12).tone (0.1f).notes());
    addTrackPreset (context, "Track Sub Follow", "The clip's notes an octave down, dark and round.", {},
                    gate().attack (3).release (60).pitch (-12).tone (-0.5f).notes());
    // Folding moves a note by whole octaves and keeps its name, so one 14 semitones away comes
    // back as 2. That limits how far the track is shifted.
    addTrackPreset (context, "Track Folded Keys", "The clip's notes folded to the octave nearest the track, in key.",
                    {}, gate().attack (3).release (40).notes().fold().key());
}
} // namespace

void appendTrackPresets (std::vector<Preset>& list)
{
    // The recipes live only for this call and must exist before the first two groups run, which
    // borrow them by reference.
    const Recipes recipes;
    selfTier (list, recipes);
    learn (list, recipes);
    trackFollows (list);
}
} // namespace tier::library
