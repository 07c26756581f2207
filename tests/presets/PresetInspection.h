#pragma once

#include "presets/FactoryPreset.h"
#include "model/Parameters.h"

#include <cmath>
#include <optional>

namespace tiertest
{
/** The value a preset leaves a parameter at: its last setting for that ID, if any. */
inline std::optional<float> settingOf (const tier::Preset& preset, const juce::String& id)
{
    std::optional<float> value;
    for (const auto& s : preset.settings)
        if (s.paramId == id)
            value = s.value;
    return value;
}

/** Tier k's setting for `suffix`, NaN when the preset does not set it. */
inline float tierSetting (const tier::Preset& preset, int k, const char* suffix)
{
    return settingOf (preset, tier::tierParamId (k, suffix)).value_or (std::nanf (""));
}

/** Whether the preset turns tier k on. */
inline bool tierOn (const tier::Preset& preset, int k)
{
    return tierSetting (preset, k, "on") == 1.0f;
}

inline int tiersOn (const tier::Preset& preset)
{
    int n = 0;
    for (int k = 0; k < 4; ++k)
        n += tierOn (preset, k) ? 1 : 0;
    return n;
}

/** The indices of the on-steps among the first `count` steps. */
inline std::vector<int> onSteps (const tier::StepArray& steps, int count = tier::maxSteps)
{
    std::vector<int> on;
    for (int i = 0; i < count; ++i)
        if (steps[(size_t) i].on != 0)
            on.push_back (i);
    return on;
}

inline bool sameRule (const tier::RecipeRule& a, const tier::RecipeRule& b)
{
    return a.semis == b.semis && a.select == b.select && a.trigger == b.trigger && a.rat == b.rat && a.prob == b.prob
        && a.level == b.level && a.tone == b.tone && a.decay == b.decay && a.pan == b.pan && a.reverse == b.reverse
        && a.tape == b.tape;
}

inline bool sameRecipe (const tier::Recipe& a, const tier::Recipe& b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count && i < tier::maxRecipeRules; ++i)
        if (!sameRule (a.rules[(size_t) i], b.rules[(size_t) i]))
            return false;
    return true;
}
} // namespace tiertest
