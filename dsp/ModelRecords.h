#pragma once

#include <array>
#include <cstdint>

// Plain value records of the model: the step grid, the fill program and the LEARN recipe. The
// model that holds them is edited on non-audio threads only; the audio thread reads them as copies
// inside a render snapshot. Nothing here knows JUCE, so the engine and the tests use them freely.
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
} // namespace tier
