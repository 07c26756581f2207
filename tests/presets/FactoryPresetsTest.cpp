/*
 * Checks the built-in preset library and what loading one of its presets does to a processor. The
 * first test pins the list itself; the others build a TierProcessor, put settings or model data in
 * place, call loadFactoryPreset and read the result back through parameters, tiers, the store and
 * the status text. A load must also be a single undo step that carries parameters, model, preset
 * name and host program together. The undo tests clear the history after their setup, so that the
 * next undo can only reach the load.
 */
#include "processor/ProcessorFixture.h"

#include "model/Parameters.h"
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"

#include <set>

namespace
{
class FactoryPresetsTest : public tiertest::ProcessorFixture
{
protected:
    static juce::String presetNameOf (tier::TierProcessor& p) { return p.store.getPresetName(); }
};
} // namespace

// Order matters because a preset is addressed by its index: loadFactoryPreset takes one and the
// store keeps one. An insertion in the middle shifts each later preset, and it has to show up
// here.
TEST_F (FactoryPresetsTest, LibraryOrderCategoriesAndWhatNeedsTheTrack)
{
    const auto& presets = tier::factoryPresets();
    ASSERT_EQ (presets.size(), 189u);
    EXPECT_EQ (&presets, &tier::factoryPresets()); // built once

    // One block of neighbouring presets that share a category, covering indices first to first +
    // count - 1. FOLLOW, for example, has first 1 and count 17, so it ends at index 17 and GATE
    // starts at 18.
    struct Run
    {
        const char* category;
        int first, count;
        const char* firstName;
        const char* lastName;
    };
    const Run runs[] = {
        { "INIT", 0, 1, "INIT", "INIT" },
        { "FOLLOW", 1, 17, "Follow - Hit On Every Hit", "Follow - Loop Locked" },
        { "GATE", 18, 14, "Gate - Trance 1/16", "Gate - Call & Response" },
        { "CHOP", 32, 9, "Chop - 1/8 In Order", "Chop - Top Loop Re-Chop" },
        { "RHYTHM", 41, 20, "Rhythm - Four On The Floor", "Rhythm - Perc Conversation" },
        { "MELODIC", 61, 10, "Melodic - Octave Bounce Bass", "Melodic - Sub Octave Drop" },
        { "SELF TIER", 71, 40, "Octave Up Every Hit", "Stereo Octave Split" },
        { "LEARN", 111, 9, "Learn Accent Octaves", "Learn Reverse Swells" },
        { "TRACK FOLLOWS", 120, 9, "Track Plays The Clip", "Track Folded Keys" },
        { "ROLL TIGHT", 129, 8, "Tight Rolling Hats", "Tech Dark Shuffle" },
        { "ROLL SWING", 137, 8, "Afro Swing Shakers", "Bongo Shadows" },
        { "ROLL HYPNOTIC", 145, 8, "Hypnotic Echo Ghosts", "Hypnotic Glass" },
        { "FILL", 153, 30, "Classic 7-8 Turn", "Bass 7-8 Octaves" },
        { "VARIATION", 183, 6, "Whole Loop Light", "Drum Loop Mangler" },
    };
    // Running total of the blocks walked so far. It must equal the next block's first, so a gap or
    // an overlap fails at the block where it begins: 1 + 17 + 14 = 32, which is where CHOP starts.
    int covered = 0;
    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.category);
        EXPECT_EQ (covered, run.first);
        for (int i = run.first; i < run.first + run.count; ++i)
            EXPECT_EQ (presets[(size_t) i].category, run.category);
        EXPECT_EQ (presets[(size_t) run.first].name, run.firstName);
        EXPECT_EQ (presets[(size_t) (run.first + run.count - 1)].name, run.lastName);
        covered += run.count;
    }
    EXPECT_EQ (covered, 189);

    std::set<juce::String> names;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_TRUE (presets[i].name.isNotEmpty());
        EXPECT_TRUE (names.insert (presets[i].name).second) << presets[i].name;
        // The flag splits the library in two at SELF TIER. The six blocks before it add up to 1 +
        // 17 + 14 + 9 + 20 + 10 = 71 presets that do not need the track; from index 71 on each one
        // does.
        EXPECT_EQ (presets[i].needsTrack, i >= 71) << presets[i].name;
    }
}

TEST_F (FactoryPresetsTest, InitTurnsTheTiersOffAndKeepsTheUsersSettings)
{
    tier::TierProcessor p (false, false);
    // The user's own settings, and settings any preset may change.
    const std::pair<const char*, float> kept[]
        = { { "sense", 0.9f }, { "keyRoot", 4.0f },   { "scale", 2.0f },       { "output", -3.0f },
            { "guide", 3.0f }, { "guideHear", 0.0f }, { "guideLevel", -12.0f } };
    // These start away from the values expected after the load, so a skipped one is noticed: mix
    // goes from 0.2 to 1 and t1level from -20 to -6.
    const std::pair<const char*, float> reset[] = { { "mode", 2.0f }, { "mix", 0.2f },   { "t1level", -20.0f },
                                                    { "t3on", 1.0f }, { "seed", 55.0f }, { "t4trig", 4.0f } };
    for (const auto& [id, v] : kept)
        p.setParameterValue (id, v);
    for (const auto& [id, v] : reset)
        p.setParameterValue (id, v);

    auto userSample = std::make_shared<tier::SampleData>();
    // Three tiers with three kinds of source. Tier 0 holds a sample with no built-in index set and
    // must keep it, tier 1 holds one with built-in index 4 and must lose it, and tier 2 is set to
    // the track and must fall back to kind 0. The pattern, fill and recipe numbers differ from
    // what INIT brings.
    p.store.modify (
        [&] (tier::Model& m)
        {
            m.tiers[0].kind = 1; // a dropped sample
            m.tiers[0].sample = userSample;
            m.tiers[0].name = "mine";
            m.tiers[0].steps[3].on = 1;
            m.tiers[1].kind = 1; // a built-in sound
            m.tiers[1].builtin = 4;
            m.tiers[1].sample = std::make_shared<tier::SampleData>();
            m.tiers[1].name = "Closed Hat";
            m.tiers[2].kind = 2; // the track itself
            m.tiers[2].name = "TRACK";
            m.pattern.length = 32;
            m.fillProgram.count = 9;
            m.recipe.count = 2;
        });
    p.store.setPresetName ("Something");
    p.store.setUserPreset (true);
    p.store.setFactoryIndex (50);

    // A negative index is clamped to 0, which is INIT.
    p.loadFactoryPreset (-5);

    for (const auto& [id, v] : kept)
        EXPECT_FLOAT_EQ (p.getParameterValue (id), v) << id;
    EXPECT_EQ (p.getParameterValue ("mode"), 0.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue ("mix"), 1.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue ("t1level"), -6.0f);
    EXPECT_EQ (p.getParameterValue ("seed"), 1.0f);
    EXPECT_EQ (p.getParameterValue ("t4trig"), 1.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (p.getParameterValue (tier::tierParamId (k, "on")), 0.0f);

    const auto t0 = p.getTier (0);
    // Pointers are compared, since the tier has to go on sharing the user's own sample object
    // rather than hold an equal copy.
    EXPECT_EQ (t0.sample.get(), userSample.get());
    EXPECT_EQ (t0.name, "mine");
    EXPECT_EQ (t0.steps[3].on, 0); // steps come from the preset
    EXPECT_EQ (p.getTier (1).kind, 0);
    EXPECT_EQ (p.getTier (1).sample, nullptr);
    EXPECT_EQ (p.getTier (1).builtin, -1);
    EXPECT_EQ (p.getTier (2).kind, 0);
    EXPECT_TRUE (p.getTier (2).name.isEmpty());

    const auto model = p.store.copyModel();
    EXPECT_EQ (model.pattern.length, 16);
    EXPECT_EQ (model.pattern.stepsPerBar, 16);
    EXPECT_EQ (model.fillProgram.count, 4);
    EXPECT_EQ (model.recipe.count, 0);
    EXPECT_EQ (presetNameOf (p), "INIT");
    EXPECT_EQ (p.store.getFactoryIndex(), 0);
    EXPECT_FALSE (p.store.isUserPreset());
    EXPECT_EQ (p.getStatus(), "Nothing loaded. Drop a sample on a tier, or pick a preset.");
}

TEST_F (FactoryPresetsTest, IndexIsClampedAndTheChangeIsAnnounced)
{
    tier::TierProcessor p (false, false);
    const auto before = p.store.changeCount();
    // Far past the end, so it is clamped to the last entry, 189 - 1 = 188.
    p.loadFactoryPreset (100000);
    EXPECT_EQ (p.store.getFactoryIndex(), 188);
    EXPECT_EQ (presetNameOf (p), "Drum Loop Mangler");
    // The count must rise by two or more; the exact number is left open, so a load may announce
    // more changes than that.
    EXPECT_GE (p.store.changeCount(), before + 2);
}

TEST_F (FactoryPresetsTest, APresetLoadIsOneUndoStepNamedPreset)
{
    tier::TierProcessor p (false, false);
    p.setParameterValue ("mix", 0.4f);
    p.store.modify (
        [] (tier::Model& m)
        {
            m.tiers[2].kind = 2; // the track itself
            m.tiers[2].name = "TRACK";
        });
    // Drops the steps made by the setup above. Otherwise the final canUndo could still find them,
    // and the test could not tell whether the load made one step or several.
    p.clearUndoHistory();

    p.loadFactoryPreset (0);
    EXPECT_EQ (p.getTier (2).kind, 0);
    EXPECT_FLOAT_EQ (p.getParameterValue ("mix"), 1.0f);
    ASSERT_TRUE (p.store.undoManager().canUndo());
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Preset");

    ASSERT_TRUE (p.store.undoManager().undo());
    EXPECT_FLOAT_EQ (p.getParameterValue ("mix"), 0.4f);
    EXPECT_EQ (p.getTier (2).kind, 2);
    EXPECT_EQ (p.getTier (2).name, "TRACK");
    EXPECT_FALSE (p.store.undoManager().canUndo());
}

TEST_F (FactoryPresetsTest, EveryPresetAppliesAsOneStepThatUndoesWholly)
{
    // One instance walks the whole library from a setting of the user's own: each preset is one
    // undo step "Preset" whose undo gives that setting back, parameters and model together.
    tier::TierProcessor p (true, false);
    p.setParameterValue ("swing", 0.33f);
    p.setParameterValue ("sense", 0.9f);
    p.editTier (
        3, [] (tier::TierProcessor::Tier& t) { t.steps[7].on = 1; }, false);
    p.clearUndoHistory();

    // Reads the normalised value of each parameter in list order, so two snapshots compare as
    // plain vectors. The comparison is exact: an undo that only came close would fail.
    const auto parameterValues = [&p]
    {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        return values;
    };
    const auto paramsBefore = parameterValues();
    const auto programBefore = p.writeProgram (false);
    const auto identityBefore = p.store.getPresetIdentity();
    const auto hostProgramBefore = p.getCurrentProgram();
    const auto& presets = tier::factoryPresets();

    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE (presets[i].name.toStdString());
        p.loadFactoryPreset ((int) i);
        EXPECT_EQ (p.getStatus(), presets[i].description);
        EXPECT_EQ (presetNameOf (p), presets[i].name);
        EXPECT_EQ (p.store.getFactoryIndex(), (int) i);
        EXPECT_FALSE (p.store.isUserPreset());
        EXPECT_FLOAT_EQ (p.getParameterValue ("sense"), 0.9f); // the user's own
        EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Preset");

        ASSERT_TRUE (p.store.undoManager().undo());
        EXPECT_FALSE (p.store.undoManager().canUndo());
        EXPECT_TRUE (parameterValues() == paramsBefore);
        EXPECT_TRUE (p.writeProgram (false).isEquivalentTo (programBefore));
        EXPECT_TRUE (p.store.getPresetIdentity() == identityBefore) << p.store.getPresetName();
        EXPECT_EQ (p.getCurrentProgram(), hostProgramBefore);
        // The undone load could still be redone, so the history is cleared to give the next preset
        // an empty one.
        p.clearUndoHistory();
    }
}

// The preset's name, its user flag and the host's program go back and forth with the sound, so the
// header, the star, "<" and ">" and the host describe what is heard after an undo or a redo.
TEST_F (FactoryPresetsTest, UndoAndRedoOfAPresetBringItsNameAndProgramBackWithIt)
{
    const auto folder = juce::File::createTempFile ("presets");
    ASSERT_TRUE (folder.createDirectory());
    // before brings the processor to a starting identity, and step is the action to undo and redo.
    // The history is cleared between the two, so the undo cannot reach back into before.
    struct Case
    {
        const char* name;
        std::function<void (tier::TierProcessor&)> before, step;
    };
    const Case cases[] = {
        { "factory preset", [] (tier::TierProcessor&) {}, [] (tier::TierProcessor& p) { p.loadFactoryPreset (40); } },
        { "factory reset", [] (tier::TierProcessor& p) { p.loadFactoryPreset (12); },
          [] (tier::TierProcessor& p) { p.resetToFactoryDefault(); } },
        { "a user preset, then a factory one",
          [&folder] (tier::TierProcessor& p)
          {
              p.setParameterValue ("swing", 0.3f);
              p.savePresetToFile (folder.getChildFile ("Mine.tier"));
              ASSERT_TRUE (p.store.isUserPreset());
          },
          [] (tier::TierProcessor& p) { p.loadFactoryPreset (7); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tier::TierProcessor p (true, false);
        c.before (p);
        p.clearUndoHistory();
        const auto earlier = p.store.getPresetIdentity();
        const auto earlierProgram = p.getCurrentProgram();
        c.step (p);
        const auto later = p.store.getPresetIdentity();
        const auto laterProgram = p.getCurrentProgram();
        // If step left the identity as it was, the checks below would pass without proving
        // anything, so such a case stops here.
        ASSERT_FALSE (later == earlier);

        ASSERT_TRUE (p.store.undoManager().undo());
        EXPECT_EQ (p.store.getPresetName(), earlier.name);
        EXPECT_EQ (p.store.isUserPreset(), earlier.user);
        EXPECT_EQ (p.getCurrentProgram(), earlierProgram);
        ASSERT_TRUE (p.store.undoManager().redo());
        EXPECT_EQ (p.store.getPresetName(), later.name);
        EXPECT_EQ (p.store.isUserPreset(), later.user);
        EXPECT_EQ (p.getCurrentProgram(), laterProgram);
    }
    folder.deleteRecursively();
}
