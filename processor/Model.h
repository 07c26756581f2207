#pragma once

#include "analysis/MidiClip.h"
#include "analysis/SampleData.h"
#include "engine/BlockRecords.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// Plain value records of the model shared by all tiers. They live inside the model store,
// are touched only on non-audio threads under its lock, and reach the audio thread only as
// copies inside a render snapshot.
namespace tier
{
/** One step of a tier's pattern. */
struct Step
{
    std::uint8_t on = 0;       // 0 or 1
    std::uint8_t length = 1;   // steps the note lasts, 1..16
    std::uint8_t ratchets = 1; // repeats within the step, 1..4
    float velocity = 0.8f;     // 0.05..1 as written by edits, presets and the state reader
    std::int8_t semitones = 0; // transposition, -24..24

    /** Brings every field into its range (velocity into 0.05..1). */
    void clamp();

    bool operator== (const Step& o) const
    {
        return on == o.on && length == o.length && ratchets == o.ratchets && velocity == o.velocity
               && semitones == o.semitones;
    }
    bool operator!= (const Step& o) const { return ! (*this == o); }
};

constexpr int maxSteps = 64;
using StepArray = std::array<Step, maxSteps>;

/** Step grid shared by all tiers. */
struct Pattern
{
    std::int32_t stepsPerBar = 16; // one of 8, 12, 16, 24, 32
    std::int32_t length = 16;      // steps that play, 1..64

    /** Length into 1..64 and stepsPerBar onto the nearest allowed value. */
    void clamp();
};

/** One segment of the fill program: an effect number (0 dry, 1..11 the track effects) and two settings. */
struct FillSegment
{
    std::uint8_t op = 0;
    float a = 0.0f;
    float b = 0.0f;
};

constexpr int maxFillSegments = 16;

struct FillProgram
{
    std::int32_t count = 4; // segments in use, 1..16
    std::array<FillSegment, maxFillSegments> segments {};
};

/** One rule of the LEARN / preset recipe. Stored with the model; playback never reads it. */
struct RecipeRule
{
    std::int32_t semis = 12;
    std::int32_t select = 1;
    std::int32_t trigger = 3;
    std::int32_t rat = 1;
    float prob = 1.0f;
    float level = 0.5f;
    float tone = 1.0f;
    float decay = 0.7f;
    float pan = 0.0f;
    bool reverse = false;
    bool tape = false;
};

constexpr int maxRecipeRules = 4;

struct Recipe
{
    std::int32_t count = 0; // rules in use, 0..4
    std::array<RecipeRule, maxRecipeRules> rules {};
};

//==================================================================================================
// The model of one plug-in instance: five slots, the step grid, the fill program, the recipe and the
// dropped MIDI guide clip. Slots 0 to 3 are the user's tiers, the last slot (guideSlot, shared with
// the engine's voice rows) holds an audio guide clip.

constexpr int numUserTiers = guideSlot;

/** Transient sensitivity a slot's slicing starts with. */
constexpr float defaultSliceSense = 0.6f;

/** The range of song tempi taken from a host, BPM; loop lengths and analyses never use a slower one. */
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

/** Moves a slot's region and slice points onto a sample of `numFrames` frames whose rate is
    `ratio` times the old one: start into 0..numFrames-1, end after start and at most numFrames,
    slice points scaled without clamping. */
void rescaleSlot (TierSlot& slot, std::int32_t numFrames, double ratio);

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
