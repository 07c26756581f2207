#pragma once

#include <juce_core/juce_core.h>

#include "model/Model.h"

#include <array>
#include <vector>

namespace tier
{
/** One parameter value of a preset, in the parameter's own range (dB, ms, semitones, a choice's
    index, 0 or 1 for a switch). */
struct PresetSetting
{
    juce::String paramId;
    float value = 0.0f;
};

/** What a preset puts into one of the four tiers. */
struct PresetLane
{
    int sourceKind = 0; // 0 empty, 1 built-in sound, 2 the track itself
    int builtin = -1;   // built-in sound index, -1 none
    StepArray steps {};
};

/** One factory preset. Built once per process into the list returned by factoryPresets(), then
    only read, from any thread. */
struct Preset
{
    juce::String name;        // unique; also the host program name
    juce::String category;
    juce::String description; // becomes the status text when the preset is applied
    std::vector<PresetSetting> settings;
    Pattern pattern {};
    std::array<PresetLane, 4> lanes {};
    FillProgram fill {};
    Recipe recipe {};
    bool needsTrack = false;  // uses the track itself or acts on the track's audio
};

/** The process-wide factory library in library order: built on first use (thread-safe), read-only
    afterwards and released at process exit. */
const std::vector<Preset>& factoryPresets();
} // namespace tier
