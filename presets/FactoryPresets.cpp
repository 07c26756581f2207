/*
 * Builds the list of factory presets from constant tables and hands out one shared copy of it. The
 * category table fixes the order, the names and whether the track's audio is needed, while a
 * second table supplies description texts, joined to the first by exact name. The first call of
 * factoryPresets() runs buildLibrary(), and later calls return the same vector. INIT has to stay
 * the first entry, since its settings are written to the front of the list and other code applies
 * preset 0 to start from INIT.
 */
#include "presets/FactoryPresets.h"

#include <initializer_list>

namespace tier
{
namespace
{
// One run of presets that share a category and a track requirement. The flag sits here rather than
// beside each name, so a preset that differs from its neighbours in this respect needs a category
// of its own.
struct CategoryNames
{
    // Converted straight to a juce::String, so it should stay plain ASCII; preset names go through
    // fromUTF8 instead.
    const char* category;
    bool needsTrack;
    // The list does not own its strings. Its backing array lives as long as the constant table it
    // initialises, so iterating it later is valid.
    std::initializer_list<const char*> names;
};

// The library in its order: each category is one contiguous run. Every category from
// "SELF TIER" on needs the track's audio, so the instrument leaves those out.
const CategoryNames library[] = {
    { "INIT", false, { "INIT" } },
    { "FOLLOW", false,
      { "Follow - Hit On Every Hit", "Follow - Notes + Rhythm", "Follow - Sub Under The Kick",
        "Follow - Clap On The Snare", "Follow - Shaker On The Hats", "Follow - Kick Snare Hat Stack",
        "Follow - Vocal Gate", "Follow - Vocal Sings The Notes", "Follow - Notes Only",
        "Follow - Chop To The Rhythm", "Follow - Bass Doubles The Notes", "Follow - Bell Answers An Octave Up",
        "Follow - Ghosts In The Gaps", "Follow - Stab On The Accents", "Follow - Pad Gated By The Groove",
        "Follow - Loop Locked + Gated", "Follow - Loop Locked" } },
    { "GATE", false,
      { "Gate - Trance 1/16", "Gate - Trance Accents", "Gate - Broken", "Gate - Offbeat Pump", "Gate - 3-3-2",
        "Gate - Dotted 8ths", "Gate - Gallop", "Gate - Shuffle", "Gate - Half Time", "Gate - Stutter Build",
        "Gate - Triplets", "Gate - Slow Swell", "Gate - Pad Trance", "Gate - Call & Response" } },
    { "CHOP", false,
      { "Chop - 1/8 In Order", "Chop - 1/16 Stutter", "Chop - 3-3-2", "Chop - Random", "Chop - Offbeats",
        "Chop - Keeps The Phrase", "Chop - Reverse Pieces", "Chop - Ratchet Ends", "Chop - Top Loop Re-Chop" } },
    { "RHYTHM", false,
      { "Rhythm - Four On The Floor", "Rhythm - Offbeat Hats", "Rhythm - Backbeat Clap", "Rhythm - House Top",
        "Rhythm - Tresillo", "Rhythm - Son Clave 3-2", "Rhythm - Rumba Clave", "Rhythm - Bossa",
        "Rhythm - Cascara", "Rhythm - Cinquillo", "Rhythm - Afro Bell 12/8", "Rhythm - Dembow",
        "Rhythm - Gallop", "Rhythm - Shuffle Shakers", "Rhythm - 2-Step", "Rhythm - Rolling 16ths",
        "Rhythm - Dotted Rim Echo", "Rhythm - Ratchet Fill", "Rhythm - Tribal Toms", "Rhythm - Perc Conversation" } },
    { "MELODIC", false,
      { "Melodic - Octave Bounce Bass", "Melodic - Offbeat Bass", "Melodic - Rolling Bass",
        "Melodic - Minor Arp Up", "Melodic - Fifths", "Melodic - Trance Run", "Melodic - 3-3-2 Hook",
        "Melodic - Stab Offbeats", "Melodic - Bell Answer", "Melodic - Sub Octave Drop" } },
    { "SELF TIER", true,
      { "Octave Up Every Hit", "Sub Octave Glue", "Octave Sandwich", "Fifth Shine", "Power Stack", "Minor Stack",
        "Major Lift", "Sus Air", "Accent Octaves", "Chord Bloom", "Euphoric Octaves", "Wide Octave Air",
        "Dark Sub Thump", "Bass Octave Pump", "Offbeat Ghosts", "Rolling Shadow", "Afro Shaker Ghosts",
        "Tribal Toms", "Dotted Octave Echo", "Tech Stab Echo", "Up Down Bounce", "Call & Response",
        "Melodic Ladder", "Pluck Harmony 3rds", "Vocal Chop Fifths", "House Organ Stack", "Trance Gate Tier",
        "Ratchet Rush", "Glitch Ratchets", "Reverse Swell", "Reverse Octave", "Tape Down", "Tape Up Chirps",
        "Triplet Echoes", "Shuffle Shadows", "Minimal Clicks", "Perc Fill Ends", "Hypno Fifths 2 Bar",
        "Long Notes Tier", "Stereo Octave Split" } },
    { "LEARN", true,
      { "Learn Accent Octaves", "Learn Up & Down", "Learn Ghost Groove", "Learn Fifth Answers", "Learn Tribal",
        "Learn Harmony", "Learn Melodic Split", "Learn Glitch", "Learn Reverse Swells" } },
    { "TRACK FOLLOWS", true,
      { "Track Plays The Clip", "Track Chops To The Clip", "Track Rhythm Only", "Track Notes Only",
        "Track Legato Glide", "Track Tight Stabs", "Track Octave Up", "Track Sub Follow", "Track Folded Keys" } },
    { "ROLL TIGHT", true,
      { "Tight Rolling Hats", "Tight Ghost Clicks", "Tech Rumble Ghosts", "Peak Time Roller", "Tight Shadow Perc",
        "Minimal Ticks", "Tight Full Roll", "Tech Dark Shuffle" } },
    { "ROLL SWING", true,
      { "Afro Swing Shakers", "Tribal Swing", "Afro Log Ghosts", "Swing Soft Roll", "Sunset Swing",
        "Afro Full Swing", "Swing Bright Clicks", "Bongo Shadows" } },
    { "ROLL HYPNOTIC", true,
      { "Hypnotic Echo Ghosts", "Melodic Shadow", "Deep Hypno Roll", "Hypnotic Fifth Ghosts", "Hypnotic Sparse",
        "Hypnotic Pulse", "Hypnotic Octave Down", "Hypnotic Glass" } },
    { "FILL", true,
      { "Classic 7-8 Turn", "Stutter Build", "Rewind End", "Reverse Bar", "Octave Jump", "Sub Drop",
        "Octave Bounce", "Pitch Dive", "Pitch Rise", "Tape Stop End", "Re-Note Climb", "Re-Note Answer",
        "Bass Turnaround", "Arp Fall", "Arp Rise", "Chop Shuffle", "Chop Reverse Order", "Chop Doubles",
        "Chop Scatter", "Gate Trance", "Gate Broken", "Filter Close", "Filter Resonant Dive", "Half Time Drop",
        "Glitch Storm", "Glitch Last Beat", "4 Bar Stutter Tag", "2 Bar Story", "Drop Lift", "Bass 7-8 Octaves" } },
    { "VARIATION", true,
      { "Whole Loop Light", "Whole Loop Medium", "Whole Loop Wild", "Melody Re-Writer", "Bass Variations",
        "Drum Loop Mangler" } },
};

// Joins a status text to a preset by name. The name must match the library's spelling exactly,
// including case, spaces and punctuation, or the text is never picked up.
struct Description
{
    const char* name;
    const char* text;
};

// The order here is free, because entries are looked up by name and not by position.
const Description descriptions[] = {
    { "INIT", "Nothing loaded. Drop a sample on a tier, or pick a preset." },
    { "Follow - Hit On Every Hit", "A rim on every hit of the guide. Drop your own one-shot on tier 1." },
    { "Follow - Notes + Rhythm", "The sample plays the guide's notes and rhythm, like a second instrument." },
};

// Flattens the category table into one list, so a preset's index is its position counted across
// all categories: INIT is 0, the seventeen FOLLOW presets are 1 to 17, and GATE starts at 18.
// Saved host states carry a factory index, so inserting or moving a name shifts the meaning of
// every later index, while appending at the very end leaves the existing ones alone.
std::vector<Preset> buildLibrary()
{
    std::vector<Preset> list;
    for (const auto& category : library)
    {
        for (const char* name : category.names)
        {
            // A fresh value for each name, so nothing carries over from the previous preset;
            // members not set below keep their defaults, such as four lanes with source kind 0.
            Preset preset;
            preset.name = juce::String::fromUTF8 (name);
            preset.category = category.category;
            preset.needsTrack = category.needsTrack;
            // The scan does not stop at a match, so the last of several entries with the same name
            // would win. A name without an entry keeps an empty description.
            for (const auto& d : descriptions)
                if (preset.name == d.name)
                    preset.description = juce::String::fromUTF8 (d.text);
            list.push_back (std::move (preset));
        }
    }

    // INIT: the TIERS page, all four tiers off, nothing loaded.
    auto& init = list.front();
    // Parameter values are floats even for switches and choices, so 0.0f means off for the four
    // switches and the first choice for the mode.
    init.settings = { { "mode", 0.0f }, { "t1on", 0.0f }, { "t2on", 0.0f }, { "t3on", 0.0f }, { "t4on", 0.0f } };
    return list;
}
} // namespace

const std::vector<Preset>& factoryPresets()
{
    // A function-local static is initialised by exactly one thread while others wait. The vector
    // is const and never grows afterwards, so references to its elements stay valid until process
    // exit.
    static const std::vector<Preset> presets = buildLibrary();
    return presets;
}
} // namespace tier
