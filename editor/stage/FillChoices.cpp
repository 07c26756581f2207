/*
 * Translates between fill segments and the rows of the fill menu. One static table holds the
 * effect values and name of each row, and its order fixes the menu ids. A segment is looked up by
 * comparing its values with the rows from the top, and its text comes from the row found or,
 * failing that, from a second table of short labels. The first table is in menu order and the
 * second is indexed by op, so the two can't share an index.
 */
#include "editor/stage/FillChoices.h"

#include <cmath>

namespace tier
{
// Built on the first call and then shared by reference. A row beyond fillChoiceCount fails to
// compile, but a missing one leaves a default row with op 0 and an empty name, so count and table
// must change together.
const std::array<FillChoice, fillChoiceCount>& fillChoices() noexcept
{
    // Grouped by effect for the menu; "Half time" sits with the slowing effects, before the gates,
    // although its op is higher.
    static const std::array<FillChoice, fillChoiceCount> rows { {
        { 0, 0.0f, 0.0f, "Dry (untouched)" },
        { 1, 4.0f, 0.0f, "Stutter 1/4" },
        { 1, 2.0f, 0.0f, "Stutter 1/8" },
        { 1, 1.0f, 0.0f, "Stutter 1/16" },
        { 1, 0.5f, 0.0f, "Stutter 1/32" },
        { 1, 1.0f, 1.0f, "Stutter 1/16 rising" },
        { 1, 0.5f, 2.0f, "Stutter 1/32 rising fast" },
        { 1, 1.0f, -1.0f, "Stutter 1/16 falling" },
        { 2, 1.0f, 0.0f, "Rewind" },
        { 2, 1.5f, 0.0f, "Rewind fast" },
        { 3, 0.0f, 12.0f, "Pitch rise +12" },
        { 3, 0.0f, -12.0f, "Pitch dive -12" },
        { 3, 0.0f, 5.0f, "Pitch rise +5" },
        { 3, 0.0f, -7.0f, "Pitch dive -7" },
        { 4, 12.0f, 0.0f, "Octave +12" },
        { 4, -12.0f, 0.0f, "Octave -12" },
        { 4, 7.0f, 0.0f, "Fifth +7" },
        { 4, -5.0f, 0.0f, "Fourth down -5" },
        { 5, 0.0f, 0.0f, "Re-note: climb" },
        { 5, 1.0f, 0.0f, "Re-note: steps" },
        { 5, 2.0f, 0.0f, "Re-note: octave answer" },
        { 5, 3.0f, 0.0f, "Re-note: fall" },
        { 5, 4.0f, 0.0f, "Re-note: arp up" },
        { 5, 5.0f, 0.0f, "Re-note: drop" },
        { 5, 6.0f, 0.0f, "Re-note: answer" },
        { 5, 7.0f, 0.0f, "Re-note: sub answer" },
        { 6, 0.0f, 0.0f, "Chop: repeat halves" },
        { 6, 1.0f, 0.0f, "Chop: doubles" },
        { 6, 2.0f, 0.0f, "Chop: backwards" },
        { 6, 3.0f, 0.0f, "Chop: ping" },
        { 6, 4.0f, 0.0f, "Chop: scatter" },
        { 6, 5.0f, 0.0f, "Chop: hold" },
        { 7, 0.0f, 0.0f, "Tape stop" },
        { 10, 0.0f, 0.0f, "Half time" },
        { 8, 0.0f, 0.0f, "Gate 1/16" },
        { 8, 1.0f, 0.0f, "Gate broken" },
        { 8, 2.0f, 0.0f, "Gate dotted" },
        { 8, 3.0f, 0.0f, "Gate half" },
        { 9, 300.0f, 0.3f, "Filter close" },
        { 9, 500.0f, 0.75f, "Filter resonant dive" },
        { 11, 0.0f, 0.0f, "Glitch" },
    } };
    return rows;
}

const char* fillEffectName (int op) noexcept
{
    // A new op needs its label at its own index here and the bound of 12 below raised with it.
    static const char* const names[] = { "DRY",  "STUTTER",   "REVERSE", "PITCH RAMP", "OCTAVE",    "RE-NOTE",
                                         "CHOP", "TAPE STOP", "GATE",    "FILTER",     "HALF TIME", "GLITCH" };
    return op >= 0 && op < 12 ? names[op] : "?";
}

bool choiceMatches (const FillChoice& choice, const FillSegment& segment) noexcept
{
    // A NaN in a or b makes the comparison false, so such a segment matches no row.
    return choice.op == segment.op && std::abs (choice.a - segment.a) < 0.001f
        && std::abs (choice.b - segment.b) < 0.001f;
}

int fillChoiceIdOf (const FillSegment& segment) noexcept
{
    const auto& rows = fillChoices();
    // For op 1, a 0.5, b 2.0 the row at index 4 fails on b and index 6 matches, giving id 7.
    for (int i = 0; i < fillChoiceCount; ++i)
        if (choiceMatches (rows[(std::size_t) i], segment))
            return i + 1;
    return 0;
}

juce::String fillSegmentText (const FillSegment& segment)
{
    const int id = fillChoiceIdOf (segment);
    // Op 1 with a 0.75 has no row, so its cell reads STUTTER.
    return id > 0 ? juce::String::fromUTF8 (fillChoices()[(std::size_t) id - 1].name)
                  : juce::String (fillEffectName (segment.op));
}
} // namespace tier
