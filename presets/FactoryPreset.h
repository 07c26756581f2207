#pragma once

#include <juce_core/juce_core.h>

#include "model/Model.h"

#include <array>
#include <vector>

namespace tier
{
/** One parameter value of a preset, by parameter ID, in the parameter's own range: dB, ms,
    semitones, a choice's index as a float, 0 or 1 for a switch. */
struct PresetSetting
{
    juce::String paramId;
    float value = 0.0f;
};

/** What a preset puts into one of the four user tiers: its source and its 64 steps. */
struct PresetLane
{
    int sourceKind = 0; // 0 empty, 1 built-in sound, 2 the track itself
    int builtin = -1; // index into the built-in sound table when sourceKind is 1, else -1
    StepArray steps {};
};

/** One factory preset, a plain value built once by the builders below and only read afterwards.

    Applying it means: every non-kept parameter to its default, then `settings` in order (a later
    setting for the same ID wins), then the lanes into tiers 1 to 4, then `pattern`, `fill` and
    `recipe` into the model. */
struct Preset
{
    juce::String name; // unique; also the host program name
    juce::String category; // one of the library's fourteen categories
    juce::String description; // one sentence; becomes the status text when the preset is applied
    std::vector<PresetSetting> settings;
    Pattern pattern {};
    std::array<PresetLane, 4> lanes {};
    FillProgram fill {};
    Recipe recipe {};
    bool needsTrack = false; // uses the track itself or acts on the track's audio
};

/** The compact description of one tier that the builders expand into 22 per-tier settings and a
    lane. Values in the parameters' own units; choices as their index. */
struct PresetTierSpec
{
    int sourceKind = 0; // as in PresetLane
    int builtin = -1; // built-in sound index (used when sourceKind is 1)
    const char* steps = nullptr; // step text, may be empty
    int trig = 1; // 0 Free, 1 Guide, 2 Pattern, 3 Pattern on hits, 4 Pattern in gaps
    int play = 3; // 0 Auto, 1 Gate, 2 Chop, 3 Hit
    int warp = 0; // 0 Auto, 1 Repitch, 2 Beats, 3 Tones, 4 Complex, 5 Slice
    float level = -6.0f; // dB
    float pan = 0.0f; // -1 to 1
    float attack = 2.0f; // ms
    float release = 40.0f; // ms
    float length = 1.0f; // 0.05 to 1
    float tone = 0.0f; // -1 to 1
    float tune = 0.5f; // 0 to 1
    float glide = 0.0f; // ms
    int pitch = 0; // semitones
    int order = 0; // 0 In order, 1 Song position, 2 By note, 3 Random
    int band = 0; // 0 Any, 1 Low, 2 Mid, 3 High
    bool notes = false;
    bool fold = false;
    bool reverse = false;
    bool key = false;
};

/** Shared by every track-follows preset: the list they go into and the settings appended to each. */
struct TrackPresetContext
{
    std::vector<Preset>& list;
    std::vector<PresetSetting> common;
};

/** The sentence that ends every LEARN preset's description: what pressing LEARN does with its recipe. */
extern const char* const learnHint;

// The builders each append exactly one preset to `list`. They run only while the factory library
// is built, on whichever thread first asks for it.

/** The general builder: "mode" 0, then 22 settings per described tier ("on" 0 for the others),
    then `extra`. The pattern covers the longest step text in whole bars (at most 64 steps); a text
    of whole bars shorter than the pattern repeats to fill it. */
void addPreset (std::vector<Preset>& list, const char* name, const char* category, const char* description,
                const std::vector<PresetTierSpec>& tiers, const std::vector<PresetSetting>& extra, int stepsPerBar,
                Recipe recipe);

/** A "GATE" preset: one built-in sound gated by a step pattern. The key match is on only for the
    two-bar pad, the one sound here that carries a key. */
void addGatePreset (std::vector<Preset>& list, const char* name, const char* description, const char* steps,
                    const std::vector<PresetSetting>& extra, float length, float attack, float release, int stepsPerBar,
                    int builtin);

/** A "CHOP" preset: one built-in sound cut into slices by a step pattern. */
void addChopPreset (std::vector<Preset>& list, const char* name, const char* description, const char* steps, int order,
                    bool reverse, float length, int builtin);

/** A "TRACK FOLLOWS" preset: tier 1 is the track itself at -4.4 dB, the rest of `tier` as given;
    the context's common settings follow `extra`. */
void addTrackPreset (TrackPresetContext& context, const char* name, const char* description,
                     std::vector<PresetSetting> extra, PresetTierSpec tier);

/** A "LEARN" preset: one track tier per recipe rule, each set from its rule, with the steps that
    the recipe makes of a fixed demonstration take. */
void addLearnPreset (std::vector<Preset>& list, const char* name, const char* description, Recipe recipe);

/** A fill preset: the FILL page ("mode" 2) then `settings`, the fill program, no tiers. */
void addFillPreset (std::vector<Preset>& list, const char* name, const char* category, const char* description,
                    std::vector<PresetSetting> settings, FillProgram fill);
} // namespace tier
