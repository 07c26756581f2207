#pragma once

#include "model/Model.h"
#include "model/StepPatterns.h"

#include <juce_core/juce_core.h>

#include <array>

namespace tier
{
/** The model changes behind the pattern row's and the FILL page's small commands, as pure
    functions on the values an editPattern callback receives. Any non-audio thread. */
namespace patternEdits
{
using Slots = std::array<TierSlot, slotCount>;

/** Moves every slot's steps onto a grid of newStepsPerBar steps per bar, keeping each on-step at
    its place in time (rounded to the nearest new step) and scaling its note length. Steps past the
    pattern's length and a partial last bar are dropped; where two old steps meet, the later wins. */
void regrid (Pattern& pattern, Slots& slots, int newStepsPerBar);

/** Makes the pattern `bars` bars long (at most 64 steps). Growing repeats the steps that played
    into the new bars of every slot; shrinking keeps the hidden steps until the pattern grows again. */
void setBars (Pattern& pattern, Slots& slots, int bars);

/** One fill segment fewer, never fewer than one. */
void removeFillSegment (FillProgram& fill);
/** One fill segment more, a copy of the last one, up to the maximum. */
void addFillSegment (FillProgram& fill);

/** A new variation seed from `random`: 1 to 998. */
int variationSeed (juce::Random& random);

/** A rhythm's menu line: its name and a picture of its step text ("▮" hits, "—" held, "·" rests). */
juce::String rhythmMenuText (const RhythmEntry& rhythm);
} // namespace patternEdits
} // namespace tier
