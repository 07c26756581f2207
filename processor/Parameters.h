#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** ID of a per-tier parameter: "t" + (tierIndex + 1) + suffix, e.g. tierParamId (0, "level") is "t1level". */
juce::String tierParamId (int tierIndex, const char* suffix);

/** Display name of a per-tier parameter: "T" + (tierIndex + 1) + " " + name, e.g. "T3 Chop order". */
juce::String tierParamName (int tierIndex, const char* name);

namespace tier
{
/** Names and positions of the host parameters. The order of both enums is the layout order,
    which is also the order of TierProcessor::cachedParams: entry tier * 22 + suffix for the
    per-tier parameters, then 88 + global for the globals. */
namespace param
{
    enum Global
    {
        mode, mix, dry, output, sense, swing, width, guide, guideHear, guideLevel, keyRoot, scale,
        roll, rollStyle, rollTone, rollPitch, rollDecay, humanize, fillAmount, fillCycle, fillLength,
        fillAll, seed,
        numGlobals
    };

    enum TierSuffix
    {
        on, level, pan, pitch, fine, attack, release, length, tone, start, tune, formant, glide, trig,
        notes, play, warp, order, band, fold, reverse, key,
        numTierSuffixes
    };

    constexpr int numTiers = 4;
    constexpr int numParameters = numGlobals + numTiers * numTierSuffixes; // 111
    constexpr int firstGlobalSlot = numTiers * numTierSuffixes;           // 88

    /** IDs of the globals and the per-tier suffixes, indexed by the enums above. */
    extern const std::array<const char*, numGlobals> globalIds;
    extern const std::array<const char*, numTierSuffixes> tierSuffixes;

    constexpr int cachedSlot (Global g) { return firstGlobalSlot + (int) g; }
    constexpr int cachedSlot (int tierIndex, TierSuffix s) { return tierIndex * numTierSuffixes + (int) s; }

    /** The value-to-text formats of the float parameters. */
    enum class TextFormat
    {
        percent, milliseconds, semitones, decibels, swing, pan, cents, tone, formant
    };

    /** Text shown for value v in the parameter's own range. */
    juce::String formatValue (TextFormat format, float v);

    /** Reads a typed text back into the parameter's own range; the inverse of formatValue for the
        texts it produces, and also plain numbers in the parameter's unit. */
    float parseValue (TextFormat format, const juce::String& text);
} // namespace param
} // namespace tier
