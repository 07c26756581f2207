#pragma once

#include "model/Model.h"

#include <array>
#include <cstdint>

namespace tier
{
/** One row of the fill menu: an effect with its two values and the name the menu gives it. */
struct FillChoice
{
    std::uint8_t op = 0;
    float a = 0.0f;
    float b = 0.0f;
    const char* name = ""; // UTF-8
};

constexpr int fillChoiceCount = 41;

/** The fill menu's rows in menu order; a row's menu id is its index plus 1. */
const std::array<FillChoice, fillChoiceCount>& fillChoices() noexcept;

/** The short label of a fill effect, "?" for an op the engine does not know. */
const char* fillEffectName (int op) noexcept;

/** Whether a menu row stands for this segment: same op, a and b within 0.001. */
bool choiceMatches (const FillChoice& choice, const FillSegment& segment) noexcept;

/** The menu id (1..41) of the first row that stands for the segment, 0 when none does. */
int fillChoiceIdOf (const FillSegment& segment) noexcept;

/** What the program strip writes in a segment's cell: its menu row's name, else its short label. */
juce::String fillSegmentText (const FillSegment& segment);
} // namespace tier
