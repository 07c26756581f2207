/*
 * Drives a TierProcessor through its message-side work: collecting hits, applying host program
 * requests, following the tempo, and loading or replacing the source of a tier. A file load runs
 * on loadPool and files its result in pendingLoads; nothing reaches the model until
 * serviceNonRealtime or a waiting helper picks that result up. Most tests here work in that gap:
 * they start a load, change the model before the result is collected, then check that the late
 * result does not overwrite the newer choice. Audio-side input is faked by writing straight to the
 * engine's telemetry. Tier indices are zero-based, while status texts count from one.
 */
#include "processor/ModelTestSupport.h"

#include "analysis/BuiltinSounds.h"
#include "model/Parameters.h"
#include "presets/FactoryLibrary.h"
#include "presets/LearnProgram.h"
#include "processor/StatusTexts.h"
#include "processor/TierProcessor.h"

#include "support/PipeWatch.h"

#include <gtest/gtest.h>

namespace
{
class ServiceAndLoadsTest : public tiertest::ModelFixture
{
};

} // namespace

// The history is capped by dropping from the front: of 1000 hits numbered 0 to 999, the first 200
// go, so the front reads 200 and the back 999.
TEST_F (ServiceAndLoadsTest, RecentHitsKeepTheNewest800OldestFirst)
{
    tier::TierProcessor p (false, false);
    for (int i = 0; i < 1000; ++i)
    {
        // The beat doubles as a serial number, so the two ends of the kept list show which hits
        // were dropped and that the order held.
        tier::TrackHit hit;
        hit.beat = i;
        hit.band = (std::uint8_t) (1 + i % 3);
        // Nothing drains the FIFO during this loop, so it must have room for all 1000 hits at
        // once; a smaller one would fail here rather than at the size check.
        ASSERT_TRUE (p.engine.telemetry().hitFifo.push (hit));
    }
    p.serviceNonRealtime();
    const auto hits = p.recentHits();
    ASSERT_EQ (hits.size(), 800u);
    EXPECT_DOUBLE_EQ (hits.front().beat, 200.0);
    EXPECT_DOUBLE_EQ (hits.back().beat, 999.0);

    // A second pass finds nothing new.
    p.serviceNonRealtime();
    EXPECT_EQ (p.recentHits().size(), 800u);
}

// A host may change programs several times between two service passes. The request is a single
// value that a later call overwrites, not a queue, so program 1 is never the final result.
TEST_F (ServiceAndLoadsTest, OnlyTheLatestHostProgramRequestIsApplied)
{
    tier::TierProcessor p (false, false);
    const auto list = p.programList();
    ASSERT_GT (list.size(), 3u);
    p.setCurrentProgram (1);
    p.setCurrentProgram (3);
    p.serviceNonRealtime();
    // Host program numbers are positions in programList, not factory indices, so the expected
    // value is looked up through the list.
    EXPECT_EQ (p.store.getFactoryIndex(), list[3]);
    // A value of -1 means no request is waiting; a leftover 3 would load the program again at the
    // next pass and wipe out later edits.
    EXPECT_EQ (p.programRequest.load(), -1);
}

// Rebuilding on each tiny tempo wobble would be wasteful, yet a slow drift must not go unnoticed.
// The test therefore looks at two things: whether the store's change count moved, and which tempo
// snapshotTempo holds afterwards.
TEST_F (ServiceAndLoadsTest, TempoMovesRepublishOnlyForTempoDependentSlots)
{
    tier::TierProcessor p (false, false);
    auto free = tiertest::handMadeSample ("55555555555555555555555555555555", 144000);
    p.assignSource (0, free, false, {});
    // A negative bar count leaves the loop's length unknown, which is what makes this slot depend
    // on the song tempo. With known bars the steps below would publish nothing.
    p.editTier (
        0, [] (tier::TierSlot& t) { t.bars = -1.0; }, false);
    p.serviceNonRealtime();
    ASSERT_DOUBLE_EQ (p.snapshotTempo, 120.0);

    // The rows run in order on one processor and build on each other. 120.005 and 120.008 lie
    // within the tolerance of 120.0 and leave the reference there, so 120.015 is 0.015 away from
    // it and publishes, although it is only 0.007 from the row before. The last row shows the
    // lower limit: 19.0 is taken as 20.0.
    struct Step
    {
        double tempo;
        bool publishes;
        double snapshotTempo;
    };
    // Measured against the tempo of the last rebuild or test: small drifts add up.
    const Step steps[] = { { 120.005, false, 120.0 }, { 120.008, false, 120.0 }, { 120.015, true, 120.015 },
                           { 121.0, true, 121.0 }, { 19.0, true, 20.0 } };
    for (const auto& s : steps)
    {
        p.engine.telemetry().tempo.store (s.tempo);
        // Read after the tempo is stored and before the service pass, so a difference can come
        // only from that pass.
        const auto counter = p.store.changeCount();
        p.serviceNonRealtime();
        EXPECT_EQ (p.store.changeCount() != counter, s.publishes) << s.tempo;
        EXPECT_DOUBLE_EQ (p.snapshotTempo, s.snapshotTempo) << s.tempo;
    }

    // A one-shot (or a loop of known bars) does not depend on the tempo: only snapshotTempo moves.
    auto oneShot = tiertest::handMadeSample ("66666666666666666666666666666666", 4800);
    // Set before the assignment, because the slot takes its behaviour from the analysis fields of
    // the record it is given.
    oneShot->oneShot = true;
    p.assignSource (0, oneShot, false, {});
    // This pass settles whatever the assignment left to do, so that the counter read below
    // measures the tempo move alone.
    p.serviceNonRealtime();
    p.engine.telemetry().tempo.store (90.0);
    const auto counter = p.store.changeCount();
    p.serviceNonRealtime();
    EXPECT_EQ (p.store.changeCount(), counter);
    EXPECT_DOUBLE_EQ (p.snapshotTempo, 90.0);
}

// loadFile returns at once with the tier marked as loading and already showing the file's name;
// the sample, the range, the undo step and the final status arrive when the result is collected.
TEST_F (ServiceAndLoadsTest, AFileDroppedOnATierLoadsInTheBackground)
{
    tier::TierProcessor p (false, false);
    const auto file = oneShotWav ("snap.wav");
    p.loadFile (1, file);
    // These checks hold without waiting because the loading state is left only when a result is
    // collected, and no service pass has run yet.
    EXPECT_TRUE (p.getTier (1).loading);
    EXPECT_EQ (p.getTier (1).name, "snap");
    EXPECT_EQ (p.getStatus(), "Analysing snap.wav...");
    EXPECT_EQ (tier::describeSource (p.getTier (1)), "Analysing snap...");

    ASSERT_TRUE (tiertest::waitForLoad (p, 1));
    const auto t = p.getTier (1);
    ASSERT_NE (t.sample, nullptr);
    EXPECT_EQ (t.kind, 1);
    EXPECT_EQ (t.start, 0);
    // The whole file is selected: the end is a frame count of the loaded sample, so it equals
    // numFrames rather than the last frame's index.
    EXPECT_EQ (t.end, t.sample->numFrames);
    EXPECT_EQ (t.sample->path, file.getFullPathName());
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Load sample");
    EXPECT_EQ (p.getStatus(), "Tier 2: snap" + juce::String::fromUTF8 ("  \xe2\x80\x94  ") + tier::describeSource (t));
    EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (1, "on")), 1.0f);

    // The same file on another tier at the same rate is the same shared record (a cache hit).
    p.loadFile (2, file);
    ASSERT_TRUE (tiertest::waitForLoad (p, 2));
    // This compares the shared pointers, not the contents: both tiers must hold one record.
    EXPECT_EQ (p.getTier (2).sample, t.sample);
}

TEST_F (ServiceAndLoadsTest, OnlyTheUsersLatestChoiceLands)
{
    tier::TierProcessor p (false, false);
    const auto first = oneShotWav ("first.wav", 500.0);
    const auto second = oneShotWav ("second.wav", 900.0);

    // Two quick drops: only the second file is assigned, whichever finishes last.
    p.loadFile (0, first);
    p.loadFile (0, second);
    // A superseded load still files a result, so two are expected. Both must be in before the
    // service pass, or the stale one could arrive after the checks and go untested.
    ASSERT_TRUE (tiertest::waitForPendingLoads (p, 2));
    p.serviceNonRealtime();
    EXPECT_EQ (p.getTier (0).name, "second");
    EXPECT_FALSE (p.getTier (0).loading);

    // A built-in sound picked while a file is loading stays: the file's result is dropped, and the
    // slot leaves its loading state.
    p.loadFile (1, first);
    // A built-in sound is assigned directly, without a background load, so the file's result is
    // the one that arrives late.
    p.loadBuiltin (1, 2);
    ASSERT_TRUE (tiertest::waitForPendingLoads (p, 1));
    p.serviceNonRealtime();
    EXPECT_EQ (p.getTier (1).builtin, 2);
    EXPECT_EQ (p.getTier (1).name, "Clap");
    EXPECT_FALSE (p.getTier (1).loading);

    // The track itself chosen before the load finishes: the load is dropped.
    p.loadFile (2, first);
    p.setSelf (2);
    ASSERT_TRUE (tiertest::waitForPendingLoads (p, 1));
    p.serviceNonRealtime();
    EXPECT_EQ (p.getTier (2).kind, 2);

    // An undo (a restored model) while a load runs: the result is dropped and nothing stays
    // "Analysing...".
    p.loadFile (3, first);
    // A pending load has added no undo step of its own, so this takes back an earlier change.
    // Restoring the model is still enough to cancel the load on tier index 3.
    ASSERT_TRUE (p.store.undoManager().undo());
    ASSERT_TRUE (tiertest::waitForPendingLoads (p, 1));
    p.serviceNonRealtime();
    EXPECT_EQ (p.getTier (3).kind, 0);
    EXPECT_FALSE (p.getTier (3).loading);
}

TEST_F (ServiceAndLoadsTest, AProgramChosenWhileAFileLoadsStaysWhenTheLoadEnds)
{
    // A file dropped on an empty tier 1, then a whole program chosen before the file is ready:
    // the program was the musician's last action, so what it put on the tier and in every
    // parameter stays when the analysis ends, no "Load sample" step appears and the status stays.
    const auto& presets = tier::factoryPresets();
    // Finds the first preset whose first lane has the wanted source kind. For kind 1 the lane must
    // also name a built-in sound, so that the tier has a source to check. The result is -1 when no
    // preset fits, which the assertions below turn into a clear failure.
    const auto firstWithLane = [&presets] (int kind)
    {
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].lanes[0].sourceKind == kind && (kind != 1 || presets[i].lanes[0].builtin >= 0))
                return (int) i;
        return -1;
    };
    const int trackPreset = firstWithLane (2);
    const int builtinPreset = firstWithLane (1);
    ASSERT_GE (trackPreset, 0);
    ASSERT_GE (builtinPreset, 0);

    const auto drop = oneShotWav ("late.wav");
    const auto guideDrop = oneShotWav ("late guide.wav", 600.0);
    const auto presetFile = folder.getChildFile ("Mine.tier");
    juce::MemoryBlock hostState;

    using Step = std::function<void (tier::TierProcessor&)>;
    const Step nothing = [] (tier::TierProcessor&) {};
    // Each row gets a fresh processor. The before step prepares what choose will bring back, such
    // as a saved preset, the other A/B side or a host state, and must leave tier index 0 empty,
    // since the dropped file's name shows only on a tier without a source.
    struct Case
    {
        const char* what;
        Step before; // what the program will bring back; tier 1 is empty when it ends
        Step choose;
        int kind; // tier 1's kind once the program is chosen
        bool guideToo; // a guide file is loading as well, and the program replaces the guide
    };
    const Case cases[] = {
        { "factory preset playing the track", nothing,
          [trackPreset] (tier::TierProcessor& p) { p.loadFactoryPreset (trackPreset); }, 2, false },
        { "factory preset with a built-in sound", nothing,
          [builtinPreset] (tier::TierProcessor& p) { p.loadFactoryPreset (builtinPreset); }, 1, false },
        { "host program change", nothing,
          [trackPreset] (tier::TierProcessor& p)
          {
              p.setCurrentProgram (trackPreset);
              p.serviceNonRealtime();
          },
          2, false },
        { "factory reset", nothing, [] (tier::TierProcessor& p) { p.resetToFactoryDefault(); }, 0, false },
        { "user preset file",
          [&presetFile] (tier::TierProcessor& p)
          {
              p.setSelf (0);
              p.savePresetToFile (presetFile);
              p.clearSlot (0);
          },
          [&presetFile] (tier::TierProcessor& p) { EXPECT_TRUE (p.loadPresetFromFile (presetFile)); }, 2, true },
        { "A/B switch",
          [] (tier::TierProcessor& p)
          {
              p.setSelf (0);
              p.toggleAB();
              p.clearSlot (0);
          },
          [] (tier::TierProcessor& p) { p.toggleAB(); }, 2, true },
        { "host state restore",
          [&hostState] (tier::TierProcessor& p)
          {
              p.setSelf (0);
              p.getStateInformation (hostState);
              p.clearSlot (0);
          },
          [&hostState] (tier::TierProcessor& p)
          { p.setStateInformation (hostState.getData(), (int) hostState.getSize()); },
          2, true },
    };

    // Takes every parameter in the processor's fixed order, so two snapshots can be compared with
    // plain equality. Exact float comparison is right here: a dropped load must write no parameter
    // at all.
    const auto parameterValues = [] (tier::TierProcessor& p)
    {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        return values;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tier::TierProcessor p (false, false);
        c.before (p);
        // Must be read before loadFile, which puts the file's name on the empty tier.
        const auto emptyName = p.getTier (0).name;

        // Holds the loads back until release, so the program is certain to be chosen while they
        // are unfinished, however fast the machine is. Declared after the processor, it is also
        // destroyed before it.
        tiertest::HeldLoads held (p);
        p.loadFile (0, drop);
        if (c.guideToo)
            p.loadFile (tier::guideSlot, guideDrop);
        ASSERT_TRUE (p.getTier (0).loading);
        ASSERT_EQ (p.getTier (0).name, "late");

        c.choose (p);
        const auto chosen = p.getTier (0);
        EXPECT_EQ (chosen.kind, c.kind);
        EXPECT_FALSE (chosen.loading);
        // An empty tier the program keeps shows its own name again, not the file's.
        EXPECT_EQ (chosen.name, c.kind == 0 ? emptyName : chosen.name);
        // For a tier with a source the comparison above sets the name against itself, so this line
        // is what rules out the file's name there.
        EXPECT_NE (chosen.name, "late");
        if (c.kind == 1)
        {
            EXPECT_GE (chosen.builtin, 0);
        }
        // Everything the late result could disturb is recorded after the choice and before the
        // loads are released; the checks further down compare against this state.
        const auto values = parameterValues (p);
        const auto status = p.getStatus();
        const auto undoStep = p.store.undoManager().getUndoDescription();
        EXPECT_NE (undoStep, "Load sample");

        held.release();
        // The guide's load counts as well: without waiting for both results, the service pass
        // could run before the guide's arrives and prove nothing about it.
        ASSERT_TRUE (tiertest::waitForPendingLoads (p, c.guideToo ? 2 : 1));
        p.serviceNonRealtime();

        const auto after = p.getTier (0);
        EXPECT_EQ (after.kind, chosen.kind);
        EXPECT_EQ (after.name, chosen.name);
        // The same record, not merely an equal one: a reload of the same sound would show up here.
        EXPECT_EQ (after.sample.get(), chosen.sample.get());
        EXPECT_EQ (after.builtin, chosen.builtin);
        EXPECT_FALSE (after.loading);
        EXPECT_EQ (parameterValues (p), values);
        EXPECT_EQ (p.getStatus(), status);
        EXPECT_EQ (p.store.undoManager().getUndoDescription(), undoStep);
        if (c.guideToo)
        {
            // The program replaced the guide with its own, which was empty when it was saved, so
            // the guide slot must end without a sample.
            EXPECT_EQ (p.getTier (tier::guideSlot).sample, nullptr);
            EXPECT_FALSE (p.getTier (tier::guideSlot).loading);
        }
    }
}

TEST_F (ServiceAndLoadsTest, ATierGivenAnotherSourceWhileAFileLoadsLeavesTheLoadAtOnce)
{
    // The track itself, a clear or a LEARN take on an empty tier whose dropped file is still
    // analysing: the tier stops analysing at once, the file never lands, and one undo brings back
    // the empty tier under its own name, not the file's.
    const auto drop = oneShotWav ("late.wav");
    using Step = std::function<void (tier::TierProcessor&)>;
    struct Case
    {
        const char* what;
        Step replace;
        int kind;
    };
    const Case cases[] = {
        { "track itself", [] (tier::TierProcessor& p) { p.setSelf (0); }, 2 },
        { "clear", [] (tier::TierProcessor& p) { p.clearSlot (0); }, 0 },
        { "LEARN take",
          [] (tier::TierProcessor& p)
          {
              // The LEARN row plays the audio side by hand. The order matters: arm the take, push
              // a capture, then mark the take as done, and only then service it, since the service
              // pass is what turns a finished take into a change of the model.
              p.store.modify ([] (tier::Model& m) { m.recipe.count = 1; });
              p.learnProgramBuilder
                  = [] (const tier::Pattern&, const tier::Recipe&, const std::vector<tier::LearnCapture>&, int)
              {
                  tier::LearnProgram program;
                  program.tiers[0].used = true;
                  program.tiers[0].steps[0].on = 1;
                  return program;
              };
              p.armLearn (0);
              auto& telemetry = p.engine.telemetry();
              // A failed assertion inside a lambda leaves only the lambda; the test body would
              // carry on with its own checks.
              ASSERT_TRUE (telemetry.learnFifo.push (tier::LearnCapture { 0, 1.0f, -1.0f, 0, 0.0f }));
              telemetry.learnState = tier::LearnState::idle;
              telemetry.learnTakeDone = true;
              p.serviceNonRealtime();
          },
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tier::TierProcessor p (false, false);
        // Starts with an empty history, so the single undo further down can take back nothing but
        // the replacement.
        p.clearUndoHistory();
        tiertest::HeldLoads held (p);
        p.loadFile (0, drop);
        ASSERT_EQ (p.getTier (0).name, "late");

        c.replace (p);
        EXPECT_EQ (p.getTier (0).kind, c.kind);
        EXPECT_FALSE (p.getTier (0).loading);
        const auto undoStep = p.store.undoManager().getUndoDescription();

        held.release();
        ASSERT_TRUE (tiertest::waitForPendingLoads (p, 1));
        p.serviceNonRealtime();
        EXPECT_EQ (p.getTier (0).kind, c.kind);
        EXPECT_EQ (p.getTier (0).sample, nullptr);
        EXPECT_EQ (p.store.undoManager().getUndoDescription(), undoStep);

        // Clearing a tier that is still empty gives no source to undo, so that row only checks
        // that the file's name is gone. The other two rows go from kind 2 back to kind 0 with one
        // undo.
        if (c.kind != 0)
        {
            ASSERT_TRUE (p.store.undoManager().undo());
            EXPECT_EQ (p.getTier (0).kind, 0);
            EXPECT_EQ (p.getTier (0).name, juce::String());
            EXPECT_FALSE (p.getTier (0).loading);
        }
        else
        {
            EXPECT_EQ (p.getTier (0).name, juce::String());
        }
    }
}

// The result is finished but not collected when the rate changes. Landing it as it is would play
// 48000 Hz frames at 44100 Hz, too slow and too low, so the tier must end up with a sample made
// for the new rate.
TEST_F (ServiceAndLoadsTest, ALoadBegunBeforeARateChangeLandsAtTheNewRate)
{
    tier::TierProcessor p (false, false);
    const auto file = oneShotWav ("rate.wav", 800.0, 0.25, 48000.0);
    p.loadFile (0, file);
    ASSERT_TRUE (tiertest::waitForPendingLoads (p, 1)); // finished at 48000 Hz
    p.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (tiertest::waitForLoad (p, 0));
    const auto t = p.getTier (0);
    ASSERT_NE (t.sample, nullptr);
    EXPECT_DOUBLE_EQ (t.sample->rate, 44100.0);
    // The end must be counted in frames of the new sample; a value kept from the 48000 Hz version
    // would point past its last frame.
    EXPECT_EQ (t.end, t.sample->numFrames);
}

TEST_F (ServiceAndLoadsTest, AFailedLoadReportsAndLeavesThePreviousSource)
{
    tier::TierProcessor p (false, false);
    const auto bad = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (bad.replaceWithText ("this is not audio at all, not even close"));

    // On an empty tier: the tier keeps the file's name without a sample.
    p.loadFile (0, bad);
    ASSERT_TRUE (tiertest::waitForLoad (p, 0));
    EXPECT_EQ (p.getTier (0).kind, 0);
    EXPECT_EQ (p.getTier (0).name, "broken");
    EXPECT_TRUE (p.getStatus().contains ("broken.wav")) << p.getStatus();
    // A failed load changes no source, so it must not leave an undo step that would appear to do
    // nothing.
    EXPECT_FALSE (p.store.undoManager().canUndo());

    // On a tier with a sample: the sample stays.
    p.loadBuiltin (1, 0);
    // Holding the pointer allows an identity check afterwards: the tier must keep this very
    // record, not a rebuilt copy.
    const auto before = p.getTier (1).sample;
    p.loadFile (1, bad);
    ASSERT_TRUE (tiertest::waitForLoad (p, 1));
    EXPECT_EQ (p.getTier (1).sample, before);
    EXPECT_EQ (p.getTier (1).name, "Click Perc");

    // A failure without a message gets the generic one.
    p.assignSource (2, nullptr, true, {});
    EXPECT_EQ (p.getStatus(), "Could not load the sample.");
}

// Each row describes an analysis and the settings expected from it. A root of -1 gives notes 0,
// while 48.3 or 57.0 gives 1. One-shots get fold 0 and slice mode 6, the others fold 1. A known
// key turns key matching on for the phrases but not for the tonal one-shot, although its key is 3.
// Among the phrases, two onsets give slice mode 2 and three give 0.
TEST_F (ServiceAndLoadsTest, AssignmentDerivesSlicesAndFirstParametersFromTheAnalysis)
{
    tier::TierProcessor p (false, false);
    struct Case
    {
        const char* what;
        int onsets;
        bool oneShot, drumLike;
        double bars;
        float root;
        int key;
        int sliceMode;
        float trig, notes, fold, keyMatch;
    };
    const Case cases[] = {
        { "snare hit", 1, true, false, 0.0, -1.0f, -1, 6, 1, 0, 0, 0 },
        { "tonal one-shot", 1, true, false, 0.0, 48.3f, 3, 6, 1, 1, 0, 0 },
        { "two-bar drum loop", 9, false, true, 2.0, -1.0f, -1, 0, 0, 0, 1, 0 },
        { "phrase, two onsets", 2, false, false, 0.0, 57.0f, 21, 2, 1, 1, 1, 1 },
        { "phrase, three onsets", 3, false, false, 0.0, -1.0f, 21, 0, 1, 0, 1, 1 },
    };
    int slot = 0;
    for (const auto& c : cases)
    {
        // Gives every row its own 32-digit identity: the first slot value yields hex 64 after a
        // run of sevens, the next 65. A repeated identity could make two rows look like the same
        // sample.
        auto s = tiertest::handMadeSample (juce::String::toHexString ((int) (slot + 100)).paddedLeft ('7', 32), 96000);
        // Hits lie end to end, 9000 frames apart, and the three lists stay the same length. With
        // nine onsets the last hit ends at 81000, inside the 96000 frames.
        for (int i = 0; i < c.onsets; ++i)
        {
            s->onsets.push_back (i * 9000);
            s->onsetStrength.push_back (0.5f);
            s->hitEnds.push_back ((i + 1) * 9000);
        }
        s->oneShot = c.oneShot;
        s->drumLike = c.drumLike;
        s->bars = c.bars;
        s->rootNote = c.root;
        s->key = c.key;
        // Five rows share four tiers, so the fifth returns to index 0. The clear that follows
        // matters there: first parameters are derived only for a tier that held no sample.
        const int index = slot++ % 4;
        p.clearSlot (index);
        p.assignSource (index, s, true, {});
        const auto t = p.getTier (index);
        EXPECT_EQ (t.sliceMode, c.sliceMode) << c.what;
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (index, "trig")), c.trig) << c.what;
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (index, "notes")), c.notes) << c.what;
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (index, "fold")), c.fold) << c.what;
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (index, "key")), c.keyMatch) << c.what;
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (index, "on")), 1.0f) << c.what;
    }

    // A tier that already held a sample keeps the user's parameters.
    p.setParameterValue (tier::tierParamId (1, "trig"), 3.0f);
    p.assignSource (1, tiertest::handMadeSample ("88888888888888888888888888888888", 4800), true, {});
    EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (1, "trig")), 3.0f);
}

// Built-in sounds are numbered from 0 to 13; a number outside that range gives a null source
// rather than a fallback sound.
TEST_F (ServiceAndLoadsTest, BuiltInSourcesAreCachedAndDescribeWhatWasMade)
{
    tier::TierProcessor p (false, false);
    EXPECT_EQ (p.makeBuiltinSource (-1), nullptr);
    EXPECT_EQ (p.makeBuiltinSource (14), nullptr);

    // The local pointer keeps the record alive. The cache holds weak references, so without it the
    // second request would have to make the sound again.
    const auto rim = p.makeBuiltinSource (1);
    ASSERT_NE (rim, nullptr);
    EXPECT_TRUE (rim->builtIn);
    EXPECT_EQ (rim->hash, "builtin:1");
    EXPECT_EQ (rim->name, "Rim");
    EXPECT_EQ (p.makeBuiltinSource (1), rim); // from the cache while alive

    struct Case
    {
        double songTempo;
        const char* identity;
        double bpm, bars;
    };
    // The identity and the audio have separate limits. A song tempo of 40 is raised to 60 in both,
    // but 250 stays in the identity while the audio is made at 200, so the two columns differ in
    // the last row.
    const Case cases[] = {
        { 135.5, "builtin:11:135.50", 135.5, 2.0 },
        { 40.0, "builtin:11:60.00", 60.0, 2.0 },   // raised to 60 BPM
        { 250.0, "builtin:11:250.00", 200.0, 2.0 }, // the audio is made at 200 BPM
    };
    for (const auto& c : cases)
    {
        p.engine.telemetry().tempo.store (c.songTempo);
        const auto pad = p.makeBuiltinSource (11);
        ASSERT_NE (pad, nullptr) << c.songTempo;
        EXPECT_EQ (pad->hash, juce::String (c.identity));
        EXPECT_DOUBLE_EQ (pad->bpm, c.bpm) << c.songTempo;
        EXPECT_DOUBLE_EQ (pad->bars, c.bars) << c.songTempo;
        // A bar of four beats lasts 240 / bpm seconds, so two bars at 200 BPM take 2.4 s, and at
        // 60 BPM 8 s. The tolerance of 0.01 s leaves room for rounding to whole frames.
        EXPECT_NEAR ((double) pad->numFrames / pad->rate, 2.0 * 240.0 / c.bpm, 0.01) << c.songTempo;
        EXPECT_FALSE (pad->oneShot);
        EXPECT_EQ (pad->autoPlay, 1);
        EXPECT_NE (pad->autoWarp, 1);
    }
}

// Opening a named pipe for reading blocks until something writes to it, which would hang the
// caller or a load job. The type of file has to be checked before it is opened, on each path that
// takes a file.
TEST_F (ServiceAndLoadsTest, APipeNamedLikeAFileIsRefusedWithoutWaitingOnIt)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    // A guide loaded beforehand gives the refusals something to damage: its name must still be
    // "kept" after every row.
    ASSERT_TRUE (p.loadGuideFile (oneShotWav ("kept.wav")));

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> load; // whether the file was taken
    };
    const Case cases[] = {
        { "tier.wav",
          [&p] (const juce::File& f)
          {
              p.loadFile (0, f);
              // EXPECT rather than ASSERT, because this lambda returns a bool and a fatal
              // assertion can only return void. The wait is needed as loadFile reports its refusal
              // through the background result, unlike the other loaders, which return it.
              EXPECT_TRUE (tiertest::waitForLoad (p, 0));
              return p.getTier (0).sample != nullptr;
          } },
        { "guide.wav", [&p] (const juce::File& f) { return p.loadGuideFile (f); } },
        { "guide.mid", [&p] (const juce::File& f) { return p.loadGuideFile (f); } },
        { "preset.tier", [&p] (const juce::File& f) { return p.loadPresetFromFile (f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        tiertest::PipeWatch pipe (file);
        ASSERT_TRUE (pipe.made);
        EXPECT_FALSE (c.load (file));
        // Refusing the file is not enough: a loader that opened the pipe first and gave up later
        // would pass the check above but fail this one.
        EXPECT_FALSE (pipe.readerWaited);
        EXPECT_TRUE (p.getStatus().startsWith ("Cannot read")) << p.getStatus();
        EXPECT_EQ (p.store.copyModel().guideClip.name, "kept");
    }
}

TEST_F (ServiceAndLoadsTest, ALongLoopStillAnalysingStopsWhenItsInstanceGoesAway)
{
    // Deleting an instance first ends its load jobs and waits for them: a long loop's analysis
    // (its pitch-shift bank takes many seconds) must stop at once instead of running to its end,
    // with other instances analysing the same loop alongside.
    const double rate = 48000.0;
    // Twenty seconds at 48000 Hz is 960000 frames, long enough for the analysis to be still
    // running when it is told to stop.
    std::vector<float> loop ((size_t) (20.0 * rate));
    for (size_t i = 0; i < loop.size(); ++i)
        loop[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / rate);
    const auto file = folder.getChildFile ("long.wav");
    ASSERT_TRUE (tiertest::writeWav (file, loop, rate));

    for (const int instances : { 1, 3 })
    {
        SCOPED_TRACE (instances);
        std::vector<std::unique_ptr<tier::TierProcessor>> all;
        for (int i = 0; i < instances; ++i)
        {
            all.push_back (std::make_unique<tier::TierProcessor> (false, false));
            all.back()->loadFile (1, file);
        }
        // Only a job under way can be stopped early; one still queued is simply dropped.
        auto& first = *all.front();
        // The deadline keeps a pool that never starts its job from hanging the test; the assertion
        // after the loop then reports it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        // Passing true lists the running jobs alone, so a queued job does not end the wait.
        while (first.loadPool.getNamesOfAllJobs (true).isEmpty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_FALSE (first.loadPool.getNamesOfAllJobs (true).isEmpty());

        const auto begin = std::chrono::steady_clock::now();
        // Asks running jobs to stop and waits for them, for at most 20 seconds. A job that ignored
        // the request would go on to file a complete sample, which is what the check below looks
        // for.
        first.loadPool.removeAllJobs (true, 20000); // what the deletion does first
        const auto stopMs
            = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
        {
            // Load jobs write this list from pool threads, so it is read under its mutex.
            std::lock_guard<std::mutex> lock (first.pendingLoadsMutex);
            // A stopped job still files its result, but with no sample in it. The entry is still
            // there because no service pass has collected it.
            ASSERT_EQ (first.pendingLoads.size(), 1u);
            EXPECT_EQ (first.pendingLoads.front().sample, nullptr) << "the analysis ran on to its end";
        }
        // The time is only recorded for each instance count, not held to a limit, so a slow
        // machine does not fail the test.
        RecordProperty ("stop_ms_" + std::to_string (instances), (int) stopMs);

        // The others go mid-analysis too.
        all.clear();
    }
}
