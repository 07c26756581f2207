/*
 * Fills the caller's list with presets that play built-in sounds, in five groups that run in a
 * fixed order. Each group function turns a table of calls into presets through the shared
 * builders, and some use a small local lambda to fix the arguments their rows have in common. A
 * row is a chain starting at sound(index, steps), and the setters after it adjust that one tier.
 * The groups share nothing but the list, so one can change without touching the others, but the
 * sound indices and step strings must keep their meaning across all five.
 */
#include "presets/FactoryLibraryParts.h"

// Built-in sounds by index: 0 Click Perc, 1 Rim, 2 Clap, 3 Shaker, 4 Closed Hat, 5 Sub Hit C1,
// 6 Pluck C2, 7 Stab Cm, 8 Bell C3, 9 Bass C1, 10 Vox Ah C2, 11 Pad Cm (2 bars), 12 Top Loop (1 bar),
// 13 Vox Phrase (2 bars).

namespace tier::library
{
namespace
{
// Rhythm from: 0 Free, 1 Guide, 2 Pattern, 3 Pattern on hits, 4 Pattern in gaps.
// Play: 1 Gate, 2 Chop, 3 Hit. Warp 3 is Tones.

void follow (std::vector<Preset>& list)
{
    // Unlike the lambdas in rhythm and melodic, this one leaves the tiers untouched. Rows that
    // never call trig() therefore run on whatever rhythm source sound() starts with, and a change
    // to that default would alter 13 of the 17 presets here.
    const auto add = [&list] (const char* name, const char* description, std::vector<PresetTierSpec> tiers)
    { addPreset (list, name, "FOLLOW", description, tiers, {}, 16, {}); };

    add ("Follow - Hit On Every Hit", "A rim on every hit of the guide. Drop your own one-shot on tier 1.",
         { sound (1).level (-8) });
    add ("Follow - Notes + Rhythm", "The sample plays the guide's notes and rhythm, like a second instrument.",
         { sound (6).level (-7).notes() });
    // band() ties a tier to one part of the guide: 1 goes with the kick, 2 with the snare and 3
    // with the hats. The stack preset below uses all three at once, one per tier.
    add ("Follow - Sub Under The Kick", "A sub hit under every kick of the guide.",
         { sound (5).level (-6).band (1).length (0.9f).release (80) });
    add ("Follow - Clap On The Snare", "A clap doubles every snare of the guide.", { sound (2).level (-8).band (2) });
    add ("Follow - Shaker On The Hats", "A shaker rides every hat of the guide.",
         { sound (3).level (-12).band (3).pan (0.2f) });
    add ("Follow - Kick Snare Hat Stack", "Three tiers, each on its own part of the drum loop.",
         { sound (5).level (-7).band (1), sound (2).level (-9).band (2), sound (3).level (-11).pan (0.3f).band (3) });
    add ("Follow - Vocal Gate", "The voice opens on every hit of the guide and closes after it.",
         { sound (10).play (1).level (-9).attack (3).release (60).length (0.6f) });
    add ("Follow - Vocal Sings The Notes", "The voice sings the guide's notes in the guide's rhythm.",
         { sound (10).play (1).warp (3).notes().level (-8).release (80).length (0.9f).glide (30) });
    // Free rhythm: the voice holds and only its pitch follows the guide.
    add ("Follow - Notes Only", "A held voice follows the guide's notes, not its rhythm.",
         { sound (10).trig (0).play (1).warp (3).notes().level (-10).attack (20).release (200).glide (60) });
    add ("Follow - Chop To The Rhythm", "The vocal phrase is cut into slices, one on every hit of the guide.",
         { sound (13).play (2).order (1).level (-8).length (0.8f).release (30) });
    add ("Follow - Bass Doubles The Notes", "A bass plays every note of the guide.",
         { sound (9).play (3).notes().level (-7).length (0.9f).release (60) });
    // The fixed pitch comes on top of the followed note, so a guide note 3 semitones up sounds 15
    // semitones up on the bell.
    add ("Follow - Bell Answers An Octave Up", "A bell plays the guide's notes an octave higher.",
         { sound (8).notes().pitch (12).level (-12).pan (-0.2f).release (120) });
    // Both pattern-driven rows need steps of their own, or nothing would ever play.
    add ("Follow - Ghosts In The Gaps", "Soft clicks fill every 16th where the guide is silent.",
         { sound (0, "oooooooooooooooo").trig (4).level (-14).length (0.5f).tone (0.3f) });
    // With rhythm source 3 a step sounds only if the pattern and the guide agree. A guide hit on
    // step 4, counted from 0, plays the stab; one on step 6 does not, and neither does a beat the
    // guide leaves empty.
    add ("Follow - Stab On The Accents", "A minor stab on the guide's hits that land on the beat.",
         { sound (7, "X...X...X...X...").trig (3).level (-9).length (0.7f).key() });
    add ("Follow - Pad Gated By The Groove", "The pad opens on every hit and closes between them.",
         { sound (11).play (1).key().level (-10).attack (5).release (120).length (0.8f) });
    add ("Follow - Loop Locked + Gated", "The top loop runs in time and sounds only where the guide hits.",
         { sound (12).play (1).level (-10).length (0.7f).release (60) });
    // Source 0 is what separates this from the gated version above: the loop no longer waits for
    // guide hits, so length and release are not set either.
    add ("Follow - Loop Locked", "The top loop runs in time with the song, whatever the guide plays.",
         { sound (12).trig (0).play (1).level (-10) });
}

// In the step strings a dot is a rest, a dash holds the step before it, a capital is an accent, an
// o is a soft hit and a digit splits its step into that many ratchets.
void gate (std::vector<Preset>& list)
{
    // Arguments after the step text: extra settings, length, attack ms, release ms, steps per bar, sound.
    addGatePreset (list, "Gate - Trance 1/16", "The pad chopped into straight 16ths.", "xxxxxxxxxxxxxxxx", {}, 0.5f, 1,
                   12, 16, 11);
    // The capitals fall on steps 0, 3, 6, 8, 11 and 14, so the accents group the even 16ths as
    // 3-3-2 twice per bar.
    addGatePreset (list, "Gate - Trance Accents", "16ths with accents.", "XoxXoxXoXoxXoxXo", {}, 0.55f, 1, 15, 16, 10);
    addGatePreset (list, "Gate - Broken", "A broken 16th gate with holes in it.", "xx.xx.x.xx.x.xx.", {}, 0.6f, 1, 15,
                   16, 11);
    addGatePreset (list, "Gate - Offbeat Pump", "The pad swells on every offbeat, like a sidechain pump.",
                   "..x-..x-..x-..x-", {}, 0.9f, 5, 40, 16, 11);
    addGatePreset (list, "Gate - 3-3-2", "Long gates grouped 3-3-2.", "x--x--x-x--x--x-", {}, 0.85f, 2, 30, 16, 10);
    // A dotted 8th is 3 steps, which does not divide 16. Hits land on 0, 3, 6, 9, 12 and 15, and
    // the last is cut to one step before the bar starts over.
    addGatePreset (list, "Gate - Dotted 8ths", "Gates on the dotted 8ths, across the beat.", "x-.x-.x-.x-.x-.x", {},
                   0.8f, 2, 25, 16, 11);
    addGatePreset (list, "Gate - Gallop", "An 8th and two 16ths, galloping.", "x.xxx.xxx.xxx.xx", {}, 0.5f, 1, 12, 16,
                   10);
    // The steps match the straight trance gate, so the shuffle comes entirely from the swing
    // setting.
    addGatePreset (list, "Gate - Shuffle", "Swung 16th gates.", "xxxxxxxxxxxxxxxx", { { "swing", 0.35f } }, 0.55f, 1,
                   15, 16, 11);
    addGatePreset (list, "Gate - Half Time", "One long gate and one short per bar: a half-time feel.",
                   "x-----......x-..", {}, 0.9f, 3, 60, 16, 10);
    // This string has 32 steps, two bars at 16 per bar. The first bar holds four quarters, the
    // second has four 8ths, four 16ths and a last beat of 2 + 2 + 3 + 4 = 11 ratcheted hits.
    addGatePreset (list, "Gate - Stutter Build", "Quarters, then 8ths, 16ths and ratchets into the next bar.",
                   "x---x---x---x---x-x-x-x-xxxx2234", {}, 0.6f, 1, 10, 16, 10);
    // The string length and the steps per bar are both 12 and must change together. At 16 per bar
    // these 12 steps would last three beats and slip against the bar line.
    addGatePreset (list, "Gate - Triplets", "Triplet 8th gates.", "xxxxxxxxxxxx", {}, 0.55f, 1, 12, 12, 11);
    addGatePreset (list, "Gate - Slow Swell", "Half-bar swells with a slow attack.", "x-------x-------", {}, 1.0f, 120,
                   300, 16, 11);
    addGatePreset (list, "Gate - Pad Trance", "A classic trance rhythm on the pad.", "x-x-xxx-x-x-xx.x", {}, 0.7f, 2,
                   30, 16, 11);
    // The gate builder takes one sound, so this two-tier preset goes through addPreset and has to
    // set pattern rhythm and gate play on each tier itself.
    addPreset (list, "Gate - Call & Response", "GATE", "Voice in the first half, pad answers.",
               { sound (10, "x-x-x-x-........").trig (2).play (1).length (0.8f),
                 sound (11, "........x-x-x-x-").trig (2).play (1).level (-9).length (0.8f).key() },
               {}, 16, {});
}

void chop (std::vector<Preset>& list)
{
    // Arguments after the step text: chop order (0 in order, 1 song position, 3 random), reverse, length, sound.
    addChopPreset (list, "Chop - 1/8 In Order", "Slices one after another on 8ths.", "x.x.x.x.x.x.x.x.", 0, false, 0.9f,
                   13);
    addChopPreset (list, "Chop - 1/16 Stutter", "A slice on every 16th, held to the song position.", "xxxxxxxxxxxxxxxx",
                   1, false, 0.7f, 13);
    addChopPreset (list, "Chop - 3-3-2", "Slices grouped 3-3-2.", "x..x..x.x..x..x.", 0, false, 0.9f, 13);
    addChopPreset (list, "Chop - Random", "Random slices of the top loop.", "x.xxx.x.x.xxx.x.", 3, false, 0.8f, 12);
    addChopPreset (list, "Chop - Offbeats", "A slice on every offbeat.", "..x...x...x...x.", 1, false, 0.9f, 13);
    // The steps are those of the in-order 8ths preset. What keeps the phrase whole is order 1: the
    // slice comes from the song position instead of a running count, so skipped steps do not delay
    // the phrase.
    addChopPreset (list, "Chop - Keeps The Phrase", "Slices follow the song position, so the phrase stays whole.",
                   "x.x.x.x.x.x.x.x.", 1, false, 1.0f, 13);
    // Reverse turns each slice around on its own; order 0 still walks through the slices from
    // first to last.
    addChopPreset (list, "Chop - Reverse Pieces", "Slices one after another, each played backwards.",
                   "x.x.x.x.x.x.x.x.", 0, true, 0.8f, 13);
    addChopPreset (list, "Chop - Ratchet Ends", "8th slices that ratchet at the end of the bar.", "x.x.x.x.x.x.2.34", 0,
                   false, 0.7f, 13);
    addChopPreset (list, "Chop - Top Loop Re-Chop", "The top loop cut into a new groove.", "x.xx.xx.x.xx.x.x", 0, false,
                   0.85f, 12);
}

void rhythm (std::vector<Preset>& list)
{
    const auto add = [&list] (const char* name, const char* description, std::vector<PresetTierSpec> tiers,
                              std::vector<PresetSetting> extra = {}, int stepsPerBar = 16)
    {
        // The tiers arrive by value, so this edits the lambda's own copy. The reference in the
        // loop is needed for the change to reach addPreset, and it overrides any trig() written in
        // a row.
        for (auto& t : tiers)
            t.trig = 2;
        addPreset (list, name, "RHYTHM", description, tiers, extra, stepsPerBar, {});
    };

    add ("Rhythm - Four On The Floor", "A sub hit on every beat.", { sound (5, "X...X...X...X...").level (-8) });
    add ("Rhythm - Offbeat Hats", "A closed hat on every offbeat.", { sound (4, "..x...x...x...x.").level (-10) });
    add ("Rhythm - Backbeat Clap", "A clap on 2 and 4.", { sound (2, "....X.......X...").level (-9) });
    add ("Rhythm - House Top", "Offbeat hat, backbeat clap, 16th shaker.",
         { sound (4, "..x...x...x...x.").level (-10), sound (2, "....X.......X...").level (-9),
           sound (3, "xoxoxoxoxoxoxoxo").level (-15) });
    add ("Rhythm - Tresillo", "The 3-3-2 tresillo on a rim.", { sound (1, "X..x..x.X..x..x.").level (-9) });
    add ("Rhythm - Son Clave 3-2", "Son clave on the rim over a soft shaker.",
         { sound (1, "X..x..x...x.x...").level (-8), sound (3, "xoxoxoxoxoxoxoxo").level (-16).pan (0.25f) });
    // This differs from the son clave above by one step: the third hit moves from 6 to 7. The
    // bossa below keeps 6 and moves the last hit from 12 to 13 instead.
    add ("Rhythm - Rumba Clave", "Rumba clave on the rim.", { sound (1, "X..x...x..x.x...").level (-8) });
    add ("Rhythm - Bossa", "The bossa nova rim pattern.", { sound (1, "X..x..x...x..x..").level (-9) });
    add ("Rhythm - Cascara", "Cascara on a click.", { sound (0, "X.x.xx.x.xx.x.xx").level (-11) });
    add ("Rhythm - Cinquillo", "The cinquillo on a rim.", { sound (1, "X.xx.xx.X.xx.xx.").level (-10) });
    // Twelve steps per bar give three to a beat. The empty braces stand in for the extra settings,
    // because the step count comes after them.
    add ("Rhythm - Afro Bell 12/8", "The 12/8 bell pattern on triplet steps.",
         { sound (8, "X.x.xx.x.x.x").level (-14).length (0.6f) }, {}, 12);
    add ("Rhythm - Dembow", "The dembow clap over a four-on-the-floor sub.",
         { sound (2, "...x..x....x..x.").level (-10), sound (5, "X...X...X...X...").level (-9) });
    add ("Rhythm - Gallop", "A galloping hat.", { sound (4, "X.xxX.xxX.xxX.xx").level (-11) });
    add ("Rhythm - Shuffle Shakers", "Swung 16th shakers.", { sound (3, "xoxoxoxoxoxoxoxo").level (-13) },
         { { "swing", 0.3f } });
    add ("Rhythm - 2-Step", "The broken 2-step kick on a sub hit.", { sound (5, "X.........x.....").level (-8) });
    add ("Rhythm - Rolling 16ths", "Straight 16th hats with accents.", { sound (4, "XoxoXoxoXoxoXoxo").level (-12) });
    add ("Rhythm - Dotted Rim Echo", "A rim on the dotted 8ths, like an echo.",
         { sound (1, "X..x..x..x..x..x").level (-10).pan (-0.2f) });
    add ("Rhythm - Ratchet Fill", "Quarters that roll up into ratchets.",
         { sound (0, "x...x...x.x.2234").level (-10) });
    // Both toms are the same sub hit, raised by 12 and by 7 semitones. Their steps (0, 3, 6, 8,
    // 11, 13 and 4, 12, 14, 15) never coincide, so they do not mask each other.
    add ("Rhythm - Tribal Toms", "Two pitched toms in a tribal pattern.",
         { sound (5, "X..x..x.X..x.x..").pitch (12).level (-9).length (0.6f),
           sound (5, "....x.......x.xx").pitch (7).level (-11).pan (0.3f).length (0.6f) });
    add (
        "Rhythm - Perc Conversation", "The rim asks, the click answers.",
        { sound (1, "X..x..x.........").level (-9).pan (-0.4f), sound (0, "........x.x.xx.x").level (-10).pan (0.4f) });
}

void melodic (std::vector<Preset>& list)
{
    // Takes a single tier by value, then forces pattern rhythm and note following on it, so the
    // row's steps set the timing while a played note moves the whole line.
    const auto add = [&list] (const char* name, const char* description, PresetTierSpec tier)
    {
        tier.trig = 2;
        tier.notes = true;
        addPreset (list, name, "MELODIC", description, { tier }, {}, 16, {});
    };

    // Letters in these strings carry intervals: u is an octave up, d an octave down, f a fifth and
    // m a minor third, while x stays on the note.
    add ("Melodic - Octave Bounce Bass", "Root and octave. Play a note to move it.",
         sound (9, "x.u.x.u.x.u.x.u.").level (-7).length (0.8f));
    add ("Melodic - Offbeat Bass", "A bass on every offbeat, on the guide's note.",
         sound (9, "..x...x...x...x.").level (-7).length (0.6f));
    add ("Melodic - Rolling Bass", "The rolling 16th bass between the kicks.",
         sound (9, ".xxx.xxx.xxx.xxx").level (-8).length (0.5f));
    add ("Melodic - Minor Arp Up", "A minor arpeggio rising from the played note.",
         sound (6, "x.m.f.u.x.m.f.u.").level (-9).length (0.7f));
    add ("Melodic - Fifths", "Root, fifth and octave answers.", sound (6, "x..f..x.x..f..u.").level (-9));
    // After the root the run repeats m, f, u across the beat, so the first eight steps are 0, 3,
    // 7, 12, 3, 7, 12, 3 semitones, and the same eight then repeat.
    add ("Melodic - Trance Run", "A 16th run over the minor chord.",
         sound (6, "xmfumfumxmfumfum").level (-10).length (0.5f));
    add ("Melodic - 3-3-2 Hook", "A stab hook grouped 3-3-2.", sound (7, "x..f..u.x..f..m.").level (-10).length (0.6f));
    add ("Melodic - Stab Offbeats", "Minor stabs on the offbeats.",
         sound (7, "..x...x...x...x.").level (-9).length (0.5f));
    add ("Melodic - Bell Answer", "Bell notes answer on the offbeats.",
         sound (8, "..u...f...u...x.").level (-12).pan (0.2f));
    add ("Melodic - Sub Octave Drop", "A bass on the note, then an octave below it.",
         sound (9, "x..x..x.d..d..d.").level (-7).length (0.8f));
}
} // namespace

// The calls below set the order in which the groups reach the list. The list is neither cleared
// nor checked for presets it already holds.
void appendSoundPresets (std::vector<Preset>& list)
{
    follow (list);
    gate (list);
    chop (list);
    rhythm (list);
    melodic (list);
}
} // namespace tier::library
