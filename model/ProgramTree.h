#pragma once

#include "model/Model.h"
#include "model/SampleResolver.h"

#include <juce_data_structures/juce_data_structures.h>

// The "PROGRAM" tree: the model (pattern header, five slots, fill program, recipe, guide clip) as
// a juce::ValueTree. Undo steps hold it without audio; the host state and preset files hold it
// with the FLAC bytes of file samples. Pure functions of their arguments, any thread but the
// audio thread; reading fetches samples only through the resolver it is given.
//
// The text form of a tier's 64 steps inside the tree: 64 items joined by ",", each
// on:length:ratchets:velocity:semitones, velocity with exactly three decimals and a point
// whatever the C locale says ("0:1:1:0.800:0" is a default step).
namespace tier
{
/** The "steps" text of 64 steps. */
juce::String formatStepList (const StepArray& steps);

/** Fills the 64 steps from a "steps" text: every step is first reset to the default step; items
    beyond the 64th are ignored; each field is read as its leading number (none counts as 0) and
    clamped: length 1..16, ratchets 1..4, velocity 0.05..1, semitones -24..24. */
void parseStepList (const juce::String& text, Step* steps);

/** The model as a "PROGRAM" tree. rate: the rate the slots' frame positions are counted at.
    includeAudio adds the stored FLAC bytes of file samples (never of built-in sounds) as "audio",
    with "audioGain" beside them when the copy was scaled down (absent means 1). */
juce::ValueTree writeProgramTree (const Model& model, double rate, bool includeAudio);

/** How to read a tree back. */
struct ProgramReading
{
    double rate = 48000.0; // the current rate: positions saved at another one are scaled to it
    bool instrument = false; // the instrument build turns a slot playing the track into an empty one
    bool skipGuide = false; // leave slot 4 and the guide clip at their defaults, fetching nothing
    // A tree this model wrote itself (an undo step): regions are taken as stored. Outside input
    // reads a region of 8 frames or less as the whole sample (a stored end of 0 after the start
    // runs to the sample's end).
    bool regionsAsWritten = false;
};

/** A model read from a "PROGRAM" tree that may come from outside (a host project, a preset file):
    a value that is missing or not finite takes its default, every range is clamped, a sample
    that cannot be fetched leaves its slot showing the missing path. */
Model readProgramTree (const juce::ValueTree& program, const ProgramReading& how, SampleResolver& samples);
} // namespace tier
