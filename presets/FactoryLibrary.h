#pragma once

#include "presets/FactoryPreset.h"

#include <array>
#include <vector>

namespace tier
{
/** One ROLL preset: the six ROLL page settings in their parameters' own units. */
struct RollPresetRow
{
    const char* name;
    const char* description;
    int style; // 0 tight, 1 swing, 2 hypnotic
    float roll;
    float ghostTone;
    float ghostPitch; // semitones
    float ghostDecay;
    float humanize;
};

/** The 24 ROLL presets in library order: eight tight, eight swing, eight hypnotic. */
extern const std::array<RollPresetRow, 24> rollPresetTable;

/** The process-wide factory library in library order (preset index = position): 189 presets in
    fourteen contiguous categories. Built on first use under the thread-safe initialisation of a
    local static, then only read, from any thread, without locks; a build that throws leaves no
    list behind and the next use builds again. */
const std::vector<Preset>& factoryPresets();
} // namespace tier
