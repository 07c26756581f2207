#pragma once

#include "processor/Model.h"

#include <juce_core/juce_core.h>

// The text form of a tier's 64 steps inside a "PROGRAM" tree: 64 items joined by ",", each
// on:length:ratchets:velocity:semitones, velocity with exactly three decimals and a point
// whatever the C locale says ("0:1:1:0.800:0" is a default step). Pure functions, any thread.
namespace tier
{
/** The "steps" text of 64 steps. */
juce::String formatStepList (const StepArray& steps);

/** Fills the 64 steps from a "steps" text: every step is first reset to the default step; items
    beyond the 64th are ignored; each field is read as its leading number (none counts as 0) and
    clamped: length 1..16, ratchets 1..4, velocity 0.05..1, semitones -24..24. */
void parseStepList (const juce::String& text, Step* steps);
} // namespace tier
