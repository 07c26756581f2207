#pragma once

#include "analysis/MidiClip.h"
#include "analysis/SampleData.h"
#include "dsp/ModelRecords.h"
#include "engine/BlockRecords.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tier
{
//==================================================================================================
// The model of one plug-in instance: five slots, the step grid, the fill program, the recipe and the
// dropped MIDI guide clip. Slots 0 to 3 are the user's tiers, the last slot (guideSlot, shared with
// the engine's voice rows) holds an audio guide clip.

constexpr int numUserTiers = guideSlot;

/** Transient sensitivity a slot's slicing starts with. */
constexpr float defaultSliceSense = 0.6f;

/** The range of song tempi the window, loop lengths and analyses take, BPM; the song position
    itself follows the host's tempo further (engine/BlockRecords.h). */
constexpr double minTempoBpm = 20.0;
constexpr double maxTempoBpm = 400.0;
static_assert (slotCount == numUserTiers + 1, "the guide slot follows the user's tiers");

/** One model slot. A plain value: a copy shares the immutable sample. Positions are frames of
    `sample`, at the rate the model store was last given. */
struct TierSlot
{
    std::int32_t kind = 0; // 0 empty, 1 sample, 2 the track itself (effect build, named "TRACK")
    SamplePtr sample; // may be null while kind is 1: the source is missing
    std::int32_t builtin = -1; // built-in sound index 0..13, -1 for any other source
    juce::String name;
    juce::String path; // kept when the sample cannot be found, to show it missing
    StepArray steps {}; // only the first pattern.length steps play
    std::int32_t start = 0; // region start
    std::int32_t end = 0; // region end; end <= start means "to the end of the sample"
    std::vector<std::int32_t> slices;
    std::int32_t sliceMode = 0; // 0 transients, 1..4 grid of 1, 1/2, 1/4, 1/8 beat, 5 manual, 6 none
    float sliceSense = defaultSliceSense; // transient sensitivity for slice mode 0
    double bars = 0.0; // 0 automatic, -1 free, > 0 fixed number of 4/4 bars
    std::int32_t root = -1; // MIDI note, -1 automatic
    bool loading = false; // a background load into this slot is under way
};

/** True when a sample slot's audio was not found (a moved or deleted file whose state held no
    copy): it keeps the path to name what is missing, and sounds nothing until the file comes back. */
inline bool sourceMissing (const TierSlot& slot) noexcept
{
    return slot.kind == 1 && slot.sample == nullptr && !slot.loading && slot.path.isNotEmpty();
}

/** Everything the "PROGRAM" tree holds, as one value. */
struct Model
{
    std::array<TierSlot, slotCount> tiers {};
    Pattern pattern {};
    FillProgram fillProgram {};
    Recipe recipe {};
    MidiClip guideClip {}; // the dropped MIDI guide clip: no notes, 4 beats, no name
};
} // namespace tier
