#pragma once

#include "model/Model.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace tier
{
/** ID of a per-tier parameter: "t" + (tierIndex + 1) + suffix, e.g. tierParamId (0, "level") is "t1level". */
juce::String tierParamId (int tierIndex, const char* suffix);

/** Display name of a per-tier parameter: "T" + (tierIndex + 1) + " " + name, e.g. "T3 Chop order". */
juce::String tierParamName (int tierIndex, const char* name);

/** Raw (unnormalised) value of tree's parameter id, 0 for an unknown ID. Any thread. */
float parameterValue (const juce::AudioProcessorValueTreeState& tree, const juce::String& id);

/** Sets tree's parameter id from its own range (clamped and snapped) as one host-visible gesture;
    nothing for an unknown ID. Message thread. */
void setParameterGesture (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value);

/** Sets every parameter of tree exactly to the value its state holds (the default where the
    state has none or holds a value that is not a finite number). The parameter tree's own restore
    skips a value that maps to the one a parameter already shows, which leaves a switch at any
    fraction a host wrote, and a stepped value off its step. Message thread, after replaceState. */
void applyStateValues (juce::AudioProcessorValueTreeState& tree);

/** The host parameters, each declared once below: the layout, the cached value pointers the audio
    thread reads, the block read-out and the tests all walk these tables. */
namespace param
{
enum class Kind
{
    floating,
    choice,
    toggle,
    integer
};

/** How a float parameter's value reads as text (choices, switches and integers use the
    framework's own texts). */
enum class TextFormat
{
    none,
    percent,
    milliseconds,
    semitones,
    decibels,
    swing,
    pan,
    cents,
    tone,
    formant
};

/** One parameter as the host sees it. Values are in the parameter's own range: dB, ms,
    semitones, a choice's index, 0 or 1 for a switch. */
struct Declaration
{
    const char* id = ""; // a global's ID, or the suffix of the four per-tier IDs
    const char* name = ""; // host name; per-tier names get "T1 " to "T4 " in front
    Kind kind = Kind::floating;
    float start = 0.0f, end = 1.0f, interval = 0.0f, skew = 1.0f;
    float defaultValue = 0.0f;
    float firstTierDefault = 0.0f; // the default of tier 1's copy (per-tier parameters only)
    TextFormat format = TextFormat::none;
    const char* choices = ""; // choice names separated by '|'

    /** The default of tier tierIndex's copy; a global's default for any index. */
    constexpr float defaultFor (int tierIndex) const noexcept
    {
        return tierIndex == 0 ? firstTierDefault : defaultValue;
    }
};

constexpr Declaration floating (float start, float end, float interval, float skew, float defaultValue,
                                TextFormat format)
{
    Declaration s;
    s.start = start;
    s.end = end;
    s.interval = interval;
    s.skew = skew;
    s.defaultValue = s.firstTierDefault = defaultValue;
    s.format = format;
    return s;
}

constexpr Declaration choice (const char* choices, int defaultIndex)
{
    Declaration s;
    s.kind = Kind::choice;
    s.choices = choices;
    s.defaultValue = s.firstTierDefault = (float) defaultIndex;
    return s;
}

constexpr Declaration toggle (bool defaultOn)
{
    Declaration s;
    s.kind = Kind::toggle;
    s.defaultValue = s.firstTierDefault = defaultOn ? 1.0f : 0.0f;
    return s;
}

constexpr Declaration integer (int min, int max, int defaultValue)
{
    Declaration s;
    s.kind = Kind::integer;
    s.start = (float) min;
    s.end = (float) max;
    s.interval = 1.0f;
    s.defaultValue = s.firstTierDefault = (float) defaultValue;
    return s;
}

/** s with a different default for tier 1's copy. */
constexpr Declaration firstTier (Declaration s, float defaultValue)
{
    s.firstTierDefault = defaultValue;
    return s;
}

constexpr Declaration named (Declaration s, const char* id, const char* name)
{
    s.id = id;
    s.name = name;
    return s;
}

// Each row: the enumerator (which is also the ID or suffix), the host name, the declaration.
#define TIER_GLOBAL_PARAMETERS(X)                                                                                      \
    X (mode, "Page", choice ("TIERS|ROLL|FILL", 0))                                                                    \
    X (mix, "Tiers", floating (0.0f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent))                                     \
    X (dry, "Track", floating (0.0f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent))                                     \
    X (output, "Output", floating (-24.0f, 6.0f, 0.1f, 1.0f, 0.0f, TextFormat::decibels))                              \
    X (sense, "Hit sensitivity", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.6f, TextFormat::percent))                         \
    X (swing, "Swing", floating (0.0f, 0.5f, 0.0f, 1.0f, 0.0f, TextFormat::swing))                                     \
    X (width, "Width", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.6f, TextFormat::percent))                                   \
    X (guide, "Guide", choice ("Auto|Track|MIDI in|Clip|Sidechain", 0))                                                \
    X (guideHear, "Hear guide clip", toggle (true))                                                                    \
    X (guideLevel, "Guide clip level", floating (-36.0f, 6.0f, 0.1f, 1.0f, -6.0f, TextFormat::decibels))               \
    X (keyRoot, "Key", choice ("Auto|C|C#|D|D#|E|F|F#|G|G#|A|A#|B", 0))                                                \
    X (scale, "Scale", choice ("Auto|Minor|Major|Dorian|Phrygian|Harm. minor|Penta minor", 0))                         \
    X (roll, "Roll", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.5f, TextFormat::percent))                                     \
    X (rollStyle, "Roll style", choice ("Tight|Swing|Hypnotic", 0))                                                    \
    X (rollTone, "Ghost tone", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.45f, TextFormat::percent))                          \
    X (rollPitch, "Ghost pitch", floating (-12.0f, 12.0f, 1.0f, 1.0f, 0.0f, TextFormat::semitones))                    \
    X (rollDecay, "Ghost decay", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.5f, TextFormat::percent))                         \
    X (humanize, "Humanize", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.3f, TextFormat::percent))                             \
    X (fillAmount, "Fill amount", floating (0.0f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent))                        \
    X (fillCycle, "Every", choice ("1 bar|2 bars|4 bars|8 bars|16 bars", 3))                                           \
    X (fillLength, "Fill length", choice ("1 beat|2 beats|1 bar|2 bars|4 bars", 2))                                    \
    X (fillAll, "Whole loop", toggle (false))                                                                          \
    X (seed, "Variation", integer (1, 999, 1))

#define TIER_TIER_PARAMETERS(X)                                                                                        \
    X (on, "On", firstTier (toggle (false), 1.0f))                                                                     \
    X (level, "Level", floating (-60.0f, 12.0f, 0.1f, 2.2f, -6.0f, TextFormat::decibels))                              \
    X (pan, "Pan", floating (-1.0f, 1.0f, 0.01f, 1.0f, 0.0f, TextFormat::pan))                                         \
    X (pitch, "Pitch", floating (-24.0f, 24.0f, 1.0f, 1.0f, 0.0f, TextFormat::semitones))                              \
    X (fine, "Fine", floating (-100.0f, 100.0f, 1.0f, 1.0f, 0.0f, TextFormat::cents))                                  \
    X (attack, "Attack", floating (0.5f, 500.0f, 0.1f, 0.35f, 2.0f, TextFormat::milliseconds))                         \
    X (release, "Release", floating (2.0f, 2000.0f, 1.0f, 0.35f, 40.0f, TextFormat::milliseconds))                     \
    X (length, "Length", floating (0.05f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent))                                \
    X (tone, "Tone", floating (-1.0f, 1.0f, 0.01f, 1.0f, 0.0f, TextFormat::tone))                                      \
    X (start, "Start", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.0f, TextFormat::percent))                                   \
    X (tune, "Tune", floating (0.0f, 1.0f, 0.0f, 1.0f, 0.5f, TextFormat::percent))                                     \
    X (formant, "Formant", floating (-12.0f, 12.0f, 0.1f, 1.0f, 0.0f, TextFormat::formant))                            \
    X (glide, "Glide", floating (0.0f, 500.0f, 0.1f, 0.4f, 0.0f, TextFormat::milliseconds))                            \
    X (trig, "Rhythm from", choice ("Free|Guide|Pattern|Pattern on hits|Pattern in gaps", 1))                          \
    X (notes, "Follow notes", toggle (false))                                                                          \
    X (play, "Play", choice ("Auto|Gate|Chop|Hit", 0))                                                                 \
    X (warp, "Warp", choice ("Auto|Repitch|Beats|Tones|Complex|Slice", 0))                                             \
    X (order, "Chop order", choice ("In order|Song position|By note|Random", 0))                                       \
    X (band, "Hits", choice ("Any|Low (kick)|Mid (snare)|High (hat)", 0))                                              \
    X (fold, "Nearest octave", toggle (false))                                                                         \
    X (reverse, "Reverse", toggle (false))                                                                             \
    X (key, "Key match", toggle (false))

#define TIER_PARAMETER_ENUMERATOR(id, name, decl) id,
#define TIER_PARAMETER_DECLARATION(id, name, decl) named (decl, #id, name),

/** The globals in layout order. */
enum Global
{
    TIER_GLOBAL_PARAMETERS (TIER_PARAMETER_ENUMERATOR) numGlobals
};

/** The per-tier parameters in each tier's layout order. */
enum TierSuffix
{
    TIER_TIER_PARAMETERS (TIER_PARAMETER_ENUMERATOR) numTierSuffixes
};

inline constexpr std::array<Declaration, numGlobals> globals { { TIER_GLOBAL_PARAMETERS (
    TIER_PARAMETER_DECLARATION) } };
inline constexpr std::array<Declaration, numTierSuffixes> perTier { { TIER_TIER_PARAMETERS (
    TIER_PARAMETER_DECLARATION) } };

#undef TIER_PARAMETER_DECLARATION
#undef TIER_PARAMETER_ENUMERATOR
#undef TIER_TIER_PARAMETERS
#undef TIER_GLOBAL_PARAMETERS

constexpr int numTiers = numUserTiers;
constexpr int numParameters = numGlobals + numTiers * numTierSuffixes;
constexpr int firstGlobalSlot = numTiers * numTierSuffixes;

/** Positions in the table of cached value pointers: the per-tier parameters first (tier by
    tier, each in its layout order), then the globals. The host layout puts the globals first. */
constexpr int cachedSlot (Global g)
{
    return firstGlobalSlot + (int) g;
}
    constexpr int cachedSlot (int tierIndex, TierSuffix s) { return tierIndex * numTierSuffixes + (int) s; }

    /** Each parameter's raw value, in cachedSlot order. Filled once when the processor is built;
        the audio thread reads through it without a lookup. */
    using CachedValues = std::array<std::atomic<float>*, numParameters>;

    /** The host layout: the globals, then tiers 1 to 4. */
    juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

    /** The raw value pointers of `tree`'s parameters in cachedSlot order. */
    CachedValues cacheValues (juce::AudioProcessorValueTreeState& tree);

    /** Text shown for value v in the parameter's own range; the same in every locale. */
    juce::String formatValue (TextFormat format, float v);

    /** Reads a typed text back into the parameter's own range; the inverse of formatValue for the
        texts it produces, and also plain numbers in the parameter's unit. A decimal point only,
        in every locale. */
    float parseValue (TextFormat format, const juce::String& text);
} // namespace param
} // namespace tier
