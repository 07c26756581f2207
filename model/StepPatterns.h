#pragma once

#include "model/Model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tier
{
/** Step patterns written as short texts, one character per step, and the library of named rhythms
    offered by the RHYTHMS menu.

    Alphabet: 'X' on at velocity 1.0, 'x' at 0.8, 'o' at 0.5; '2', '3', '4' on at 0.8 with that many
    ratchets; 'd', 'm', 'q', 'f', 's', 'u' on at 0.8 transposed by -12, +3, +5, +7, +10, +12
    semitones; '-' a rest that lengthens the most recent on-step by one step (up to 16); ' ' takes
    no step position; any other character is a rest.

    Pure functions and constant data: callable from any non-audio thread (the message thread and
    preset building). Nothing here allocates after the library's first use. */

/** Fills all 64 steps from `text` (NUL-terminated; null reads as empty): every step is reset to the
    default step first. Returns the number of step positions used, 0 to 64; reading stops at the
    end of the text or after 64 positions. */
int parseSteps (const char* text, StepArray& out) noexcept;

/** The first `count` (clamped to 0..64) steps of `steps` as a step text that parseSteps reads back:
    each on-step becomes the character nearest to it (semitones first, then ratchets, then velocity),
    so a step the alphabet cannot say exactly is shown by its closest character; off steps within
    the length of the on-step before them become '-', other off steps '.'. */
std::string formatSteps (const StepArray& steps, int count);

/** One named rhythm: `stepsPerBar` is the grid it is written on (16 sixteenths or 12 triplet
    eighths), `pattern` its step text. The strings are static. */
struct RhythmEntry
{
    const char* name;
    const char* category;
    std::int32_t stepsPerBar;
    const char* pattern;
};

constexpr int rhythmCount = 40;

/** The 40 rhythms in menu order (rows 0 to 39), grouped by category. Built once on first use,
    thread-safe, never changed afterwards. */
const std::vector<RhythmEntry>& rhythmLibrary();

/** Row `row` of the library, or null when row is outside 0..39. */
const RhythmEntry* rhythmAt (int row);

/** Writes rhythm `rhythm` into one tier's steps over the shared pattern, the way applying a rhythm
    from the menu does: the tier's 64 steps are reset; the rhythm is re-scaled from its own grid
    to the pattern's steps per bar and repeated over the pattern's length; a pattern shorter than
    one pass of the rhythm grows to whole bars (at most 64 steps). Only rhythm steps that fall
    exactly on a pattern step are written. Only `pattern.length` and `steps` change. */
void writeRhythm (Pattern& pattern, StepArray& steps, const RhythmEntry& rhythm) noexcept;

/** The same for library row `row`; returns false and changes nothing when row is outside 0..39. */
bool writeRhythm (Pattern& pattern, StepArray& steps, int row);
} // namespace tier
