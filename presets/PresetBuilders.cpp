/*
 * Builds preset records from short descriptions and appends them to the caller's list; no running
 * instance is touched. The gate, chop, track and learn builders reduce their arguments to tier
 * specs and hand them to addPreset, which turns them into parameter settings, step lanes and a
 * pattern length. The learn builder then replaces the step lanes of the entry addPreset has just
 * put at the back of the list. The fill builder has no tiers to describe and fills its record
 * itself.
 */
#include "presets/FactoryPreset.h"
#include "presets/LearnProgram.h"
#include "model/Parameters.h"
#include "model/StepPatterns.h"

#include <algorithm>
#include <cmath>

namespace tier
{
// Starts with a space because it is appended directly to a finished description.
const char* const learnHint = " Press LEARN: it listens one pattern and writes the tiers to your groove.";

namespace
{
// Null gives an empty string. Decoding as UTF-8 matters because juce::String's plain char
// constructor expects ASCII.
juce::String textOf (const char* text)
{
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

// Parameters are floats, so switches are stored as 1 or 0, either side of the 0.5 threshold at
// which the audio callback reads them.
float flag (bool on)
{
    return on ? 1.0f : 0.0f;
}

/** The 22 settings of one described tier, in the parameter layout's order. */
void appendTierSettings (std::vector<PresetSetting>& settings, int k, const PresetTierSpec& s)
{
    // Fine, start and formant have no field in the spec, so a described tier gets 0 for them.
    const auto add = [&] (const char* suffix, float value) { settings.push_back ({ tierParamId (k, suffix), value }); };
    add ("on", 1.0f);
    add ("level", s.level);
    add ("pan", s.pan);
    add ("pitch", (float) s.pitch);
    add ("fine", 0.0f);
    add ("attack", s.attack);
    add ("release", s.release);
    add ("length", s.length);
    add ("tone", s.tone);
    add ("start", 0.0f);
    add ("tune", s.tune);
    add ("formant", 0.0f);
    add ("glide", s.glide);
    add ("trig", (float) s.trig);
    add ("notes", flag (s.notes));
    add ("play", (float) s.play);
    add ("warp", (float) s.warp);
    add ("order", (float) s.order);
    add ("band", (float) s.band);
    add ("fold", flag (s.fold));
    add ("reverse", flag (s.reverse));
    add ("key", flag (s.key));
}

/** A tier spec with the values every one-sound category shares. */
PresetTierSpec builtinTier (int builtin, const char* steps, int trig, int play)
{
    // Fields not set here keep the spec's defaults; the callers adjust the returned copy.
    PresetTierSpec s;
    s.sourceKind = 1;
    s.builtin = builtin;
    s.steps = steps;
    s.trig = trig;
    s.play = play;
    return s;
}
} // namespace

void addPreset (std::vector<Preset>& list, const char* name, const char* category, const char* description,
                const std::vector<PresetTierSpec>& tiers, const std::vector<PresetSetting>& extra, int stepsPerBar,
                Recipe recipe)
{
    Preset preset;
    preset.name = textOf (name);
    preset.category = textOf (category);
    preset.description = textOf (description);
    preset.recipe = recipe;
    preset.settings.push_back ({ "mode", 0.0f });

    // At least 1, because the bar is a divisor in the rounding and the remainder below.
    const int bar = std::max (1, stepsPerBar);
    std::array<int, 4> used {}; // step positions each described tier's text takes, at least one
    int length = bar;
    for (int k = 0; k < 4; ++k)
    {
        if ((size_t) k >= tiers.size())
        {
            // Without a spec only the switch is written, so the tier is explicitly off and its
            // lane keeps its defaults.
            preset.settings.push_back ({ tierParamId (k, "on"), 0.0f });
            continue;
        }
        const auto& spec = tiers[(size_t) k];
        appendTierSettings (preset.settings, k, spec);

        auto& lane = preset.lanes[(size_t) k];
        lane.sourceKind = spec.sourceKind;
        // A built-in number counts only for source kind 1; other kinds carry -1 whatever the spec
        // says.
        lane.builtin = spec.sourceKind == 1 ? spec.builtin : -1;
        // The minimum of 1 keeps the later i % n from dividing by zero when the text holds no
        // steps.
        used[(size_t) k] = std::max (1, parseSteps (spec.steps, lane.steps));
        if (spec.sourceKind == 2)
            preset.needsTrack = true;
        // Rounds up to whole bars, and the longest tier decides: 20 positions at 16 per bar give
        // (20 + 15) / 16 * 16 = 32.
        length = std::max (length, (used[(size_t) k] + bar - 1) / bar * bar);
    }
    preset.pattern = { stepsPerBar, std::min (maxSteps, length) };

    // A text of whole bars shorter than the pattern plays again until the pattern ends; anything
    // else (a text that stops mid-bar) keeps its rests.
    for (int k = 0; k < std::min<int> (4, (int) tiers.size()); ++k)
    {
        const int n = used[(size_t) k];
        if (n >= preset.pattern.length || n % bar != 0)
            continue;
        auto& steps = preset.lanes[(size_t) k].steps;
        // With n = 16 and a length of 32, step 16 copies step 0 and step 31 copies step 15. The
        // source index stays below n, so only parsed steps are repeated.
        for (int i = n; i < preset.pattern.length; ++i)
            steps[(size_t) i] = steps[(size_t) (i % n)];
    }

    // The extras go in last, so for an id that is listed twice the caller's value is the later
    // entry.
    preset.settings.insert (preset.settings.end(), extra.begin(), extra.end());
    list.push_back (std::move (preset));
}

void addGatePreset (std::vector<Preset>& list, const char* name, const char* description, const char* steps,
                    const std::vector<PresetSetting>& extra, float length, float attack, float release, int stepsPerBar,
                    int builtin)
{
    // Trig 2 is the Pattern trigger, so the step text drives the tier.
    auto spec = builtinTier (builtin, steps, 2, 1);
    spec.length = length;
    spec.attack = attack;
    spec.release = release;
    spec.key = builtin == 11;
    addPreset (list, name, "GATE", description, { spec }, extra, stepsPerBar, {});
}

void addChopPreset (std::vector<Preset>& list, const char* name, const char* description, const char* steps, int order,
                    bool reverse, float length, int builtin)
{
    auto spec = builtinTier (builtin, steps, 2, 2);
    spec.release = 25.0f;
    spec.order = order;
    spec.reverse = reverse;
    spec.length = length;
    addPreset (list, name, "CHOP", description, { spec }, {}, 16, {});
}

void addTrackPreset (TrackPresetContext& context, const char* name, const char* description,
                     std::vector<PresetSetting> extra, PresetTierSpec tier)
{
    // The tier is a by-value copy: source, built-in number and level are overwritten whatever the
    // caller set. Source kind 2 also makes addPreset mark the preset as needing a track.
    tier.sourceKind = 2;
    tier.builtin = -1;
    tier.level = -4.4f;
    // The shared settings follow the preset's own, so they are the later entry for a repeated id.
    extra.insert (extra.end(), context.common.begin(), context.common.end());
    addPreset (context.list, name, "TRACK FOLLOWS", description, { tier }, extra, 16, {});
}

void addLearnPreset (std::vector<Preset>& list, const char* name, const char* description, Recipe recipe)
{
    // Accents on the beats, softer hits half a beat later: a take every recipe rule can read.
    std::vector<LearnCapture> take;
    // Gives eight hits: steps 0, 4, 8 and 12 at 1.0, steps 2, 6, 10 and 14 at 0.55.
    for (int step = 0; step < 16; step += 2)
        take.push_back ({ step, step % 4 == 0 ? 1.0f : 0.55f, -1.0f, 0, 1.0f });
    const auto program = buildLearnProgram ({ 16, 16 }, recipe, take, 1);

    // The count comes from the recipe and indexes its rules, the program's tiers and the preset's
    // lanes, so it is bounded once here.
    const int rules = std::clamp ((int) recipe.count, 0, maxRecipeRules);
    std::vector<PresetTierSpec> specs;
    for (int c = 0; c < rules; ++c)
    {
        const auto& rule = recipe.rules[(size_t) c];
        PresetTierSpec s;
        s.sourceKind = 2;
        s.steps = "";
        s.trig = rule.trigger;
        s.play = 3;
        s.warp = rule.tape ? 1 : 0;
        // Converts linear gain to dB: 0.5 becomes about -6 dB. The floor of 0.01 stops at -40 dB,
        // where a level of 0 would give minus infinity.
        s.level = 20.0f * std::log10 (std::max (0.01f, rule.level));
        s.pan = rule.pan;
        s.length = rule.decay;
        // Shifts the rule's tone so that its 1.0 becomes the tier's 0; 0.4 becomes -0.6.
        s.tone = rule.tone - 1.0f;
        s.pitch = rule.semis;
        s.reverse = rule.reverse;
        specs.push_back (s);
    }
    addPreset (list, name, "LEARN", description, specs, {}, 16, recipe);

    auto& preset = list.back();
    // Must follow addPreset, which fills the lanes from the step texts; the learned steps replace
    // that result.
    for (int c = 0; c < rules; ++c)
        preset.lanes[(size_t) c].steps = program.tiers[(size_t) c].steps;
    preset.description += learnHint;
}

void addFillPreset (std::vector<Preset>& list, const char* name, const char* category, const char* description,
                    std::vector<PresetSetting> settings, FillProgram fill)
{
    Preset preset;
    preset.name = textOf (name);
    preset.category = textOf (category);
    preset.description = textOf (description);
    preset.needsTrack = true;
    preset.fill = fill;
    // Mode 2 marks a fill preset, where addPreset writes 0. The lanes and pattern keep the
    // record's defaults.
    preset.settings.push_back ({ "mode", 2.0f });
    preset.settings.insert (preset.settings.end(), settings.begin(), settings.end());
    list.push_back (std::move (preset));
}
} // namespace tier
