/*
 * Checks what edits to a TierProcessor leave in its undo history, and that undo and redo bring
 * back the model and the parameters they should. The tests make a processor, run edit calls on it,
 * then compare values, undo step counts or whole program trees from writeProgram before and after
 * moving through the history. Parameter moves reach the history from a timer, so tests that count
 * or undo them pump messages first. The last test generalises the fixed cases: it walks through
 * seeded random operations, keeps one tree per undo step and replays the history in both
 * directions.
 */
#include "processor/ModelTestSupport.h"

#include "analysis/AnalyseSample.h"
#include "model/ModelAction.h"
#include "model/Parameters.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

namespace
{
class EditsUndoTest : public tiertest::ModelFixture
{
};

// The smallest edit that changes the model. It is its own inverse, so calling it twice puts the
// step back, which the tests use for a gesture with no net effect. Step 5 is off in a new
// processor.
void toggleStep (tier::TierSlot& t)
{
    t.steps[5].on = t.steps[5].on != 0 ? 0 : 1;
}

// Counts the steps that can still be undone: juce::UndoManager lists descriptions from the current
// position backwards, so the number falls after an undo and rises again after a redo.
int undoSteps (const juce::UndoManager& um)
{
    return (int) um.getUndoDescriptions().size();
}
} // namespace

TEST_F (EditsUndoTest, NestingRecordsOnlyTheOutermostChange)
{
    tier::TierProcessor p (false, false);
    auto& um = p.store.undoManager();
    ASSERT_FALSE (um.canUndo());

    // An unbalanced end does nothing.
    p.endEdit ("Stray", false);
    // The depth has to stay at 0 rather than drop to -1, or the next beginEdit would not count as
    // the outermost one.
    EXPECT_EQ (p.store.openEdits(), 0);
    EXPECT_FALSE (um.canUndo());

    // Inner pairs only nest; the outer close records one step under its own name.
    p.beginEdit();
    p.beginEdit();
    // The depth goes 1, 2, then 3 inside this call and back to 2. The endEdit named "Inner" brings
    // it to 1, so the change to the step is in the model but not yet in the history.
    p.editTier (0, toggleStep, true); // nests too
    p.endEdit ("Inner", false);
    EXPECT_FALSE (um.canUndo());
    EXPECT_EQ (p.store.openEdits(), 1);
    p.endEdit ("Drag steps", false);
    EXPECT_EQ (p.store.openEdits(), 0);
    ASSERT_TRUE (um.canUndo());
    EXPECT_EQ (um.getUndoDescription(), "Drag steps");
    EXPECT_EQ (undoSteps (um), 1);

    // A gesture that ends where it began records nothing.
    p.beginEdit();
    // The step is on at this point, so the two toggles take it to off and back to on. The closing
    // endEdit finds the model as it was at beginEdit, and the count stays at 1.
    p.editTier (0, toggleStep, false);
    p.editTier (0, toggleStep, false);
    p.endEdit ("Drag steps", false);
    EXPECT_EQ (undoSteps (um), 1);

    // A change outside any edit is published but not recorded.
    const auto counter = p.store.changeCount();
    p.editTier (1, toggleStep, false);
    EXPECT_GT (p.store.changeCount(), counter);
    EXPECT_EQ (undoSteps (um), 1);
    EXPECT_EQ (p.getTier (1).steps[5].on, 1);
}

TEST_F (EditsUndoTest, BadIndexesAndPatternClamps)
{
    tier::TierProcessor p (false, false);
    // Tiers are held in an array of five, so 5 is the first index past the end and -1 the last one
    // before the start. An unchanged change count shows that the call was dropped, not just left
    // unrecorded.
    for (int bad : { -1, 5, 99 })
    {
        const auto counter = p.store.changeCount();
        p.editTier (bad, toggleStep, true);
        EXPECT_EQ (p.store.changeCount(), counter) << bad;
        EXPECT_FALSE (p.store.undoManager().canUndo()) << bad;
    }

    struct Case
    {
        int set, expected;
    };
    // Lengths are held to 1 to 64. The callback writes the raw number and the limit is applied by
    // the time the model is read: 0 and -7 become 1, 100 becomes 64, and 33 shows that a length in
    // range is left alone.
    for (const auto& c : { Case { 0, 1 }, Case { 100, 64 }, Case { -7, 1 }, Case { 33, 33 } })
    {
        p.editPattern (
            [&] (tier::Pattern& pat, std::array<tier::TierSlot, 5>&, tier::FillProgram&) { pat.length = c.set; }, true);
        EXPECT_EQ (p.store.copyModel().pattern.length, c.expected) << c.set;
    }
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Edit pattern");
}

TEST_F (EditsUndoTest, UndoAndRedoRestoreExactTreesAndForgottenSamples)
{
    tier::TierProcessor p (false, false);
    auto& um = p.store.undoManager();

    const auto first = p.writeProgram (false);
    {
        // The inner block ends the life of this local handle, so the test does not keep the first
        // sample alive by itself once the second load replaces it.
        auto made = tiertest::handMadeSample ("11111111111111111111111111111111", 9600);
        made->onsets = { 0, 2400, 4800, 7200 };
        made->onsetStrength.assign (4, 0.5f);
        // Each hit ends where the next one starts, and the last ends at the sample's length of
        // 9600.
        made->hitEnds = { 2400, 4800, 7200, 9600 };
        p.assignSource (0, made, false, {});
    }
    const auto afterFirstLoad = p.writeProgram (false);
    // A raw pointer on purpose: holding an owning one here would keep the sample alive and hide an
    // undo step that had let go of it. The slices on the next line are a copy, to be compared by
    // content.
    const auto firstSample = p.getTier (0).sample.get();
    const auto firstSlices = p.getTier (0).slices;
    EXPECT_EQ (um.getUndoDescription(), "Load sample");

    p.assignSource (0, tiertest::handMadeSample ("22222222222222222222222222222222", 4800), false, {});
    const auto afterSecondLoad = p.writeProgram (false);
    // Nothing in the model holds the first sample any more; only the undo step does.
    EXPECT_NE (p.getTier (0).sample.get(), firstSample);

    ASSERT_TRUE (um.undo());
    EXPECT_TRUE (p.writeProgram (false).isEquivalentTo (afterFirstLoad));
    // The tree comparison looks at stored properties and children. Comparing the address as well
    // shows that undo brought back the same sample object, not an equal one loaded again.
    EXPECT_EQ (p.getTier (0).sample.get(), firstSample);
    EXPECT_EQ (p.getTier (0).slices, firstSlices);

    ASSERT_TRUE (um.undo());
    EXPECT_TRUE (p.writeProgram (false).isEquivalentTo (first));

    // Two redos cross both loads, from the empty tier through the first sample to the second.
    ASSERT_TRUE (um.redo());
    ASSERT_TRUE (um.redo());
    EXPECT_TRUE (p.writeProgram (false).isEquivalentTo (afterSecondLoad));
}

TEST_F (EditsUndoTest, AShortRegionSurvivesUndoAndRedoOfOtherSteps)
{
    tier::TierProcessor p (false, false);
    auto& um = p.store.undoManager();
    p.assignSource (0, tiertest::handMadeSample ("44444444444444444444444444444444", 9600), false, {});
    p.assignSource (2, tiertest::handMadeSample ("55555555555555555555555555555555", 4800), false, {});

    // Regions of 8 frames or less, and one just above: each is what the user set.
    const std::vector<std::pair<int, int>> regions { { 100, 101 }, { 100, 108 }, { 5000, 5004 }, { 100, 109 } };
    for (const auto& [start, end] : regions)
    {
        // The four regions span 1, 8, 4 and 9 frames from start to end.
        SCOPED_TRACE (start);
        SCOPED_TRACE (end);
        // The region is a step of its own, below the two toggles that follow, so the undos in the
        // loop never take it back. The captures are initialised by name because a C++17 lambda
        // cannot capture a structured binding directly.
        p.editTier (
            0,
            [start = start, end = end] (tier::TierSlot& t)
            {
                t.start = start;
                t.end = end;
            },
            true);
        p.editTier (2, toggleStep, true); // another tier
        p.editTier (0, toggleStep, true); // the same tier, not its region

        // The two undos remove the toggles and the two redos bring them back. Putting tier 0 back
        // must not adjust its region on the way: a minimum length applied again there would move
        // the end of the short ones. The second round starts from redone steps instead of freshly
        // recorded ones.
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_TRUE (um.undo());
            ASSERT_TRUE (um.undo());
            EXPECT_EQ (p.getTier (0).start, start);
            EXPECT_EQ (p.getTier (0).end, end);
            ASSERT_TRUE (um.redo());
            ASSERT_TRUE (um.redo());
            EXPECT_EQ (p.getTier (0).start, start);
            EXPECT_EQ (p.getTier (0).end, end);
        }
    }
}

TEST_F (EditsUndoTest, AnEarlierParameterChangeIsNotTakenBackWithALaterEdit)
{
    tier::TierProcessor p (false, false);
    const auto level = tier::tierParamId (1, "level");

    // A parameter moves; its change reaches the undo history only when the parameter tree next
    // writes it (its own timer). Then the user edits a step.
    p.setParameterValue (level, -20.0f);
    // The level move is still waiting for the timer when this edit is made. It has to end up as an
    // earlier step of its own; if it were swept into the edit, or recorded after it, the first
    // undo below would take back the level.
    p.editTier (0, toggleStep, true);
    pumpMessages (120); // the parameter tree's timer has had its chance

    ASSERT_TRUE (p.store.undoManager().canUndo());
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Edit tier");
    ASSERT_TRUE (p.store.undoManager().undo());
    EXPECT_EQ (p.getTier (0).steps[5].on, 0);
    EXPECT_FLOAT_EQ (p.getParameterValue (level), -20.0f); // the earlier change stays

    ASSERT_TRUE (p.store.undoManager().undo());
    EXPECT_FLOAT_EQ (p.getParameterValue (level), -6.0f); // it is its own step
}

TEST_F (EditsUndoTest, EachParameterGestureIsItsOwnStepAfterAnOperation)
{
    tier::TierProcessor p (false, false);
    auto& um = p.store.undoManager();
    const auto level = tier::tierParamId (0, "level");
    const auto pan = tier::tierParamId (0, "pan");
    auto* levelParameter = p.parameters.getParameter (level);
    ASSERT_NE (levelParameter, nullptr);

    const float levelBefore = p.getParameterValue (level);
    p.loadBuiltin (0, 1);
    ASSERT_EQ (p.getTier (0).kind, 1);
    // Lets parameter changes left over from the load reach the history before the baseline is
    // read, so they cannot be mistaken for one of the later moves.
    pumpMessages (60);
    const int afterLoad = undoSteps (um);

    // A move after the load, flushed by the parameter tree's own timer.
    p.setParameterValue (level, -20.0f);
    pumpMessages (120);
    // One gesture of several values, flushed between them: one step.
    levelParameter->beginChangeGesture();
    for (float db : { -15.0f, -12.0f, -9.0f })
    {
        // setValueNotifyingHost takes a normalised value from 0 to 1, so the decibels are
        // converted first. Pumping inside the gesture makes the timer flush halfway through, which
        // must not split the gesture into several steps.
        levelParameter->setValueNotifyingHost (levelParameter->convertTo0to1 (db));
        pumpMessages (60);
    }
    levelParameter->endChangeGesture();
    // Another parameter, then the first again.
    p.setParameterValue (pan, 0.5f);
    pumpMessages (60);
    p.setParameterValue (level, -3.0f);
    pumpMessages (120);
    // The four steps are the move to -20, the gesture ending at -9, the pan move and the move to
    // -3.
    EXPECT_EQ (undoSteps (um), afterLoad + 4);

    const auto defaultOf = [&] (const juce::String& id)
    {
        const auto* parameter = p.parameters.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getDefaultValue());
    };
    const float defaultLevel = levelBefore;
    const float defaultPan = defaultOf (pan);
    // If the starting level were already -20, the first move would change nothing and the count of
    // four would not hold.
    ASSERT_NE (defaultLevel, -20.0f);
    struct Back
    {
        float level, pan;
    };
    // Values expected after successive undos: -3 goes back to -9, then the pan returns to its
    // default, then the whole gesture goes at once, from -9 to -20 without stopping at -12 or -15,
    // and last the level is back where it started.
    for (const Back& want : { Back { -9.0f, 0.5f }, Back { -9.0f, defaultPan }, Back { -20.0f, defaultPan },
                              Back { defaultLevel, defaultPan } })
    {
        ASSERT_TRUE (um.undo());
        // Compared with a tolerance because the value passes through the normalised range and back
        // in float.
        EXPECT_NEAR (p.getParameterValue (level), want.level, 1.0e-3f);
        EXPECT_NEAR (p.getParameterValue (pan), want.pan, 1.0e-3f);
        EXPECT_EQ (p.getTier (0).kind, 1); // the load is still there
    }
    ASSERT_TRUE (um.undo());
    EXPECT_EQ (p.getTier (0).kind, 0);

    // A move after an undo does not join the step before it.
    ASSERT_TRUE (um.redo());
    // The load is now the newest step, and this move comes straight after it with no new operation
    // between. Had the move joined the load, the undo below would have emptied the tier and kind
    // would be 0.
    p.setParameterValue (level, -30.0f);
    pumpMessages (120);
    ASSERT_TRUE (um.undo());
    EXPECT_EQ (p.getTier (0).kind, 1);
    EXPECT_NEAR (p.getParameterValue (level), defaultLevel, 1.0e-3f);
}

TEST_F (EditsUndoTest, LoadSampleStepHoldsTheParametersItWrote)
{
    tier::TierProcessor p (false, false);
    const auto trig = tier::tierParamId (1, "trig");
    const auto fold = tier::tierParamId (1, "fold");
    const auto on = tier::tierParamId (1, "on");
    ASSERT_FLOAT_EQ (p.getParameterValue (on), 0.0f);

    auto loop = tiertest::handMadeSample ("33333333333333333333333333333333", 96000);
    loop->bars = 2.0;
    loop->drumLike = true;
    loop->onsets = { 0, 12000, 24000, 36000 };
    loop->onsetStrength.assign (4, 0.5f);
    loop->hitEnds = { 12000, 24000, 36000, 96000 };
    // This load also writes tier parameters chosen from the sample's properties: on goes from 0 to
    // 1, trig from 1 to 0 and fold from 0 to 1. Messages are pumped afterwards so that a late
    // flush by the timer would show up as a second step in the count.
    p.assignSource (1, loop, true, {});
    pumpMessages (60);

    EXPECT_FLOAT_EQ (p.getParameterValue (on), 1.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue (trig), 0.0f); // a drum loop with a bar length runs free
    EXPECT_FLOAT_EQ (p.getParameterValue (fold), 1.0f);
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Load sample");
    EXPECT_EQ (undoSteps (p.store.undoManager()), 1);

    ASSERT_TRUE (p.store.undoManager().undo());
    EXPECT_EQ (p.getTier (1).kind, 0);
    EXPECT_FLOAT_EQ (p.getParameterValue (on), 0.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue (trig), 1.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue (fold), 0.0f);
}

TEST_F (EditsUndoTest, ADrumOneShotKeepsItsOwnPitchAMelodicOneFollowsNotes)
{
    // Two analysed one-shots, both with a root note: an 808 (its pitch falls at the attack) and a
    // plucked note.
    constexpr double rate = 48000.0;
    // Renders a function of time in seconds to mono audio and runs the real analysis on it. The
    // hash is then set from the name, padded with zeros to 32 characters, so the two samples get
    // different ones.
    const auto analysed = [] (const char* name, double seconds, const std::function<double (double)>& at)
    {
        juce::AudioBuffer<float> audio (1, (int) (seconds * rate));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, (float) at ((double) i / rate));
        auto s = tier::analyseSample (audio, name, true, rate, rate, 120.0);
        s->hash = juce::String (name).paddedRight ('0', 32);
        return s;
    };
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const auto boom = analysed ("808", 1.2,
                                [&] (double t) {
                                    // The sine's argument is the integral of the falling frequency
                                    // 55 + 55 * exp(-t / 0.04). The pitch starts at 110 Hz, is
                                    // near 75 Hz after 0.04 s and settles at 55 Hz.
                                    return 0.9 * std::exp (-t / 0.5)
                                        * std::sin (twoPi * (55.0 * t + 55.0 * 0.04 * (1.0 - std::exp (-t / 0.04))));
                                });
    const auto pluck = analysed ("pluck", 0.5,
                                 [&] (double t)
                                 {
                                     double v = 0.0;
                                     // Six harmonics of a steady 220 Hz, each at 1/h of the
                                     // fundamental's strength, give a clear pitch that does not
                                     // move.
                                     for (int h = 1; h <= 6; ++h)
                                         v += std::sin (twoPi * 220.0 * h * t) / h;
                                     return 0.5 * std::exp (-t / 0.2) * v;
                                 });
    // Both must have a root note, or the different "notes" settings below could come from a
    // missing pitch instead of from the kind of sound.
    ASSERT_GE (boom->rootNote, 0.0f);
    ASSERT_GE (pluck->rootNote, 0.0f);

    tier::TierProcessor p (false, false);
    p.assignSource (0, boom, true, {});
    p.assignSource (1, pluck, true, {});
    EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (0, "notes")), 0.0f);
    EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (1, "notes")), 1.0f);
}

TEST_F (EditsUndoTest, TheGuideChangedOutsideTheHistoryIsKept)
{
    tier::TierProcessor p (false, false);
    auto& um = p.store.undoManager();

    p.editTier (0, toggleStep, true); // step A

    // A MIDI guide clip arrives the way a dropped MIDI file brings it: no undo step.
    const auto setClip = [&p] (const juce::String& name, int notes)
    {
        // Writes to the store directly, with no beginEdit or endEdit around it, so the history
        // does not learn of the clip. The clip is reset first so that notes do not pile up, and
        // the note count of 3 or 5 tells the two clips apart.
        p.store.modify (
            [&] (tier::Model& m)
            {
                m.guideClip = {};
                m.guideClip.name = name;
                for (int i = 0; i < notes; ++i)
                    m.guideClip.notes.push_back ({ (double) i, 0.5, 0.8f, 1.0f, 60, 1, i + 1, false });
            });
        p.publishGuideClip();
    };
    setClip ("dropped", 3);

    // Step A was recorded while the guide was still empty. Undoing it must put back the tier
    // without also putting back that empty guide.
    ASSERT_TRUE (um.undo()); // undo A
    EXPECT_EQ (p.getTier (0).steps[5].on, 0);
    EXPECT_EQ (p.store.copyModel().guideClip.name, "dropped");
    ASSERT_TRUE (um.redo());
    EXPECT_EQ (p.store.copyModel().guideClip.notes.size(), 3u);

    // Clearing the guide slot is one step that holds what the user had ...
    p.clearSlot (4);
    EXPECT_TRUE (p.store.copyModel().guideClip.notes.empty());
    ASSERT_TRUE (um.undo());
    EXPECT_EQ (p.store.copyModel().guideClip.name, "dropped");
    EXPECT_EQ (p.store.copyModel().guideClip.notes.size(), 3u);
    ASSERT_TRUE (um.redo());
    EXPECT_TRUE (p.store.copyModel().guideClip.notes.empty());

    // ... but a guide loaded after that step is the user's later choice and survives its undo.
    setClip ("later", 5);
    // The undo succeeds but leaves the guide alone, since the clip is no longer the empty one that
    // the clear left behind. Putting back the step's earlier state blindly would replace "later"
    // with "dropped".
    ASSERT_TRUE (um.undo());
    EXPECT_EQ (p.store.copyModel().guideClip.name, "later");
    EXPECT_EQ (p.store.copyModel().guideClip.notes.size(), 5u);
}

TEST_F (EditsUndoTest, TierOperationsAreSingleStepsWithTheirRules)
{
    tier::TierProcessor effect (false, false);
    tier::TierProcessor instrument (false, true);

    // setSelf: slot 4 and the instrument build do nothing.
    effect.setSelf (4);
    instrument.setSelf (0);
    EXPECT_FALSE (effect.store.undoManager().canUndo());
    EXPECT_FALSE (instrument.store.undoManager().canUndo());
    EXPECT_EQ (instrument.getTier (0).kind, 0);

    const auto on3 = tier::tierParamId (2, "on");
    // Made before setSelf so that there is a step in the tier to lose: it has to survive the undo
    // of setSelf and the later clearSlot.
    effect.editTier (2, toggleStep, true);
    effect.setSelf (2);
    EXPECT_EQ (effect.getTier (2).kind, 2);
    EXPECT_EQ (effect.getTier (2).name, "TRACK");
    EXPECT_FLOAT_EQ (effect.getParameterValue (on3), 1.0f);
    EXPECT_EQ (effect.getStatus(), "Tier 3 is the track itself: it re-plays its own hits (transpose it with PITCH).");
    ASSERT_TRUE (effect.store.undoManager().undo());
    EXPECT_EQ (effect.getTier (2).kind, 0);
    EXPECT_FLOAT_EQ (effect.getParameterValue (on3), 0.0f); // one step: model and switch
    EXPECT_EQ (effect.getTier (2).steps[5].on, 1);

    // clearSlot keeps the steps and is one undo step.
    effect.assignSource (2, tiertest::handMadeSample ("44444444444444444444444444444444", 4800), false, {});
    effect.clearSlot (2);
    EXPECT_EQ (effect.getTier (2).kind, 0);
    EXPECT_EQ (effect.getTier (2).steps[5].on, 1);
    ASSERT_TRUE (effect.store.undoManager().undo());
    EXPECT_NE (effect.getTier (2).sample, nullptr);

    // reslice stores the slices of the current settings as one step.
    effect.editTier (
        2,
        [] (tier::TierSlot& t)
        {
            // With these settings the tier has one slice, at the start of the region, so the
            // expected list holds just frame 100.
            t.sliceMode = 6;
            t.start = 100;
            t.end = 4000;
        },
        true);
    effect.reslice (2);
    EXPECT_EQ (effect.getTier (2).slices, (std::vector<std::int32_t> { 100 }));
    EXPECT_EQ (effect.store.undoManager().getUndoDescription(), "Edit tier");
}

//==================================================================================================
// A randomized walk of edits, undone to the start and redone to the end: every state on the way
// back and forth is the tree recorded on the way out.
class RandomWalk : public EditsUndoTest, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P (RandomWalk, UndoesAndRedoesExactly)
{
    tier::TierProcessor p (false, false);
    const auto wavA = oneShotWav ("walk-a.wav", 700.0);
    const auto wavB = oneShotWav ("walk-b.wav", 1300.0, 0.4);
    // The standard fixes the output of mt19937 for a given seed, and the code takes remainders
    // instead of using distributions, whose results vary between libraries. One more call to
    // random() anywhere shifts the rest of the walk.
    std::mt19937 random (GetParam());

    // After every undoable call: a new undo step must come with a new model state, and no new
    // step with an unchanged one.
    std::vector<juce::ValueTree> states { p.writeProgram (false) };
    // Keeps states one longer than the history, with states[n] the tree after n steps. With 3
    // states and 2 steps, a call that adds a step makes the count 3, and its tree is appended as
    // the fourth. A call that adds two steps fails the first assertion. A failed ASSERT in here
    // leaves just the lambda, not the test.
    const auto record = [&] {
        auto now = p.writeProgram (false);
        const int steps = undoSteps (p.store.undoManager());
        ASSERT_LE (steps, (int) states.size());
        if (steps == (int) states.size())
            states.push_back (now);
        else
            ASSERT_TRUE (now.isEquivalentTo (states.back()));
    };

    std::array<int, 8> kinds {};
    for (int op = 0; op < 50; ++op)
    {
        const int slot = (int) (random() % 4);
        const auto kind = random() % 8;
        ++kinds[kind];
        switch (kind)
        {
            case 0:
                p.editTier (
                    slot,
                    [&] (tier::TierSlot& t)
                    {
                        auto& s = t.steps[random() % 16];
                        s.on = s.on != 0 ? 0 : 1;
                        s.velocity = 0.05f + 0.95f * (float) (random() % 100) / 99.0f;
                        // Gives -24 to 24. The remainder is cast to int before the subtraction,
                        // because the generator's type is unsigned and would wrap below zero.
                        s.semitones = (std::int8_t) ((int) (random() % 49) - 24);
                    },
                    true);
                break;
            case 1:
                p.editPattern ([&] (tier::Pattern& pat, std::array<tier::TierSlot, 5>&, tier::FillProgram&)
                               { pat.length = 1 + (int) (random() % 64); },
                               true);
                break;
            case 2:
                p.loadFile (slot, random() % 2 == 0 ? wavA : wavB);
                // Loading finishes later than the call returns. Recording before that would store
                // the old tree and then see the model change with no call to explain it.
                ASSERT_TRUE (tiertest::waitForLoad (p, slot));
                break;
            case 3:
                p.loadBuiltin (slot, (int) (random() % 5));
                break;
            case 4:
                p.clearSlot (slot);
                break;
            case 5:
                p.editTier (
                    slot, [&] (tier::TierSlot& t) { t.sliceMode = (int) (random() % 7); }, true);
                // This case makes two calls that can each add a step, so the first is recorded
                // here and the second after the switch. One record for both could find two new
                // steps and fail.
                record();
                p.reslice (slot);
                break;
            case 6:
            {
                // A rhythm written over the tier's steps and the pattern's length, as one step.
                tier::StepArray rhythm {};
                // Step 0 is always set and the gaps are 1 to 4 steps, so the rhythm has between 4
                // and 16 hits.
                for (int i = 0; i < 16; i += 1 + (int) (random() % 4))
                    rhythm[(size_t) i] = { 1, 1, (std::uint8_t) (1 + random() % 4), 0.8f, 0 };
                p.editPattern (
                    [&] (tier::Pattern& pat, std::array<tier::TierSlot, 5>& tiers, tier::FillProgram&)
                    {
                        tiers[(size_t) slot].steps = rhythm;
                        pat.length = 32;
                    },
                    true);
                break;
            }
            default:
                p.setSelf (slot);
                break;
        }
        record();
    }
    for (size_t k = 0; k < kinds.size(); ++k)
        ASSERT_GT (kinds[k], 0) << "operation kind " << k << " never ran";
    ASSERT_GT (states.size(), 20u);
    // juce::UndoManager can discard its oldest steps once it passes its size limit. The walk back
    // to states[0] needs them all.
    ASSERT_EQ (undoSteps (p.store.undoManager()), (int) states.size() - 1); // nothing dropped from the history

    auto& um = p.store.undoManager();
    // The index stops at 1 because undoing step i leads to states[i - 1], which also keeps the
    // unsigned counter from wrapping.
    for (size_t i = states.size() - 1; i > 0; --i)
    {
        ASSERT_TRUE (um.undo()) << i;
        ASSERT_TRUE (p.writeProgram (false).isEquivalentTo (states[i - 1]))
            << "undo to state " << (i - 1) << "\n" << p.writeProgram (false).toXmlString() << "\nexpected\n"
            << states[i - 1].toXmlString();
    }
    EXPECT_FALSE (um.canUndo());

    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE (um.redo()) << i;
        ASSERT_TRUE (p.writeProgram (false).isEquivalentTo (states[i])) << "redo to state " << i;
    }
    EXPECT_FALSE (um.canRedo());
}

// The checks that all eight kinds ran and that more than 20 states were recorded depend on these
// seeds, so a new seed has to satisfy them too.
INSTANTIATE_TEST_SUITE_P (Seeds, RandomWalk, ::testing::Values (20240611u, 7u, 99991u));
