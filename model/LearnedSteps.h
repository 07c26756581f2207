#pragma once

#include "dsp/ModelRecords.h"
#include "engine/TrackHit.h"

#include <vector>

namespace tier
{
/** The steps one LEARN take writes into a single tier. Every step starts as the default step; each
    capture on step 0..63, in arrival order, turns its step on (a later capture on the same step
    wins) with velocity 0.4 + 0.6 x strength (0.4..1.0) and a transposition from the take's base
    note, the first pitched capture's note, rounded half to even and held within +-24 semitones.
    Captures without a pitch, and every capture when none has one, stay untransposed.
    Pure; any thread. */
StepArray learnedSteps (const std::vector<LearnCapture>& take);

/** Gives every audio hit of a take (a capture with a level in `weight`) the strength of its own
    level against the loudest audio hit of the take, so that hits played alike are written alike and
    accents and ghost notes keep their distance, wherever they fall in the bar. Notes keep their
    velocities as their strength. Pure; any thread. */
std::vector<LearnCapture> scaledToLoudestHit (std::vector<LearnCapture> take);
} // namespace tier
