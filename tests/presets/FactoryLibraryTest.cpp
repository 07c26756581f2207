/*
 * Checks the factory preset list at three depths: settings against the ranges of a real processor,
 * structural rules that hold for each row, and conventions shared by a category, followed by a
 * sample of rows compared value by value. The tests read the list through lookups by name and by
 * category, which hand back references and pointers into it, so the list has to outlive those
 * calls. Several checks depend on order: the mode setting comes first in a preset, INIT is the
 * first preset, and the roll presets form one block at a fixed index. Changing the library
 * therefore usually means changing the counts and tables here in the same step.
 */
#include "presets/PresetInspection.h"
#include "processor/ProcessorFixture.h"

#include "presets/FactoryLibrary.h"
#include "model/StepPatterns.h"
#include "processor/TierProcessor.h"

#include <cmath>
#include <map>
#include <set>

using tiertest::onSteps;
using tiertest::settingOf;
using tiertest::tierOn;
using tiertest::tierSetting;
using tiertest::tiersOn;

namespace
{
// Adds nothing to the shared fixture; the separate type gives these tests their own suite name.
class FactoryLibraryTest : public tiertest::ProcessorFixture
{
};

// Finds a preset by exact name. A miss records a failure without stopping the test and falls back
// to the first preset, so the caller still has a valid reference and its own checks may fail as
// well. Look for the "no preset" message first.
const tier::Preset& presetNamed (const juce::String& name)
{
    for (const auto& p : tier::factoryPresets())
        if (p.name == name)
            return p;
    ADD_FAILURE() << "no preset " << name;
    return tier::factoryPresets().front();
}

// Collects pointers into the library's own list, in list order, without copying presets. A
// misspelt category gives an empty vector, and a loop over it checks nothing; a histogram or size
// comparison is what notices that.
std::vector<const tier::Preset*> inCategory (const char* category)
{
    std::vector<const tier::Preset*> found;
    for (const auto& p : tier::factoryPresets())
        if (p.category == category)
            found.push_back (&p);
    return found;
}

/** How many presets of a category turn on n tiers (or have n fill segments), by n. */
template <typename Count> std::map<int, int> histogram (const char* category, Count count)
{
    // A count enters the map when a preset first has it, starting from zero. Comparing whole maps
    // therefore also rejects unexpected counts: { { 1, 13 }, { 2, 1 } } means 14 presets, and a
    // single one with three tiers would break equality.
    std::map<int, int> h;
    for (const auto* p : inCategory (category))
        ++h[count (*p)];
    return h;
}

// Reads a tier setting that holds a whole number, such as trig or play. The cast drops any
// fraction, so use tierSetting itself for levels and times. The index k starts at 0, while failure
// messages print k + 1.
int tierInt (const tier::Preset& p, int k, const char* suffix)
{
    return (int) tierSetting (p, k, suffix);
}
} // namespace

TEST_F (FactoryLibraryTest, EverySettingNamesAParameterAndStaysInsideItsRange)
{
    // The ranges come from a constructed processor rather than a copied table, so a changed
    // parameter range is picked up here without editing the test.
    tier::TierProcessor processor (false, false);
    struct Range
    {
        float start, end;
        bool whole; // a choice, switch or integer takes whole numbers only
    };
    std::map<juce::String, Range> ranges;
    // A parameter that is not a RangedAudioParameter is left out of the map, so a preset setting
    // that names one fails as unknown.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& r = ranged->getNormalisableRange();
            // Whatever is not an AudioParameterFloat counts as whole, so a new ranged parameter
            // class with fractional values would need its own case here.
            const bool whole = dynamic_cast<juce::AudioParameterFloat*> (ranged) == nullptr;
            ranges[ranged->getParameterID()] = { r.start, r.end, whole };
        }
    // Stops early, since with no ranges the first setting would be reported as unknown and hide
    // the real cause.
    ASSERT_FALSE (ranges.empty());

    for (const auto& p : tier::factoryPresets())
        for (const auto& s : p.settings)
        {
            SCOPED_TRACE (p.name + " " + s.paramId);
            const auto found = ranges.find (s.paramId);
            // Has to be fatal because the lines below dereference the iterator. It ends the whole
            // test, so an unknown id hides problems in later presets until it is corrected.
            ASSERT_NE (found, ranges.end());
            EXPECT_TRUE (std::isfinite (s.value));
            EXPECT_GE (s.value, found->second.start);
            EXPECT_LE (s.value, found->second.end);
            if (found->second.whole)
            {
                // A value such as 2.5 lies inside a choice's range but selects no entry; it rounds
                // to 3 and fails.
                EXPECT_EQ (s.value, std::round (s.value));
            }
        }
}

TEST_F (FactoryLibraryTest, EveryRowIsCompleteAndSoundsAsItsCategorySays)
{
    const auto& presets = tier::factoryPresets();
    // Adding or removing a preset changes this total. One placed ahead of the roll block also
    // shifts the index 129 used in the category test.
    ASSERT_EQ (presets.size(), 189u);
    const juce::String hint (tier::learnHint);

    for (const auto& p : presets)
    {
        SCOPED_TRACE (p.name);
        EXPECT_TRUE (p.description.isNotEmpty());
        EXPECT_TRUE (p.description.endsWithChar ('.'));
        // Comparing the two conditions checks both directions: a LEARN description must end with
        // the hint, and a description in another category must not.
        EXPECT_EQ (p.description.endsWith (hint), p.category == "LEARN");

        // The page the preset works on comes first.
        ASSERT_FALSE (p.settings.empty());
        EXPECT_EQ (p.settings[0].paramId, "mode");

        // The pattern is whole bars of a grid the model knows.
        EXPECT_TRUE (p.pattern.stepsPerBar == 12 || p.pattern.stepsPerBar == 16);
        // Needed beside the whole-bar check, because a length of 0 also leaves no remainder.
        EXPECT_GE (p.pattern.length, 1);
        // Together with the whole-bar rule this allows up to four bars of 16 steps (64) or five
        // bars of 12 (60).
        EXPECT_LE (p.pattern.length, 64);
        EXPECT_EQ (p.pattern.length % p.pattern.stepsPerBar, 0);

        bool usesTrack = false;
        for (int k = 0; k < 4; ++k)
        {
            // The source kinds are 0 for none, 1 for a built-in sound and 2 for the track.
            const auto& lane = p.lanes[(size_t) k];
            usesTrack |= lane.sourceKind == 2;
            if (!tierOn (p, k))
            {
                // A tier that is off must not keep a source. Its builtin index and steps are not
                // examined.
                EXPECT_EQ (lane.sourceKind, 0) << "tier " << k + 1;
                continue;
            }
            EXPECT_NE (lane.sourceKind, 0) << "tier " << k + 1;
            // The builtin index is set exactly when the source is a built-in sound. With the next
            // check that means 0 to 13; track tiers carry a negative index, written as -1 in the
            // rows further down.
            EXPECT_EQ (lane.builtin >= 0, lane.sourceKind == 1);
            EXPECT_LT (lane.builtin, 14);
            // A tier that takes its rhythm from the pattern needs an on-step where the pattern plays.
            if (tierInt (p, k, "trig") >= 2)
            {
                // Steps are limited to the pattern length, so a lane whose sole on-step is 20
                // fails in a 16-step pattern.
                EXPECT_FALSE (onSteps (lane.steps, p.pattern.length).empty()) << "tier " << k + 1;
            }
        }
        // Holds in one direction: a preset may need the track without having a track tier, as the
        // roll and fill presets do.
        if (usesTrack)
        {
            EXPECT_TRUE (p.needsTrack);
        }

        // Reads the mode checked above: 1 is the roll page and 2 the fill page.
        const int page = (int) p.settings[0].value;
        if (page == 2) // a fill preset acts through its program
        {
            ASSERT_GE (p.fill.count, 1);
            ASSERT_LE (p.fill.count, 16);
            // Visits all 16 slots so that the unused tail is checked too. With a count of 4, slots
            // 0 to 3 need an op from 1 to 11 and slots 4 to 15 must be all zero.
            for (int i = 0; i < 16; ++i)
            {
                const auto& seg = p.fill.segments[(size_t) i];
                if (i < p.fill.count)
                {
                    EXPECT_TRUE (seg.op >= 1 && seg.op <= 11) << "segment " << i;
                }
                else
                {
                    EXPECT_TRUE (seg.op == 0 && seg.a == 0.0f && seg.b == 0.0f) << "segment " << i;
                }
            }
        }
        else if (p.name != "INIT")
        {
            // Outside the fill page a preset has to be on the roll page or turn on at least one
            // tier, otherwise it would do nothing. INIT is the deliberate exception.
            EXPECT_TRUE (page == 1 || tiersOn (p) > 0);
        }
    }
}

TEST_F (FactoryLibraryTest, CategoriesShareWhatTheyPromise)
{
    const auto tierCount = [] (const tier::Preset& p) { return tiersOn (p); };

    // INIT: the tiers page, four tiers off, nothing else.
    const auto& init = tier::factoryPresets().front();
    EXPECT_EQ (init.name, "INIT");
    EXPECT_EQ (init.settings.size(), 5u);
    EXPECT_EQ (tiersOn (init), 0);

    // Built-in sound categories: no tier is the track, so the instrument can offer them.
    for (const char* category : { "FOLLOW", "GATE", "CHOP", "RHYTHM", "MELODIC" })
        for (const auto* p : inCategory (category))
        {
            SCOPED_TRACE (p->name);
            EXPECT_FALSE (p->needsTrack);
            for (int k = 0; k < 4; ++k)
                if (tierOn (*p, k))
                {
                    EXPECT_EQ (p->lanes[(size_t) k].sourceKind, 1);
                }
        }

    // FOLLOW: the guide's rhythm except two free tiers, one on hits and one in gaps.
    EXPECT_EQ (histogram ("FOLLOW", tierCount), (std::map<int, int> { { 1, 16 }, { 3, 1 } }));
    // Counts tiers, not presets: sixteen presets with one tier and one with three give 19, the sum
    // of the expected 2 + 15 + 1 + 1.
    std::map<int, int> followTrigs;
    for (const auto* p : inCategory ("FOLLOW"))
        for (int k = 0; k < tiersOn (*p); ++k)
        {
            // The loop uses the number of tiers that are on as its index limit, so it relies on
            // them filling the slots from tier 1 without gaps. The later category loops do the
            // same.
            ++followTrigs[tierInt (*p, k, "trig")];
            const int play = tierInt (*p, k, "play");
            EXPECT_TRUE (play >= 1 && play <= 3) << p->name;
            const bool tones = p->name == "Follow - Vocal Sings The Notes" || p->name == "Follow - Notes Only";
            // Two named rows use warp 3; the other FOLLOW rows must leave it at 0.
            EXPECT_EQ (tierInt (*p, k, "warp"), tones ? 3 : 0) << p->name;
        }
    // The keys are trig values: 0 runs free, 1 follows the guide, 2 follows the pattern, 3 plays
    // on hits and 4 in gaps.
    EXPECT_EQ (followTrigs, (std::map<int, int> { { 0, 2 }, { 1, 15 }, { 3, 1 }, { 4, 1 } }));

    // Checks that the tiers of a category share the pattern trigger and one play mode. Passing
    // false for notes leaves that setting unchecked; it does not require it to be off.
    const auto patternTiers = [] (const char* category, int play, bool notes)
    {
        for (const auto* p : inCategory (category))
            for (int k = 0; k < tiersOn (*p); ++k)
            {
                SCOPED_TRACE (p->name);
                EXPECT_EQ (tierInt (*p, k, "trig"), 2);
                EXPECT_EQ (tierInt (*p, k, "play"), play);
                if (notes)
                {
                    EXPECT_EQ (tierInt (*p, k, "notes"), 1);
                }
            }
    };
    patternTiers ("GATE", 1, false);
    patternTiers ("CHOP", 2, false);
    patternTiers ("RHYTHM", 3, false);
    patternTiers ("MELODIC", 3, true);
    // These maps also fix the category sizes: 13 + 1 = 14 gates, 9 chops, 15 + 4 + 1 = 20 rhythms
    // and 10 melodic rows.
    EXPECT_EQ (histogram ("GATE", tierCount), (std::map<int, int> { { 1, 13 }, { 2, 1 } }));
    EXPECT_EQ (histogram ("CHOP", tierCount), (std::map<int, int> { { 1, 9 } }));
    EXPECT_EQ (histogram ("RHYTHM", tierCount), (std::map<int, int> { { 1, 15 }, { 2, 4 }, { 3, 1 } }));
    EXPECT_EQ (histogram ("MELODIC", tierCount), (std::map<int, int> { { 1, 10 } }));

    // Grids and lengths that differ from one bar of 16ths.
    const std::map<juce::String, std::pair<int, int>> grids { { "Gate - Triplets", { 12, 12 } },
                                                              { "Gate - Stutter Build", { 16, 32 } },
                                                              { "Rhythm - Afro Bell 12/8", { 12, 12 } },
                                                              { "Triplet Echoes", { 12, 12 } },
                                                              { "Hypno Fifths 2 Bar", { 16, 32 } } };
    for (const auto& p : tier::factoryPresets())
    {
        const auto found = grids.find (p.name);
        // A preset missing from the table must be one bar of 16 steps. Renaming a listed preset
        // without renaming it here makes it fail against that default.
        const auto grid = found != grids.end() ? found->second : std::pair { 16, 16 };
        EXPECT_EQ (std::pair (p.pattern.stepsPerBar, p.pattern.length), grid) << p.name;
    }

    // Swing and width only where a row asks for them.
    std::set<juce::String> swung, wide;
    for (const auto& p : tier::factoryPresets())
    {
        // Tests whether the setting is present, not its value, so a row that stores a swing of 0
        // would count too.
        if (settingOf (p, "swing"))
            swung.insert (p.name);
        if (settingOf (p, "width"))
            wide.insert (p.name);
    }
    EXPECT_EQ (wide.size(), 4u);
    EXPECT_TRUE (swung.count ("Gate - Shuffle") && swung.count ("Rhythm - Shuffle Shakers"));
    EXPECT_EQ (swung.size(), 5u); // the two above and three SELF TIER rows
    for (const auto& name : wide)
        EXPECT_EQ (presetNamed (name).category, "SELF TIER");

    // SELF TIER: the track itself, on hits, in gaps or on the pattern, with a LEARN preset's recipe.
    EXPECT_EQ (histogram ("SELF TIER", tierCount), (std::map<int, int> { { 1, 22 }, { 2, 15 }, { 3, 2 }, { 4, 1 } }));
    // The histogram allows one preset with all four tiers; this says which one it is.
    EXPECT_EQ (tiersOn (presetNamed ("Melodic Ladder")), 4);
    const auto learnPresets = inCategory ("LEARN");
    for (const auto* p : inCategory ("SELF TIER"))
    {
        SCOPED_TRACE (p->name);
        for (int k = 0; k < tiersOn (*p); ++k)
        {
            EXPECT_EQ (p->lanes[(size_t) k].sourceKind, 2);
            EXPECT_EQ (tierInt (*p, k, "play"), 3);
            const int trig = tierInt (*p, k, "trig");
            EXPECT_TRUE (trig >= 2 && trig <= 4);
            EXPECT_LE (tierInt (*p, k, "warp"), 1);
        }
        const bool twoRules = p->name == "Reverse Swell" || p->name == "Reverse Octave";
        // The two reverse presets carry two rules, matching the LEARN preset for reverse swells,
        // which has two as well.
        EXPECT_EQ (p->recipe.count, twoRules ? 2 : 3);
        // The recipe must equal that of at least one LEARN preset. Editing a LEARN recipe
        // therefore means editing the SELF TIER rows that share it.
        bool fromLearn = false;
        for (const auto* l : learnPresets)
            fromLearn |= tiertest::sameRecipe (l->recipe, p->recipe);
        EXPECT_TRUE (fromLearn);
        if (settingOf (*p, "swing"))
        {
            EXPECT_TRUE (swung.count (p->name));
        }
    }

    // LEARN: one track tier per rule, and something to hear before the first take.
    for (const auto* p : learnPresets)
    {
        SCOPED_TRACE (p->name);
        EXPECT_EQ (p->recipe.count, p->name == "Learn Reverse Swells" ? 2 : 3);
        EXPECT_EQ (tiersOn (*p), p->recipe.count);
        for (int k = 0; k < p->recipe.count; ++k)
        {
            EXPECT_EQ (p->lanes[(size_t) k].sourceKind, 2);
            // Rule k belongs to tier k, and a rule's trigger uses the same numbers as the tier's
            // trig setting, so the two are compared directly.
            EXPECT_EQ (tierInt (*p, k, "trig"), p->recipe.rules[(size_t) k].trigger);
        }
    }

    // TRACK FOLLOWS: the track itself on the guide (free in "Track Notes Only"), gate or chop, the dry track off.
    EXPECT_EQ (inCategory ("TRACK FOLLOWS").size(), 9u);
    for (const auto* p : inCategory ("TRACK FOLLOWS"))
    {
        SCOPED_TRACE (p->name);
        EXPECT_EQ (tiersOn (*p), 1);
        EXPECT_EQ (p->lanes[0].sourceKind, 2);
        EXPECT_EQ (tierInt (*p, 0, "trig"), p->name == "Track Notes Only" ? 0 : 1);
        const int play = tierInt (*p, 0, "play");
        EXPECT_TRUE (play == 1 || play == 2);
        EXPECT_EQ (tierInt (*p, 0, "notes"), p->name == "Track Rhythm Only" ? 0 : 1);
        EXPECT_FLOAT_EQ (tierSetting (*p, 0, "level"), -4.4f);
        // Checked by position: a setting appended after dry fails here even if dry itself is still
        // 0.
        EXPECT_EQ (p->settings.back().paramId, "dry");
        EXPECT_EQ (p->settings.back().value, 0.0f);
    }
    EXPECT_EQ (tierInt (presetNamed ("Track Folded Keys"), 0, "fold"), 1);

    // ROLL: the roll page and its six settings, in the table's order, category by style.
    const char* rollIds[] = { "mode", "rollStyle", "roll", "rollTone", "rollPitch", "rollDecay", "humanize" };
    for (size_t i = 0; i < tier::rollPresetTable.size(); ++i)
    {
        const auto& row = tier::rollPresetTable[i];
        // The roll presets must follow each other in table order from index 129, so row 0 is
        // preset 129 and row 8, the first of style 1, is preset 137.
        const auto& p = tier::factoryPresets()[129 + i];
        SCOPED_TRACE (p.name);
        EXPECT_EQ (p.name, row.name);
        EXPECT_EQ (p.category, row.style == 0 ? "ROLL TIGHT" : row.style == 1 ? "ROLL SWING" : "ROLL HYPNOTIC");
        // Integer division groups the table in eights: rows 0 to 7 are style 0, rows 8 to 15 style
        // 1 and rows 16 to 23 style 2.
        EXPECT_EQ (row.style, (int) i / 8);
        // Fatal because the loop below indexes seven settings.
        ASSERT_EQ (p.settings.size(), 7u);
        // Listed in the order of rollIds, starting with 1 for the roll page. The comparison is
        // exact, so a preset must hold the table's floats unchanged.
        const float values[]
            = { 1.0f, (float) row.style, row.roll, row.ghostTone, row.ghostPitch, row.ghostDecay, row.humanize };
        for (size_t s = 0; s < 7; ++s)
        {
            EXPECT_EQ (p.settings[s].paramId, rollIds[s]);
            EXPECT_EQ (p.settings[s].value, values[s]);
        }
        EXPECT_TRUE (p.needsTrack);
        EXPECT_EQ (tiersOn (p), 0);
    }

    // FILL and VARIATION: programs only; the fill cycle everywhere, fill length or whole-loop amount.
    const auto segments = [] (const tier::Preset& p) { return (int) p.fill.count; };
    EXPECT_EQ (histogram ("FILL", segments), (std::map<int, int> { { 1, 21 }, { 2, 1 }, { 4, 7 }, { 8, 1 } }));
    // Here count is the number of segments and the second value is how many presets have it. That
    // second number is left open, unlike in FILL.
    for (const auto& [count, presets] : histogram ("VARIATION", segments))
        EXPECT_TRUE (count >= 5 && count <= 7) << count;
    for (const char* category : { "FILL", "VARIATION" })
        for (const auto* p : inCategory (category))
        {
            SCOPED_TRACE (p->name);
            // settingOf gives an optional, and an empty one never equals a number, so a missing
            // mode fails as well as a wrong one.
            EXPECT_EQ (settingOf (*p, "mode"), 2.0f);
            EXPECT_TRUE (settingOf (*p, "fillCycle").has_value());
            const bool whole = juce::String (category) == "VARIATION";
            // A FILL preset may leave fillAll out, which reads as 0; a VARIATION preset has to set
            // it to 1.
            EXPECT_EQ (settingOf (*p, "fillAll").value_or (0.0f), whole ? 1.0f : 0.0f);
            // With the next line, a preset carries exactly one of the two: an amount for the whole
            // loop or a length for the fill.
            EXPECT_EQ (settingOf (*p, "fillAmount").has_value(), whole);
            EXPECT_EQ (settingOf (*p, "fillLength").has_value(), !whole);
            EXPECT_TRUE (p->needsTrack);
        }
}

TEST_F (FactoryLibraryTest, TheRowsGivenInFullAreBuiltAsGiven)
{
    struct TierRow
    {
        int kind, builtin;
        const char* steps; // the on-steps as a pattern text, repeated over the preset's length
        // Settings listed here are compared and others are ignored, so a row states just the
        // values it wants to pin.
        std::vector<std::pair<const char*, float>> values;
    };
    const struct
    {
        const char* name;
        std::vector<TierRow> tiers;
    } rows[] = {
        { "Follow - Hit On Every Hit", { { 1, 1, "", { { "trig", 1 }, { "play", 3 }, { "level", -8 } } } } },
        { "Follow - Notes + Rhythm", { { 1, 6, "", { { "level", -7 }, { "notes", 1 } } } } },
        { "Follow - Kick Snare Hat Stack",
          { { 1, 5, "", { { "level", -7 }, { "band", 1 } } },
            { 1, 2, "", { { "level", -9 }, { "band", 2 } } },
            { 1, 3, "", { { "level", -11 }, { "pan", 0.3f }, { "band", 3 } } } } },
        { "Gate - Trance Accents",
          { { 1,
              10,
              "XoxXoxXoXoxXoxXo",
              { { "length", 0.55f }, { "attack", 1 }, { "release", 15 }, { "trig", 2 }, { "play", 1 } } } } },
        { "Gate - Call & Response",
          { { 1, 10, "x.x.x.x.........", { { "trig", 2 }, { "play", 1 }, { "length", 0.8f }, { "level", -6 } } },
            { 1, 11, "........x.x.x.x.", { { "level", -9 }, { "length", 0.8f }, { "key", 1 } } } } },
        { "Chop - 1/8 In Order",
          { { 1, 13, "x.x.x.x.x.x.x.x.", { { "order", 0 }, { "reverse", 0 }, { "length", 0.9f }, { "play", 2 } } } } },
        { "Rhythm - House Top",
          { { 1, 4, "..x...x...x...x.", { { "level", -10 } } },
            { 1, 2, "....X.......X...", { { "level", -9 } } },
            { 1, 3, "xoxoxoxoxoxoxoxo", { { "level", -15 } } } } },
        { "Melodic - Octave Bounce Bass",
          { { 1, 9, "x.u.x.u.x.u.x.u.", { { "level", -7 }, { "length", 0.8f }, { "notes", 1 } } } } },
        { "Octave Up Every Hit",
          { { 2,
              -1,
              "xxxxxxxxxxxxxxxx",
              { { "trig", 3 }, { "level", -6.93575f }, { "length", 0.7f }, { "tone", -0.1f }, { "pitch", 12 } } } } },
        { "Track Plays The Clip",
          { { 2,
              -1,
              "",
              { { "trig", 1 },
                { "play", 1 },
                { "attack", 3 },
                { "release", 40 },
                { "length", 1 },
                { "notes", 1 },
                { "level", -4.4f } } } } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto& p = presetNamed (row.name);
        // Catches extra tiers, which the loop below would not see because it visits the tiers
        // listed in the row.
        EXPECT_EQ (tiersOn (p), (int) row.tiers.size());
        for (size_t k = 0; k < row.tiers.size(); ++k)
        {
            const auto& t = row.tiers[k];
            EXPECT_EQ (p.lanes[k].sourceKind, t.kind);
            EXPECT_EQ (p.lanes[k].builtin, t.builtin);
            tier::StepArray expected {};
            tier::parseSteps (t.steps, expected);
            // One bar is enough, as each of these presets is 16 steps long. Velocity and semitones
            // are compared as well as the on flag, so swapping one on-step letter for another can
            // fail too.
            for (int i = 0; i < 16; ++i)
            {
                EXPECT_EQ (p.lanes[k].steps[(size_t) i].on, expected[(size_t) i].on) << "step " << i;
                EXPECT_EQ (p.lanes[k].steps[(size_t) i].semitones, expected[(size_t) i].semitones) << "step " << i;
                EXPECT_EQ (p.lanes[k].steps[(size_t) i].velocity, expected[(size_t) i].velocity) << "step " << i;
            }
            for (const auto& [suffix, v] : t.values)
                EXPECT_FLOAT_EQ (tierSetting (p, (int) k, suffix), v) << suffix;
        }
    }

    const auto& octave = presetNamed ("Octave Up Every Hit");
    // Fatal because the third rule is read next.
    ASSERT_EQ (octave.recipe.count, 3);
    // The values are positional, so they depend on the field order of the rule type.
    EXPECT_TRUE (
        tiertest::sameRule (octave.recipe.rules[2], { 0, 5, 4, 1, 0.45f, 0.25f, 0.4f, 0.7f, 0, false, false }));
    // Stricter than the category test, which accepts a match with any LEARN preset; this names the
    // one that must match.
    EXPECT_TRUE (tiertest::sameRecipe (presetNamed ("Learn Accent Octaves").recipe, octave.recipe));

    const auto& learn = presetNamed ("Learn Accent Octaves");
    EXPECT_EQ (onSteps (learn.lanes[0].steps), (std::vector<int> { 0, 4, 8, 12 }));
    // Steps count from 0, so these lie one 16th after beats two, three and four, which start at
    // steps 4, 8 and 12.
    EXPECT_EQ (onSteps (learn.lanes[2].steps), (std::vector<int> { 5, 9, 13 }));
    // The expected level is written to four decimals, so it is compared within 0.001 instead of
    // exactly.
    EXPECT_NEAR (tierSetting (learn, 2, "level"), -12.0412f, 1e-3);
    // The hint is joined on directly, so any space between the sentences has to be part of the
    // hint itself.
    EXPECT_EQ (learn.description, juce::String ("Accents +12, beats -12, ghosts in the gaps.") + tier::learnHint);
    EXPECT_EQ (settingOf (presetNamed ("Track Plays The Clip"), "dry"), 0.0f);

    // Compares the listed settings and the entire fill program, in order. The fatal size check
    // returns from this lambda and not from the test, so the next program is still checked after a
    // mismatch.
    const auto expectFill = [] (const char* name, std::vector<std::pair<const char*, float>> settings,
                                std::vector<tier::FillSegment> program)
    {
        SCOPED_TRACE (name);
        const auto& p = presetNamed (name);
        for (const auto& [id, v] : settings)
            EXPECT_EQ (settingOf (p, id), v) << id;
        ASSERT_EQ (p.fill.count, (int) program.size());
        for (size_t i = 0; i < program.size(); ++i)
        {
            EXPECT_EQ (p.fill.segments[i].op, program[i].op);
            EXPECT_EQ (p.fill.segments[i].a, program[i].a);
            EXPECT_EQ (p.fill.segments[i].b, program[i].b);
        }
    };
    // Each segment is op, a, b, and its place in the list matters: the same segments in another
    // order fail.
    expectFill ("Classic 7-8 Turn", { { "mode", 2 }, { "fillCycle", 3 }, { "fillLength", 2 } },
                { { 6, 0, 0 }, { 5, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 } });
    expectFill ("Whole Loop Light", { { "mode", 2 }, { "fillAll", 1 }, { "fillAmount", 0.2f }, { "fillCycle", 3 } },
                { { 6, 0, 0 }, { 5, 0, 0 }, { 1, 1, 0 }, { 4, 12, 0 }, { 2, 1, 0 }, { 8, 1, 0 }, { 5, 6, 0 } });

    const struct
    {
        const char* name;
        int style;
        // Follows the order of the ids array in the loop below: roll, tone, pitch, decay,
        // humanize.
        float values[5];
    } rolls[] = { { "Tight Rolling Hats", 0, { 0.55f, 0.6f, 0, 0.35f, 0.2f } },
                  { "Afro Swing Shakers", 1, { 0.6f, 0.55f, 0, 0.35f, 0.4f } },
                  { "Hypnotic Echo Ghosts", 2, { 0.6f, 0.4f, 0, 0.55f, 0.25f } } };
    for (const auto& r : rolls)
    {
        SCOPED_TRACE (r.name);
        const auto& p = presetNamed (r.name);
        EXPECT_EQ (settingOf (p, "rollStyle"), (float) r.style);
        const char* ids[] = { "roll", "rollTone", "rollPitch", "rollDecay", "humanize" };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (settingOf (p, ids[i]), r.values[i]) << ids[i];
    }
    EXPECT_EQ (presetNamed ("Follow - Hit On Every Hit").description,
               "A rim on every hit of the guide. Drop your own one-shot on tier 1.");
    EXPECT_EQ (presetNamed ("Hypnotic Echo Ghosts").description, "Ghosts that echo on dotted 8ths.");
}
