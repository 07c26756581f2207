/*
 * Builds saved states in the older layout, restores them through the processor and reads back what
 * they became. legacyState turns parameter values and optional lanes into bytes, restore hands
 * those to setStateInformation, and the tests then look at parameters, tiers and the preset store.
 * The old mode value steers the result: it decides the new page and whether tier one is filled
 * from lanes, from the one-voice parameters or not at all. The last test calls the value lookup
 * directly on a bare tree.
 */
#include "processor/ProcessorFixture.h"

#include "model/ProgramTree.h"
#include "presets/LegacyState.h"
#include "presets/StateBytes.h"
#include "processor/TierProcessor.h"

#include <cmath>
#include <map>
#include <optional>

// States of the previous format, built from its description: old parameter IDs and "LANE"
// children in place of tiers.
namespace
{
// Only the attributes listed here are written to the tree, so leaving one out tests the conversion
// of a lane that lacks it.
struct Lane
{
    std::map<juce::String, juce::var> attributes;
};

// Passing nullopt leaves out the PROGRAM child altogether, while an empty vector would still write
// one with its length and no lanes.
juce::MemoryBlock legacyState (const std::map<juce::String, float>& params,
                               const std::optional<std::vector<Lane>>& lanes, bool userPreset = false)
{
    juce::ValueTree state ("TIER_STATE");
    state.setProperty ("version", 2, nullptr);
    state.setProperty ("preset", "Old Groove", nullptr);
    state.setProperty ("userPreset", userPreset, nullptr);
    state.setProperty ("factory", 5, nullptr);

    juce::ValueTree p ("PARAMS");
    for (const auto& [id, value] : params)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        p.appendChild (param, nullptr);
    }
    state.appendChild (p, nullptr);

    if (lanes)
    {
        juce::ValueTree program ("PROGRAM");
        program.setProperty ("length", 16, nullptr);
        for (const auto& lane : *lanes)
        {
            juce::ValueTree l ("LANE");
            for (const auto& [name, value] : lane.attributes)
                l.setProperty (name, value, nullptr);
            program.appendChild (l, nullptr);
            // Other children between lanes are skipped and do not count.
            program.appendChild (juce::ValueTree ("NOTE"), nullptr);
        }
        state.appendChild (program, nullptr);
    }

    return tiertest::bytesOf (state);
}

// Gives the text of a step list with a single hit, for a lane's "steps" attribute. The index is
// not checked, so it must lie inside StepArray.
juce::String stepsWithOn (int step)
{
    tier::StepArray steps {};
    steps[(size_t) step].on = 1;
    return tier::formatStepList (steps);
}

class LegacyStateTest : public tiertest::ProcessorFixture
{
protected:
    static void restore (tier::TierProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
};
} // namespace

// A missing mode or 0 gives page 0, as does 1; 2 gives 1 and 3 gives 2, and the unknown 9 falls
// back to page 0. Each case also carries a playing lane, which shows separately whether lanes were
// converted.
TEST_F (LegacyStateTest, OldPagesBecomeTheNewPages)
{
    struct Case
    {
        std::optional<float> mode;
        float page;
    };
    const Case cases[] { { std::nullopt, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 0.0f },
                         { 2.0f, 1.0f },         { 3.0f, 2.0f }, { 9.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode ? *c.mode : -1.0f);
        std::map<juce::String, float> params { { "swing", 0.25f }, { "seed", 77.0f } };
        if (c.mode)
            params["mode"] = *c.mode;
        // The fill page converts no lanes, even one that played.
        Lane playing { { { "on", true }, { "level", 1.0 } } };

        tier::TierProcessor p (true, false);
        restore (p, legacyState (params, std::vector<Lane> { playing }));
        EXPECT_EQ (p.getParameterValue ("mode"), c.page);
        EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.25f);
        EXPECT_EQ (p.getParameterValue ("seed"), 77.0f);
        // Mode 9 lands on page 0 as well, yet its lane is not converted and tier one stays at kind
        // 0. Mode 1 does end with kind 2, but as the one-voice track, so the check below joins
        // both conditions.
        const bool lanesConverted = !c.mode || *c.mode == 0.0f;
        EXPECT_EQ (p.getTier (0).kind, (lanesConverted || (c.mode && *c.mode == 1.0f)) ? 2 : 0);
        EXPECT_EQ (p.store.getPresetName(), "Old Groove");
        EXPECT_EQ (p.store.getFactoryIndex(), 5);
        EXPECT_TRUE (p.store.isUserPreset()); // forced for this format, though stored false
        EXPECT_FALSE (p.store.undoManager().canUndo());
    }
}

// The old octave becomes semitones, 1 giving a pitch of 12. The old mix turns into a dry level
// beside a full mix: 0.3 gives dry 1 - 0.3 = 0.7 and mix 1, and with no old mix dry is 0.
TEST_F (LegacyStateTest, OneVoiceModeBecomesTierOneAsTheTrack)
{
    struct Case
    {
        const char* what;
        std::map<juce::String, float> params;
        // The keys are pointers, so the map compares addresses, not text. That is enough for
        // walking through it, as below, but a lookup by ID could miss.
        std::map<const char*, float> expected;
    };
    // Sources move up by one on their way to guide: 1 becomes 2, 2 becomes 3, and 7 is limited to
    // 3 and becomes 4. A missing source gives 0.
    const Case cases[] {
        { "no other old values",
          { { "mode", 1.0f } },
          { { "t1on", 1.0f },
            { "t1trig", 1.0f },
            { "t1play", 1.0f },
            { "t1notes", 1.0f },
            { "t1attack", 3.0f },
            { "t1release", 40.0f },
            { "t1glide", 15.0f },
            { "t1pitch", 0.0f },
            { "t1level", -4.4f },
            { "dry", 0.0f },
            { "guide", 0.0f },
            { "mix", 1.0f } } },
        { "octave up, clip guide, chopped free rhythm, half mix",
          { { "mode", 1.0f },
            { "octave", 1.0f },
            { "mSource", 2.0f },
            { "mRhythm", 0.0f },
            { "mChop", 1.0f },
            { "mPitch", 0.0f },
            { "mix", 0.3f },
            { "fold", 1.0f } },
          { { "t1pitch", 12.0f },
            { "guide", 3.0f },
            { "t1trig", 0.0f },
            { "t1play", 2.0f },
            { "t1notes", 0.0f },
            { "dry", 0.7f },
            { "mix", 1.0f },
            { "t1fold", 1.0f } } },
        { "sidechain, and a source beyond the list clamps to it",
          { { "mode", 1.0f }, { "mSource", 7.0f } },
          { { "guide", 4.0f } } },
        { "MIDI in", { { "mode", 1.0f }, { "mSource", 1.0f } }, { { "guide", 2.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tier::TierProcessor p (true, false);
        restore (p, legacyState (c.params, std::nullopt));
        EXPECT_EQ (p.getTier (0).kind, 2);
        EXPECT_EQ (p.getTier (0).name, "TRACK");
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (p.getParameterValue (id), value, 1e-4f) << id;
        // The other tiers stay as INIT left them.
        EXPECT_EQ (p.getParameterValue ("t2on"), 0.0f);
    }
}

TEST_F (LegacyStateTest, LanesBecomeTracksWithTheirParameters)
{
    // Triggers 0 and 1 become 3 and 2. Numbers outside the old list move to its nearest end, so 5
    // ends as 4 and -3 as 3.
    const std::vector<Lane> lanes {
        { { { "on", true },
            { "semis", 7 },
            { "level", 0.5 },
            { "pan", -0.4 },
            { "tone", 1.0 },
            { "decay", 0.3 },
            { "trigger", 0 },
            { "reverse", true },
            { "tape", true },
            { "steps", stepsWithOn (3) } } },
        { { { "on", false }, { "semis", -5 }, { "level", 0.0 }, { "tone", 0.2 }, { "trigger", 1 } } },
        { { { "on", true }, { "trigger", 5 }, { "level", 2.0 } } },
        { { { "on", true }, { "trigger", -3 }, { "steps", stepsWithOn (9) } } },
        { { { "on", true }, { "semis", 12 } } }, // a fifth lane is left out
    };

    tier::TierProcessor p (true, false);
    // Switched on beforehand, so that reading 0 after the restore proves the restore turned it
    // off.
    p.setParameterValue ("t2on", 1.0f);
    restore (p, legacyState ({ { "mode", 0.0f }, { "depth", 1.0f } }, lanes));

    EXPECT_EQ (p.getTier (0).kind, 2);
    EXPECT_EQ (p.getTier (0).steps[3].on, 1);
    EXPECT_EQ (p.getParameterValue ("t1on"), 1.0f);
    EXPECT_EQ (p.getParameterValue ("t1pitch"), 7.0f);
    EXPECT_NEAR (p.getParameterValue ("t1level"), -6.02f, 0.06f);
    EXPECT_NEAR (p.getParameterValue ("t1pan"), -0.4f, 1e-4f);
    EXPECT_NEAR (p.getParameterValue ("t1tone"), 0.0f, 1e-4f);
    EXPECT_NEAR (p.getParameterValue ("t1length"), 0.3f, 1e-4f);
    EXPECT_EQ (p.getParameterValue ("t1trig"), 3.0f);
    EXPECT_EQ (p.getParameterValue ("t1reverse"), 1.0f);
    EXPECT_EQ (p.getParameterValue ("t1warp"), 1.0f);
    EXPECT_EQ (p.getParameterValue ("t1play"), 3.0f);

    // A silent lane keeps its tier empty but still converts its parameters.
    EXPECT_EQ (p.getTier (1).kind, 0);
    EXPECT_EQ (p.getParameterValue ("t2on"), 0.0f);
    EXPECT_EQ (p.getParameterValue ("t2pitch"), -5.0f);
    EXPECT_NEAR (p.getParameterValue ("t2level"), -40.0f, 0.06f);
    EXPECT_NEAR (p.getParameterValue ("t2tone"), -0.8f, 1e-4f);
    EXPECT_EQ (p.getParameterValue ("t2trig"), 2.0f);
    EXPECT_EQ (p.getParameterValue ("t2warp"), 0.0f);

    EXPECT_EQ (p.getParameterValue ("t3trig"), 4.0f); // beyond the list: in gaps
    EXPECT_NEAR (p.getParameterValue ("t3level"), 6.02f, 0.06f);
    EXPECT_EQ (p.getParameterValue ("t4trig"), 3.0f); // below it: on hits
    EXPECT_EQ (p.getTier (3).steps[9].on, 1);
    EXPECT_EQ (p.getParameterValue ("t4pitch"), 0.0f); // not the fifth lane's 12

    // What the audio thread plays is the converted model, tracks included.
    int tracks = 0;
    for (int k = 0; k < 4; ++k)
        tracks += p.getTier (k).kind == 2 ? 1 : 0;
    // Lanes one, three and four count; the second is off and the fifth has no tier to go to.
    EXPECT_EQ (tracks, 3);
}

// The old depth multiplies the lane's gain: 1.0 * 0.5 = 0.5, or -6.02 dB, the same as a level of
// 0.5 at full depth.
TEST_F (LegacyStateTest, DepthScalesTheLaneLevels)
{
    tier::TierProcessor p (true, false);
    restore (p, legacyState ({ { "depth", 0.5f } }, std::vector<Lane> { { { { "on", true }, { "level", 1.0 } } } }));
    EXPECT_NEAR (p.getParameterValue ("t1level"), -6.02f, 0.06f);
}

// The second constructor argument, false in the other tests, makes this the instrument. The lane
// is on with semis 5, yet the tier's pitch and "on" stay at 0 and it gets no source.
TEST_F (LegacyStateTest, TheInstrumentKeepsGlobalsPageAndStepsButMakesNoTracks)
{
    tier::TierProcessor p (true, true);
    restore (p,
             legacyState ({ { "mode", 0.0f }, { "swing", 0.2f }, { "keyRoot", 3.0f } },
                          std::vector<Lane> { { { { "on", true }, { "semis", 5 }, { "steps", stepsWithOn (2) } } } }));
    EXPECT_EQ (p.getTier (0).kind, 0);
    EXPECT_EQ (p.getTier (0).steps[2].on, 1);
    EXPECT_EQ (p.getParameterValue ("t1pitch"), 0.0f);
    EXPECT_EQ (p.getParameterValue ("t1on"), 0.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue ("swing"), 0.2f);
    EXPECT_EQ (p.getParameterValue ("keyRoot"), 3.0f);
    EXPECT_TRUE (p.store.isUserPreset());
}

// Each fallback differs from the values stored under its ID, so a result shows whether the stored
// value or the fallback was used.
TEST_F (LegacyStateTest, OldValuesThatAreMissingOrNotNumbersTakeTheirFallback)
{
    juce::ValueTree params ("PARAMS");
    // Appends without looking for an earlier entry, which is what allows two for "swing". The
    // double lets NaN and infinity reach the tree unchanged.
    const auto add = [&params] (const char* id, double value)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        params.appendChild (param, nullptr);
    };
    add ("swing", 0.1);
    add ("swing", 0.4); // the first of an ID counts
    add ("width", std::nan (""));
    add ("roll", std::numeric_limits<double>::infinity());

    EXPECT_FLOAT_EQ (tier::legacyParamValue (params, "swing", 9.0f), 0.1f);
    EXPECT_EQ (tier::legacyParamValue (params, "width", 0.6f), 0.6f);
    EXPECT_EQ (tier::legacyParamValue (params, "roll", 0.5f), 0.5f);
    EXPECT_EQ (tier::legacyParamValue (params, "absent", 2.0f), 2.0f);
    EXPECT_EQ (tier::legacyParamValue (juce::ValueTree(), "swing", 3.0f), 3.0f);
}
