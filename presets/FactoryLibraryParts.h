#pragma once

#include "presets/FactoryPreset.h"

#include <initializer_list>
#include <vector>

// Shared by the files that write the factory library's rows; not for use elsewhere.
namespace tier::library
{
/** Fluent shorthand for a PresetTierSpec, so a row reads as what differs from a plain tier
    (Guide rhythm, Hit play, -6 dB, centre, 2 ms attack, 40 ms release, full length, flat tone). */
class TierDesc
{
public:
    explicit TierDesc (int sourceKind, int builtin, const char* steps)
    {
        spec.sourceKind = sourceKind;
        spec.builtin = builtin;
        spec.steps = steps;
    }

    TierDesc& trig (int v) { return set (spec.trig, v); }
    TierDesc& play (int v) { return set (spec.play, v); }
    TierDesc& warp (int v) { return set (spec.warp, v); }
    TierDesc& level (float dB) { return set (spec.level, dB); }
    TierDesc& pan (float v) { return set (spec.pan, v); }
    TierDesc& attack (float ms) { return set (spec.attack, ms); }
    TierDesc& release (float ms) { return set (spec.release, ms); }
    TierDesc& length (float v) { return set (spec.length, v); }
    TierDesc& tone (float v) { return set (spec.tone, v); }
    TierDesc& glide (float ms) { return set (spec.glide, ms); }
    TierDesc& pitch (int semitones) { return set (spec.pitch, semitones); }
    TierDesc& order (int v) { return set (spec.order, v); }
    TierDesc& band (int v) { return set (spec.band, v); }
    TierDesc& notes() { return set (spec.notes, true); }
    TierDesc& fold() { return set (spec.fold, true); }
    TierDesc& reverse() { return set (spec.reverse, true); }
    TierDesc& key() { return set (spec.key, true); }

    operator PresetTierSpec() const { return spec; }

private:
    template <typename T, typename V> TierDesc& set (T& field, V value)
    {
        field = (T) value;
        return *this;
    }

    PresetTierSpec spec;
};

/** A tier playing built-in sound `builtin`. */
inline TierDesc sound (int builtin, const char* steps = "")
{
    return TierDesc (1, builtin, steps);
}

/** A tier that is the track itself. */
inline TierDesc track (const char* steps = "")
{
    return TierDesc (2, -1, steps);
}

/** A recipe of up to four rules. */
inline Recipe recipeOf (std::initializer_list<RecipeRule> rules)
{
    Recipe recipe;
    for (const auto& rule : rules)
        if (recipe.count < maxRecipeRules)
            recipe.rules[(size_t) recipe.count++] = rule;
    return recipe;
}

/** A fill program of the given segments, in order. */
inline FillProgram fillOf (std::initializer_list<FillSegment> segments)
{
    FillProgram fill;
    fill.count = 0;
    for (const auto& segment : segments)
        if (fill.count < maxFillSegments)
            fill.segments[(size_t) fill.count++] = segment;
    return fill;
}

/** The presets played by built-in sounds: FOLLOW, GATE, CHOP, RHYTHM, MELODIC. */
void appendSoundPresets (std::vector<Preset>& list);

/** The presets made of the track itself: SELF TIER, LEARN, TRACK FOLLOWS. */
void appendTrackPresets (std::vector<Preset>& list);

/** The FILL and VARIATION presets. */
void appendFillPresets (std::vector<Preset>& list);
} // namespace tier::library
