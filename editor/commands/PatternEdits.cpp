/*
 * Edits a pattern, the steps of its slots and a fill program in place, keeping no state between
 * calls. Steps have meaning only through the pattern's grid and length, so regrid and setBars take
 * the pattern and all slots together. Both cap the length at maxSteps, the size of a slot's step
 * array.
 */
#include "editor/commands/PatternEdits.h"

#include <algorithm>
#include <cmath>

namespace tier::patternEdits
{
namespace
{
// Keeps regrid from dividing by zero: 0, 1 and negative grids all count as 1.
int atLeastOne (int steps)
{
    return steps < 2 ? 1 : steps;
}
} // namespace

void regrid (Pattern& pattern, Slots& slots, int newStepsPerBar)
{
    const int oldSteps = atLeastOne (pattern.stepsPerBar);
    const int length = std::clamp (pattern.length, 0, maxSteps);
    // Going from 16 to 24 steps per bar gives 1.5: step 2 moves to 3, and a note of length 2
    // becomes 3.
    const double scale = (double) newStepsPerBar / (double) oldSteps;

    for (auto& slot : slots)
    {
        StepArray moved {};
        for (int i = 0; i < length; ++i)
        {
            const Step& step = slot.steps[(size_t) i];
            if (step.on == 0)
                continue;
            // std::lround rounds halves away from zero: a step exactly between two new steps goes
            // to the later one.
            const long j = std::lround ((double) i * scale);
            if (j > maxSteps - 1)
                continue;
            Step copy = step;
            copy.length = (std::uint8_t) std::clamp (std::lround ((double) step.length * scale), 1L, 16L);
            moved[(size_t) j] = copy;
        }
        slot.steps = moved;
    }

    const int bars = std::max (pattern.length / oldSteps, 1);
    pattern.stepsPerBar = newStepsPerBar;
    pattern.length = std::min (newStepsPerBar * bars, maxSteps);
}

void setBars (Pattern& pattern, Slots& slots, int bars)
{
    const int newLength = std::min (pattern.stepsPerBar * bars, maxSteps);
    const int oldLength = pattern.length;
    if (oldLength < newLength)
    {
        // Going from 16 to 64 steps, step 33 copies step 1 (33 % 16). An empty pattern gets period
        // 1, so the modulo is valid and step 0 fills it.
        const int period = std::max (oldLength, 1);
        for (auto& slot : slots)
            for (int i = std::max (oldLength, 0); i < newLength; ++i)
                slot.steps[(size_t) i] = slot.steps[(size_t) (i % period)];
    }
    pattern.length = newLength;
}

void removeFillSegment (FillProgram& fill)
{
    // Counts of 0, 1 and 2 all end at 1.
    fill.count = std::max (fill.count, 2) - 1;
}

void addFillSegment (FillProgram& fill)
{
    const int count = std::max (fill.count, 0);
    if (count >= maxFillSegments)
        return;
    // With no segment yet, segment 0 is copied onto itself and becomes the first.
    fill.segments[(size_t) count] = fill.segments[(size_t) (std::max (count, 1) - 1)];
    fill.count = count + 1;
}

int variationSeed (juce::Random& random)
{
    // The parameter reaches 999, but a rolled variation stays within 1..998.
    return 1 + random.nextInt (998);
}

juce::String rhythmMenuText (const RhythmEntry& rhythm)
{
    juce::String picture;
    for (const char* c = rhythm.pattern; c != nullptr && *c != 0; ++c)
        picture += *c == '-' ? juce::String::fromUTF8 ("\xe2\x80\x94")
            : *c == '.'      ? juce::String::fromUTF8 ("\xc2\xb7")
                             : juce::String::fromUTF8 ("\xe2\x96\xae");
    return juce::String (rhythm.name) + "    " + picture;
}
} // namespace tier::patternEdits
