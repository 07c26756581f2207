#pragma once

#include "presets/PresetHost.h"

#include <juce_data_structures/juce_data_structures.h>

// States of the previous format: other parameter IDs, and up to four lanes in place of tiers,
// each lane that played being the track itself.
namespace tier
{
/** The "value" of the first "PARAM" child of params whose "id" is id; fallback when there is none
    or its value is not a finite number. */
float legacyParamValue (const juce::ValueTree& params, const char* id, float fallback);

/** Applies a version-2 "TIER_STATE" on top of a fresh INIT: the global parameters that still
    exist, the page, the old model's steps and, in the effect build, the old playing modes as tiers
    that are the track itself. Records no undo step and sets no status text. */
void convertLegacyState (PresetHost& host, const juce::ValueTree& state);
} // namespace tier
