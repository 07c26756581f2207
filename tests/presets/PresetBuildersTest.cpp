/*
 * Checks the functions that assemble factory presets. Each builder appends one Preset to a list,
 * and the tests read back its settings, lanes, pattern, recipe and fill. Settings form an ordered
 * list in which a later entry with the same ID wins, so position matters as well as value. The
 * category builders take a few positional arguments and supply the other values themselves.
 */
#include "presets/PresetInspection.h"

#include "presets/FactoryPreset.h"

#include <gtest/gtest.h>

using tiertest::onSteps;
using tiertest::settingOf;
using tiertest::tierSetting;

namespace
{
// Source kind 2 is the track itself, so no built-in sound is given; soundSpec below uses kind 1,
// which needs one.
tier::PresetTierSpec trackSpec (const char* steps)
{
    tier::PresetTierSpec s;
    s.sourceKind = 2;
    s.steps = steps;
    return s;
}

tier::PresetTierSpec soundSpec (int builtin, const char* steps)
{
    tier::PresetTierSpec s;
    s.sourceKind = 1;
    s.builtin = builtin;
    s.steps = steps;
    return s;
}

// Keeps order and repeats, so a comparison checks the sequence of the settings and shows an ID
// that was written twice.
juce::StringArray idsOf (const tier::Preset& p)
{
    juce::StringArray ids;
    for (const auto& s : p.settings)
        ids.add (s.paramId);
    return ids;
}
} // namespace

// A tier without a spec adds just an "on" of 0, which together with the mode makes five settings.
// Its other parameters are not mentioned at all.
TEST (PresetBuilders, NoTiersGiveThePageAndFourTiersOffOnly)
{
    std::vector<tier::Preset> list;
    tier::addPreset (list, "Empty", "INIT", nullptr, {}, {}, 16, {});
    ASSERT_EQ (list.size(), 1u);
    const auto& p = list[0];
    EXPECT_EQ (idsOf (p), juce::StringArray ({ "mode", "t1on", "t2on", "t3on", "t4on" }));
    for (const auto& s : p.settings)
        EXPECT_EQ (s.value, 0.0f) << s.paramId;
    EXPECT_TRUE (p.description.isEmpty());
    EXPECT_EQ (p.pattern.stepsPerBar, 16);
    EXPECT_EQ (p.pattern.length, 16);
    EXPECT_FALSE (p.needsTrack);
    for (const auto& lane : p.lanes)
    {
        EXPECT_EQ (lane.sourceKind, 0);
        EXPECT_EQ (lane.builtin, -1);
        EXPECT_TRUE (onSteps (lane.steps).empty());
    }
}

// The settings add up to 1 + 2 * 22 + 2 + 2 = 49: the mode, two described tiers, "on" for the
// other two, and the two extras.
TEST (PresetBuilders, ATierBecomesItsTwentyTwoSettingsInLayoutOrderThenTheExtras)
{
    tier::PresetTierSpec s = trackSpec ("x");
    s.builtin = 5; // ignored: the track itself has no built-in sound
    s.trig = 4, s.play = 2, s.warp = 5, s.level = -12.5f, s.pan = -0.3f, s.attack = 7, s.release = 90;
    s.length = 0.4f, s.tone = 0.25f, s.tune = 0.1f, s.glide = 33, s.pitch = -7, s.order = 3, s.band = 2;
    s.notes = true, s.fold = false, s.reverse = true, s.key = true;

    std::vector<tier::Preset> list;
    // The default spec takes the first slot, so s becomes tier two and its IDs start with "t2". It
    // also shows that a described tier is on even without a source.
    tier::addPreset (list, "One", "SELF TIER", "d", { tier::PresetTierSpec {}, s },
                     { { "swing", 0.2f }, { "t2pan", 0.5f } }, 16, {});
    const auto& p = list[0];

    juce::StringArray expectedIds { "mode" };
    for (int k = 0; k < 2; ++k)
        for (const char* suffix :
             { "on",      "level", "pan",  "pitch", "fine", "attack", "release", "length", "tone", "start",   "tune",
               "formant", "glide", "trig", "notes", "play", "warp",   "order",   "band",   "fold", "reverse", "key" })
            expectedIds.add (tier::tierParamId (k, suffix));
    expectedIds.addArray (juce::StringArray { "t3on", "t4on", "swing", "t2pan" });
    EXPECT_EQ (idsOf (p), expectedIds);

    // Leaves out pan, whose -0.3 is overridden by the extra setting and is checked on its own.
    const std::pair<const char*, float> values[] = {
        { "on", 1 },        { "level", -12.5f }, { "pitch", -7 }, { "fine", 0 },    { "attack", 7 },  { "release", 90 },
        { "length", 0.4f }, { "tone", 0.25f },   { "start", 0 },  { "tune", 0.1f }, { "formant", 0 }, { "glide", 33 },
        { "trig", 4 },      { "notes", 1 },      { "play", 2 },   { "warp", 5 },    { "order", 3 },   { "band", 2 },
        { "fold", 0 },      { "reverse", 1 },    { "key", 1 },
    };
    for (const auto& [suffix, v] : values)
        EXPECT_FLOAT_EQ (tierSetting (p, 1, suffix), v) << suffix;
    EXPECT_FLOAT_EQ (tierSetting (p, 1, "pan"), 0.5f); // the extra setting comes later and wins

    EXPECT_EQ (p.lanes[1].sourceKind, 2);
    EXPECT_EQ (p.lanes[1].builtin, -1);
    EXPECT_TRUE (p.needsTrack);
    EXPECT_EQ (p.lanes[0].sourceKind, 0); // a described but empty tier
    EXPECT_EQ (tierSetting (p, 0, "on"), 1.0f);
}

// The longest text, rounded up to whole bars and capped at 64 steps, gives the length: 20 steps at
// 16 a bar make 32, 25 at 12 make 36, and 70 would make 80 but stop at 64. A text repeats only if
// it fills whole bars.
TEST (PresetBuilders, TheLongestTextSetsThePatternAndWholeBarsRepeat)
{
    // The cases hold plain character pointers, so this string must outlive the loop.
    const std::string seventy (70, 'x');
    const struct
    {
        const char* what;
        std::vector<const char*> texts;
        int stepsPerBar, length;
        // Chosen so that a wrong repeat would show: the 20-step text would start again with a hit
        // at 20, and the 12-step text at 12, so both must be off there. Step 19 is 16 + 3, where
        // the second pass meets the digit from step 3.
        int tier, step; // a step to look at
        bool on;
    } cases[] = {
        { "empty text counts as one step", { "" }, 16, 16, 0, 0, false },
        { "a short text keeps its rests", { "x" }, 16, 16, 0, 1, false },
        { "a part bar rounds up", { "x...............x..." }, 16, 32, 0, 20, false },
        { "one bar repeats in two", { "x...............", "................x..............." }, 16, 32, 0, 16, true },
        { "the second pass copies the ratchets",
          { "...2............", "x-------------------------------" },
          16,
          32,
          0,
          19,
          true },
        { "capped at 64 steps", { seventy.c_str() }, 16, 64, 0, 63, true },
        { "12 steps on a 16 grid do not repeat", { "x...........", "x..............." }, 16, 16, 0, 12, false },
        { "triplet bars repeat", { "x...........", "x.......................x" }, 12, 36, 0, 24, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<tier::PresetTierSpec> specs;
        for (const char* text : c.texts)
            specs.push_back (soundSpec (3, text));
        std::vector<tier::Preset> list;
        tier::addPreset (list, "P", "RHYTHM", "d", specs, {}, c.stepsPerBar, {});
        EXPECT_EQ (list[0].pattern.stepsPerBar, c.stepsPerBar);
        EXPECT_EQ (list[0].pattern.length, c.length);
        EXPECT_EQ (list[0].lanes[(size_t) c.tier].steps[(size_t) c.step].on != 0, c.on);
    }
}

// The gate's numbers after the extras are length, attack, release, steps per bar and built-in
// sound: 0.55, 1, 15, 12 and 10. The chop takes order, reverse, length and sound after its steps.
TEST (PresetBuilders, CategoryBuildersFixWhatTheirPresetsShare)
{
    std::vector<tier::Preset> list;
    tier::addGatePreset (list, "G", "d", "x-x-", { { "swing", 0.3f } }, 0.55f, 1, 15, 12, 10);
    tier::addGatePreset (list, "Pad", "d", "x", {}, 0.5f, 1, 12, 16, 11);
    tier::addChopPreset (list, "C", "d", "x.x.", 3, true, 0.9f, 13);
    // The context carries the list together with the settings its presets share, so the track
    // preset lands in the same list as the others.
    tier::TrackPresetContext context { list, { { "dry", 0.0f } } };
    tier::PresetTierSpec follow;
    follow.level = 3; // the builder decides the level
    follow.trig = 0, follow.play = 1, follow.notes = true, follow.fold = true, follow.glide = 20;
    tier::addTrackPreset (context, "T", "d", { { "mix", 0.7f } }, follow);
    ASSERT_EQ (list.size(), 4u);

    // References into the list are taken only after the last add, because growth may move the
    // elements.
    const auto& gate = list[0];
    EXPECT_EQ (gate.category, "GATE");
    EXPECT_EQ (gate.lanes[0].sourceKind, 1);
    EXPECT_EQ (gate.lanes[0].builtin, 10);
    EXPECT_EQ (gate.pattern.stepsPerBar, 12);
    EXPECT_EQ (gate.pattern.length, 12);
    const std::pair<const char*, float> gateValues[]
        = { { "trig", 2 },   { "play", 1 },     { "warp", 0 },    { "level", -6 }, { "length", 0.55f },
            { "attack", 1 }, { "release", 15 }, { "tune", 0.5f }, { "key", 0 } };
    for (const auto& [suffix, v] : gateValues)
        EXPECT_FLOAT_EQ (tierSetting (gate, 0, suffix), v) << suffix;
    EXPECT_EQ (settingOf (gate, "swing"), 0.3f);
    EXPECT_EQ (tierSetting (list[1], 0, "key"), 1.0f); // the pad carries a key

    const auto& chop = list[2];
    EXPECT_EQ (chop.category, "CHOP");
    const std::pair<const char*, float> chopValues[]
        = { { "trig", 2 },   { "play", 2 },     { "order", 3 }, { "reverse", 1 }, { "length", 0.9f },
            { "attack", 2 }, { "release", 25 }, { "key", 0 },   { "notes", 0 } };
    for (const auto& [suffix, v] : chopValues)
        EXPECT_FLOAT_EQ (tierSetting (chop, 0, suffix), v) << suffix;
    EXPECT_EQ (chop.lanes[0].builtin, 13);
    EXPECT_EQ (onSteps (chop.lanes[0].steps), (std::vector<int> { 0, 2 })); // part of a bar: not repeated

    const auto& track = list[3];
    EXPECT_EQ (track.category, "TRACK FOLLOWS");
    EXPECT_TRUE (track.needsTrack);
    EXPECT_EQ (track.lanes[0].sourceKind, 2);
    EXPECT_FLOAT_EQ (tierSetting (track, 0, "level"), -4.4f);
    EXPECT_FLOAT_EQ (tierSetting (track, 0, "trig"), 0.0f);
    EXPECT_FLOAT_EQ (tierSetting (track, 0, "glide"), 20.0f);
    EXPECT_FLOAT_EQ (tierSetting (track, 0, "fold"), 1.0f);
    // Guards the two reads below: with fewer than two entries, size() - 2 would wrap round to a
    // huge index.
    ASSERT_GE (track.settings.size(), 2u);
    EXPECT_EQ (track.settings[track.settings.size() - 2].paramId, "mix"); // the caller's extras, then the common ones
    EXPECT_EQ (track.settings.back().paramId, "dry");
    for (const auto& p : list)
        EXPECT_EQ (p.recipe.count, 0) << p.name;
}

// Rule levels are gains, so 0.38 becomes 20 * log10 (0.38) = -8.404 dB. Tone is lowered by one, so
// 0.5 becomes -0.5. Pitch and trigger go over unchanged, and each tier gets the steps its rule
// picks.
TEST (PresetBuilders, ALearnPresetSetsEachTierFromItsRuleAndTheDemonstrationTake)
{
    tier::Recipe recipe;
    recipe.count = 3;
    // The fields are filled by position: pitch, selection and trigger lead, and the fifth is the
    // probability. Reordering the rule type's members would shift these values.
    recipe.rules[0] = { 12, 1, 3, 1, 1.0f, 0.38f, 1.0f, 0.7f, 0.0f, false, false };
    recipe.rules[1] = { -12, 2, 3, 1, 1.0f, 0.32f, 0.5f, 0.7f, 0.0f, false, false };
    // Picks from the gaps with a chance of 0.45. The draw depends on take number, rule and step
    // and so repeats, but moving the rule to another slot may change which gaps remain.
    recipe.rules[2] = { 0, 5, 4, 1, 0.45f, 0.25f, 0.4f, 0.7f, 0.0f, false, false };

    std::vector<tier::Preset> list;
    tier::addLearnPreset (list, "Learn Accent Octaves", "Accents +12, beats -12, ghosts in the gaps.", recipe);
    const auto& p = list[0];
    EXPECT_EQ (p.category, "LEARN");
    EXPECT_TRUE (p.needsTrack);
    EXPECT_TRUE (tiertest::sameRecipe (p.recipe, recipe));
    // The hint is joined on without a separator, so learnHint itself must begin with the space.
    EXPECT_EQ (p.description, juce::String ("Accents +12, beats -12, ghosts in the gaps.") + tier::learnHint);
    EXPECT_TRUE (p.description.endsWith (" Press LEARN: it listens one pattern and writes the tiers to your groove."));
    EXPECT_EQ (p.pattern.length, 16);

    const struct
    {
        float pitch, trig, level, tone;
        std::vector<int> on;
    } tiers[] = {
        { 12, 3, -8.40433f, 0.0f, { 0, 4, 8, 12 } },
        { -12, 3, -9.897f, -0.5f, { 0, 4, 8, 12 } },
        { 0, 4, -12.0412f, -0.6f, { 5, 9, 13 } },
    };
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE (k);
        const auto& t = tiers[k];
        EXPECT_EQ (p.lanes[(size_t) k].sourceKind, 2);
        EXPECT_FLOAT_EQ (tierSetting (p, k, "pitch"), t.pitch);
        EXPECT_FLOAT_EQ (tierSetting (p, k, "trig"), t.trig);
        EXPECT_NEAR (tierSetting (p, k, "level"), t.level, 1e-3);
        EXPECT_NEAR (tierSetting (p, k, "tone"), t.tone, 1e-6);
        EXPECT_FLOAT_EQ (tierSetting (p, k, "length"), 0.7f);
        EXPECT_FLOAT_EQ (tierSetting (p, k, "play"), 3.0f);
        EXPECT_EQ (onSteps (p.lanes[(size_t) k].steps), t.on);
    }
    EXPECT_FLOAT_EQ (p.lanes[0].steps[0].velocity, 1.0f);
    EXPECT_FLOAT_EQ (p.lanes[2].steps[5].velocity, 0.8f);
    EXPECT_FLOAT_EQ (tierSetting (p, 3, "on"), 0.0f);

    // Tape repitches, reverse carries over, and a silent rule still gets a finite level.
    tier::Recipe other;
    other.count = 1;
    other.rules[0].tape = true;
    other.rules[0].reverse = true;
    other.rules[0].level = 0.0f;
    // p refers into the list, which this call may reallocate, so from here on the checks read
    // list[1] and leave p alone.
    tier::addLearnPreset (list, "L", "d.", other);
    EXPECT_FLOAT_EQ (tierSetting (list[1], 0, "warp"), 1.0f);
    EXPECT_FLOAT_EQ (tierSetting (list[1], 0, "reverse"), 1.0f);
    // The logarithm of 0 is minus infinity, so the level stops at -40.
    EXPECT_FLOAT_EQ (tierSetting (list[1], 0, "level"), -40.0f);
}

// No tier settings are written, not even the "on" entries that addPreset gives unused tiers, so
// the settings are just the mode and the two extras.
TEST (PresetBuilders, AFillPresetIsTheFillPageAndItsProgramOnly)
{
    tier::FillProgram fill;
    fill.count = 2;
    fill.segments[0] = { 7, 0, 0 };
    fill.segments[1] = { 9, 300, 0.5f };
    std::vector<tier::Preset> list;
    tier::addFillPreset (list, "F", "FILL", "d", { { "fillCycle", 2 }, { "fillLength", 1 } }, fill);
    const auto& p = list[0];
    EXPECT_EQ (idsOf (p), juce::StringArray ({ "mode", "fillCycle", "fillLength" }));
    EXPECT_EQ (settingOf (p, "mode"), 2.0f);
    EXPECT_TRUE (p.needsTrack);
    EXPECT_EQ (p.fill.count, 2);
    EXPECT_EQ (p.fill.segments[1].op, 9);
    EXPECT_FLOAT_EQ (p.fill.segments[1].a, 300.0f);
    EXPECT_EQ (p.pattern.length, 16);
    EXPECT_EQ (p.recipe.count, 0);
    for (const auto& lane : p.lanes)
        EXPECT_EQ (lane.sourceKind, 0);
}
