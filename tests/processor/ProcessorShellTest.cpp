/*
 * Drives the processor as a plugin host would, checking bus layouts, latency, programs, saved
 * state, the undo history, the tier model and real-time behaviour. Each test builds its own
 * processors, where the first constructor flag asks for the default preset and the second selects
 * the instrument build. Program changes are stored as a request that a later service pass or a
 * save applies, while prepareToPlay takes effect during the call and rebuilds samples if the rate
 * moved far enough. Model edits go through the store, and results are read back as copies. The
 * editor factory is static, so it outlives any one processor and is put back by the test that sets
 * it.
 */
#include "processor/ProcessorFixture.h"

#include "analysis/SampleLoader.h"
#include "model/SlicePoints.h"
#include "presets/FactoryLibrary.h"
#include "processor/ModelTestSupport.h"
#include "processor/TierProcessor.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Adds nothing to the fixture; the type exists because GoogleTest takes the suite name from the
// class given to TEST_F.
class ProcessorShellTest : public tiertest::ProcessorFixture
{
};

using Set = juce::AudioChannelSet;
} // namespace

TEST_F (ProcessorShellTest, HostFacingIdentityOfBothBuilds)
{
    // Both are built with the default preset requested, so these properties are checked on an
    // instance set up by a preset rather than on the bare INIT state.
    tier::TierProcessor effect (true, false);
    tier::TierProcessor instrument (true, true);

    EXPECT_EQ (effect.getName(), "Ostrivel TIER");
    EXPECT_EQ (instrument.getName(), "Ostrivel TIER Instrument");

    for (auto* p : { static_cast<tier::TierProcessor*> (&effect), static_cast<tier::TierProcessor*> (&instrument) })
    {
        EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 2.0);
        EXPECT_TRUE (p->acceptsMidi());
        EXPECT_FALSE (p->producesMidi());
        EXPECT_FALSE (p->isMidiEffect());
        EXPECT_FALSE (p->supportsDoublePrecisionProcessing());
    }

    // The counts are asserted, not merely expected, because getBus returns null for an index out
    // of range and the lines below dereference it.
    ASSERT_EQ (effect.getBusCount (true), 2);
    ASSERT_EQ (effect.getBusCount (false), 1);
    EXPECT_EQ (effect.getBus (true, 0)->getName(), "Input");
    EXPECT_TRUE (effect.getBus (true, 0)->isEnabled());
    EXPECT_EQ (effect.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (effect.getBus (true, 1)->getName(), "Sidechain");
    // A disabled bus has an empty current layout, so the sidechain is checked through its default
    // layout, the one it takes when the host enables it.
    EXPECT_FALSE (effect.getBus (true, 1)->isEnabled());
    EXPECT_EQ (effect.getBus (true, 1)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (effect.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (effect.getBus (false, 0)->getCurrentLayout(), Set::stereo());

    // The instrument has no input bus at all, not a disabled one; the layout test below shows that
    // a disabled one is accepted too.
    EXPECT_EQ (instrument.getBusCount (true), 0);
    ASSERT_EQ (instrument.getBusCount (false), 1);
    EXPECT_EQ (instrument.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instrument.getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

TEST_F (ProcessorShellTest, TheWindowComesFromTheInstalledEditorFactory)
{
    // This library knows no window of its own: whoever links one installs its factory.
    tier::TierProcessor processor (false, false);
    // Without a factory both answers agree: no editor is announced and none is created, so a host
    // that asks anyway gets null.
    EXPECT_FALSE (processor.hasEditor());
    EXPECT_EQ (processor.createEditorIfNeeded(), nullptr);

    // The processor was constructed before this call, so hasEditor has to consult the shared
    // factory each time instead of remembering an answer from construction.
    tier::TierProcessor::setEditorFactory ([] (tier::TierProcessor& p) -> juce::AudioProcessorEditor*
                                           { return new juce::GenericAudioProcessorEditor (p); });
    EXPECT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &processor);

    // The factory is shared by the whole process. Left installed, it would make the "no editor"
    // checks at the top of this test fail on a repeated run.
    tier::TierProcessor::setEditorFactory (nullptr);
    editor.reset();
    EXPECT_FALSE (processor.hasEditor());
}

TEST_F (ProcessorShellTest, LatencyFollowsTheRateInTheEffectOnly)
{
    tier::TierProcessor effect (false, false);
    tier::TierProcessor instrument (false, true);
    // The effect reports a latency before any prepareToPlay call, worked out for 48 kHz: 0.08 *
    // 48000 = 3840 samples.
    EXPECT_EQ (effect.getLatencySamples(), 3840);
    EXPECT_EQ (instrument.getLatencySamples(), 0);

    struct Case
    {
        double rate;
        int effectLatency;
    };
    // round (0.08 * rate); a rate of 0 or below means 48 kHz.
    const Case cases[] = { { 44100.0, 3528 }, { 96000.0, 7680 }, { 22050.0, 1764 }, { 88200.0, 7056 },
                           { 0.0, 3840 }, { -1.0, 3840 }, { 192000.0, 15360 } };
    // The same two processors run through all rows, so each call must replace the previous result.
    // The 0.0 row follows 88200, and its 3840 shows that an invalid rate falls back to 48 kHz
    // instead of keeping the earlier 7056.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        effect.prepareToPlay (c.rate, 256);
        instrument.prepareToPlay (c.rate, 256);
        EXPECT_EQ (effect.getLatencySamples(), c.effectLatency);
        EXPECT_EQ (instrument.getLatencySamples(), 0);
        // The stored rate is the substituted one, so code that reads sampleRate does not meet the
        // zero or negative value the host passed.
        EXPECT_DOUBLE_EQ (effect.sampleRate, c.rate > 0 ? c.rate : 48000.0);
    }
}

TEST_F (ProcessorShellTest, BusLayoutsAcceptedAndRefused)
{
    tier::TierProcessor effect (false, false);
    tier::TierProcessor instrument (false, true);

    struct Case
    {
        const char* what;
        bool instrumentBuild;
        std::vector<Set> inputs, outputs;
        bool accepted;
    };
    const Set off = Set::disabled();
    // The rows spell out the rule. An effect needs main input and output to be equal and either
    // mono or stereo; its sidechain may be missing, off, mono or stereo. An instrument needs a
    // mono or stereo output, and an input bus is tolerated when it is disabled.
    const std::vector<Case> cases {
        { "effect stereo, sidechain off", false, { Set::stereo(), off }, { Set::stereo() }, true },
        { "effect mono", false, { Set::mono(), off }, { Set::mono() }, true },
        { "effect stereo with mono sidechain", false, { Set::stereo(), Set::mono() }, { Set::stereo() }, true },
        { "effect stereo with stereo sidechain", false, { Set::stereo(), Set::stereo() }, { Set::stereo() }, true },
        { "effect mono in, stereo out", false, { Set::mono(), off }, { Set::stereo() }, false },
        { "effect stereo in, mono out", false, { Set::stereo(), off }, { Set::mono() }, false },
        { "effect surround", false, { Set::create5point1(), off }, { Set::create5point1() }, false },
        { "effect with a 5.1 sidechain", false, { Set::stereo(), Set::create5point1() }, { Set::stereo() }, false },
        { "effect input off, output stereo", false, { off, off }, { Set::stereo() }, false },
        { "effect output off", false, { off, off }, { off }, false },
        { "effect without a sidechain bus", false, { Set::stereo() }, { Set::stereo() }, true },
        { "instrument stereo", true, {}, { Set::stereo() }, true },
        { "instrument mono", true, {}, { Set::mono() }, true },
        { "instrument quad", true, {}, { Set::quadraphonic() }, false },
        { "instrument with an input", true, { Set::stereo() }, { Set::stereo() }, false },
        { "instrument with a disabled input", true, { off }, { Set::stereo() }, true },
        { "instrument without outputs", true, {}, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh layout for each row, since add appends. The position in the list is the bus
        // index: for the effect, entry 0 is the main input and entry 1 the sidechain.
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.inputs)
            layout.inputBuses.add (s);
        for (const auto& s : c.outputs)
            layout.outputBuses.add (s);
        const tier::TierProcessor& p = c.instrumentBuild ? instrument : effect;
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted);
    }
}

TEST_F (ProcessorShellTest, HostProgramsOfBothBuilds)
{
    tier::TierProcessor effect (false, false);
    tier::TierProcessor instrument (false, true);
    const auto& presets = tier::factoryPresets();

    // Adding or removing a factory preset changes these totals and the last names below. Hosts
    // address programs by number, so the order matters as much as the count.
    ASSERT_EQ (effect.getNumPrograms(), 189);
    ASSERT_EQ (instrument.getNumPrograms(), 71);
    EXPECT_EQ (effect.getProgramName (0), "INIT");
    EXPECT_EQ (instrument.getProgramName (0), "INIT");
    EXPECT_EQ (effect.getProgramName (188), "Drum Loop Mangler");
    EXPECT_EQ (instrument.getProgramName (70), "Melodic - Sub Octave Drop");

    for (auto* p : { &effect, &instrument })
    {
        for (int i = 0; i < p->getNumPrograms(); ++i)
        {
            EXPECT_TRUE (p->getProgramName (i).isNotEmpty());
            EXPECT_EQ (p->getProgramName (i), presets[(size_t) i].name); // the instrument's 71 are the first 71
        }
        // Valid programs run from 0 to the count minus one. One step outside at either end must
        // yield an empty name, not an access beyond the preset table.
        EXPECT_EQ (p->getProgramName (-1), juce::String());
        EXPECT_EQ (p->getProgramName (p->getNumPrograms()), juce::String());
    }
}

TEST_F (ProcessorShellTest, ProgramChangesAreAppliedByTheServiceLatestFirst)
{
    tier::TierProcessor effect (false, false);

    // Both numbers lie outside 0 to 188. They are dropped at the call, leaving the request at -1,
    // the value that means nothing is waiting.
    effect.setCurrentProgram (-1);
    effect.setCurrentProgram (189);
    EXPECT_EQ (effect.programRequest.load(), -1);

    // There is room for one request, so 7 overwrites 5 and the service pass does not load 5 on the
    // way.
    effect.setCurrentProgram (5);
    effect.setCurrentProgram (7);
    // Nothing changes on the calling thread.
    EXPECT_EQ (effect.store.getFactoryIndex(), 0);
    EXPECT_EQ (effect.getCurrentProgram(), 0);

    // The pass is called directly, which makes the moment of the change exact; no timer or message
    // loop has to run.
    effect.serviceNonRealtime();
    EXPECT_EQ (effect.store.getFactoryIndex(), 7);
    EXPECT_EQ (effect.getCurrentProgram(), 7);
    EXPECT_EQ (effect.store.getPresetName(), tier::factoryPresets()[7].name);

    // Served once: a second pass leaves a later manual change alone.
    effect.loadFactoryPreset (3);
    effect.serviceNonRealtime();
    EXPECT_EQ (effect.store.getFactoryIndex(), 3);
}

// Hosts send a program and a state back to back when they open a project or copy a track; the
// program waits for the service pass, and whichever call came later must be what plays and what
// is saved.
TEST_F (ProcessorShellTest, AStateCallRightAfterAProgramChangeWinsOrKeepsIt)
{
    for (const bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument ? "instrument" : "effect");
        // Saving is not a pure read: getStateInformation first applies a waiting program, which is
        // why the lambda takes a non-const processor.
        const auto saveOf = [] (tier::TierProcessor& p)
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            return block;
        };

        tier::TierProcessor source (false, instrument);
        // The list translates program numbers into factory indices. setCurrentProgram takes a
        // position in it, whereas loadFactoryPreset and getFactoryIndex use the index stored
        // there.
        const auto list = source.programList();
        ASSERT_GT (list.size(), 20u);
        source.loadFactoryPreset (list[6]);
        // Set after the preset so that it is an edit on top of it. Finding 0.3 again later shows
        // that the whole state came back, not just the preset's index.
        source.setParameterValue ("swing", 0.3f);
        const auto stored = saveOf (source);

        // Program, then state: the state stays, the program is dropped.
        tier::TierProcessor restored (false, instrument);
        restored.setCurrentProgram (20);
        restored.setStateInformation (stored.getData(), (int) stored.getSize());
        // This pass is what makes the check meaningful: if the restore had left request 20
        // waiting, it would be applied here and replace the restored state.
        restored.serviceNonRealtime();
        EXPECT_EQ (restored.store.getFactoryIndex(), list[6]);
        EXPECT_FLOAT_EQ (restored.getParameterValue ("swing"), 0.3f);

        // State, then program: the program plays.
        restored.setCurrentProgram (20);
        restored.serviceNonRealtime();
        EXPECT_EQ (restored.store.getFactoryIndex(), list[20]);

        // Program, then save: the save holds the program the host already shows.
        tier::TierProcessor picked (false, instrument);
        picked.setParameterValue ("swing", 0.3f);
        picked.setCurrentProgram (20);
        // Until the save, the request is still waiting and the processor reports the old program.
        EXPECT_EQ (picked.getCurrentProgram(), 0);
        const auto pickedState = saveOf (picked);
        // No service pass ran in between, so the change from 0 to 20 was made by the save itself.
        EXPECT_EQ (picked.getCurrentProgram(), 20);
        tier::TierProcessor copy (false, instrument);
        copy.setStateInformation (pickedState.getData(), (int) pickedState.getSize());
        EXPECT_EQ (copy.store.getFactoryIndex(), list[20]);
        EXPECT_EQ (copy.store.getPresetName(), tier::factoryPresets()[(size_t) list[20]].name);
        // Compared with the value in the saved instance and not with 0.3, because applying program
        // 20 may have set this parameter as well.
        EXPECT_FLOAT_EQ (copy.getParameterValue ("swing"), picked.getParameterValue ("swing"));
    }
}

TEST_F (ProcessorShellTest, ARestoreOfAnotherProgramTellsTheHost)
{
    struct ProgramNotices : juce::AudioProcessorListener
    {
        int count = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // One callback reports several kinds of change, such as latency or parameter info;
            // counting by this flag keeps the others out of the total.
            count += details.programChanged ? 1 : 0;
        }
    };

    tier::TierProcessor source (false, false);
    source.loadFactoryPreset (7);
    juce::MemoryBlock seventh;
    source.getStateInformation (seventh);

    tier::TierProcessor p (false, false);
    ProgramNotices notices;
    // Added after construction, so notices sent while the processor sets itself up are not
    // counted.
    p.addListener (&notices);
    // The new processor stands at program 0, so restoring program 7 is a real change and gives
    // exactly one notice.
    p.setStateInformation (seventh.getData(), (int) seventh.getSize());
    EXPECT_EQ (p.getCurrentProgram(), 7);
    EXPECT_EQ (notices.count, 1);

    // The same program again: nothing for the host to show anew.
    p.setStateInformation (seventh.getData(), (int) seventh.getSize());
    EXPECT_EQ (notices.count, 1);
    // The listener is declared after the processor and so is destroyed first; removing it keeps
    // the processor from holding a dangling pointer during its own destruction.
    p.removeListener (&notices);
}

TEST_F (ProcessorShellTest, InstrumentReportsProgramZeroForPresetsItDoesNotOffer)
{
    tier::TierProcessor instrument (false, true);
    // Written straight into the store because 150 is beyond the instrument's 71 programs.
    // getCurrentProgram answers 0 for it, so the host does not receive a number outside the list
    // it was given.
    instrument.store.setFactoryIndex (150); // a roll preset: needs the track
    EXPECT_EQ (instrument.getCurrentProgram(), 0);
    instrument.store.setFactoryIndex (40);
    EXPECT_EQ (instrument.getCurrentProgram(), 40);

    // 70 is the highest program the instrument offers, the upper edge of the accepted range.
    instrument.setCurrentProgram (70);
    instrument.serviceNonRealtime();
    EXPECT_EQ (instrument.store.getFactoryIndex(), 70);
}

TEST_F (ProcessorShellTest, DefaultPresetIsAppliedOnlyWhenAsked)
{
    // The builds have different defaults: with the flag set, the effect starts on factory index 1
    // and the instrument on 2, while without it the processor stays at INIT, index 0.
    tier::TierProcessor plainEffect (false, false);
    tier::TierProcessor effect (true, false);
    tier::TierProcessor instrument (true, true);

    const auto nameOf = [] (tier::TierProcessor& p) { return p.store.getPresetName(); };
    EXPECT_EQ (nameOf (plainEffect), "INIT");
    EXPECT_EQ (plainEffect.store.getFactoryIndex(), 0);
    EXPECT_EQ (plainEffect.getStatus(), "Nothing loaded. Drop a sample on a tier, or pick a preset.");
    EXPECT_EQ (nameOf (effect), "Follow - Hit On Every Hit");
    EXPECT_EQ (effect.store.getFactoryIndex(), 1);
    EXPECT_EQ (nameOf (instrument), "Follow - Notes + Rhythm");
    EXPECT_EQ (instrument.store.getFactoryIndex(), 2);
}

TEST_F (ProcessorShellTest, NewInstanceHasNothingToUndoEvenAfterItsMessageLoopRan)
{
    for (bool loadDefaults : { false, true })
    {
        SCOPED_TRACE (loadDefaults);
        tier::TierProcessor processor (loadDefaults, false);
        // Checked before and after the message loop runs. This first check alone would also pass
        // if changes were still waiting to be recorded by the timer.
        EXPECT_FALSE (processor.store.undoManager().canUndo());
        // The parameter tree's own timer would record pending changes here if the constructor
        // had not flushed them before clearing the history.
        pumpMessages (1000);
        EXPECT_FALSE (processor.store.undoManager().canUndo());
        EXPECT_FALSE (processor.store.undoManager().canRedo());
    }
}

TEST_F (ProcessorShellTest, GetTierClampsTheIndexAndCopiesUnderTheLock)
{
    tier::TierProcessor processor (false, false);
    auto sample = std::make_shared<tier::SampleData>();
    processor.store.modify (
        [&] (tier::Model& m)
        {
            for (int i = 0; i < 5; ++i)
                m.tiers[(size_t) i].name = "slot " + juce::String (i);
            m.tiers[2].loading = true;
            m.tiers[2].sample = sample;
            m.tiers[2].kind = 1;
        });
    // Valid slots are 0 to 4. An index below goes to the first slot and one above to the last, so
    // -3 reads slot 0 and 9 reads slot 4.
    EXPECT_EQ (processor.getTier (-3).name, "slot 0");
    EXPECT_EQ (processor.getTier (9).name, "slot 4");
    EXPECT_EQ (processor.getTier (4).name, "slot 4");
    const auto copy = processor.getTier (2);
    EXPECT_TRUE (copy.loading);
    EXPECT_EQ (copy.sample.get(), sample.get()); // shared, not duplicated
}

TEST_F (ProcessorShellTest, DefaultModelRecords)
{
    const tier::TierSlot t;
    EXPECT_EQ (t.kind, 0);
    EXPECT_EQ (t.sample, nullptr);
    EXPECT_EQ (t.builtin, -1);
    EXPECT_TRUE (t.name.isEmpty());
    EXPECT_TRUE (t.path.isEmpty());
    // Start 0 with end 0 stands for the whole sample and not for an empty region: effectiveRegion
    // turns an end of 0 into the sample's frame count.
    EXPECT_EQ (t.start, 0);
    EXPECT_EQ (t.end, 0);
    EXPECT_TRUE (t.slices.empty());
    EXPECT_EQ (t.sliceMode, 0);
    EXPECT_FLOAT_EQ (t.sliceSense, 0.6f);
    EXPECT_EQ (t.bars, 0.0);
    EXPECT_EQ (t.root, -1);
    EXPECT_FALSE (t.loading);
    ASSERT_EQ (t.steps.size(), 64u);
    for (const auto& s : t.steps)
    {
        // A step that is off still carries playable values, so switching it on needs no further
        // setup. The velocity of 0.8 is also what clamp falls back to for a value that is not a
        // number.
        EXPECT_EQ (s.on, 0);
        EXPECT_EQ (s.length, 1);
        EXPECT_EQ (s.ratchets, 1);
        EXPECT_FLOAT_EQ (s.velocity, 0.8f);
        EXPECT_EQ (s.semitones, 0);
    }

    tier::TierProcessor processor (false, false);
    const auto model = processor.store.copyModel();
    EXPECT_EQ (model.pattern.stepsPerBar, 16);
    EXPECT_EQ (model.pattern.length, 16);
    EXPECT_EQ (model.fillProgram.count, 4);
    for (const auto& seg : model.fillProgram.segments)
        EXPECT_TRUE (seg.op == 0 && seg.a == 0.0f && seg.b == 0.0f);
    EXPECT_EQ (model.recipe.count, 0);
    // The recipe's count is 0, yet its rule slots are already filled with defaults. Raising the
    // count therefore exposes a usable rule rather than zeros.
    const auto& r = model.recipe.rules[3];
    EXPECT_TRUE (r.semis == 12 && r.select == 1 && r.trigger == 3 && r.rat == 1);
    EXPECT_TRUE (r.prob == 1.0f && r.level == 0.5f && r.tone == 1.0f && r.decay == 0.7f && r.pan == 0.0f);
    EXPECT_TRUE (! r.reverse && ! r.tape);
    EXPECT_TRUE (model.guideClip.notes.empty());
    EXPECT_DOUBLE_EQ (model.guideClip.lengthBeats, 4.0);
}

TEST_F (ProcessorShellTest, StepAndPatternClamps)
{
    struct StepCase
    {
        int on, length, ratchets;
        float velocity;
        int semitones;
        int wantOn, wantLength, wantRatchets;
        float wantVelocity;
        int wantSemitones;
    };
    // The second row goes under each lower limit and the third over each upper one: length 40
    // becomes 16, ratchets 9 become 4, semitones -30 become -24. The last row needs separate
    // handling in clamp, because comparisons with NaN are false and ordinary limiting cannot be
    // relied on to remove it.
    const StepCase cases[] = {
        { 1, 1, 1, 0.8f, 0, 1, 1, 1, 0.8f, 0 },
        { 7, 0, 0, 0.0f, -30, 1, 1, 1, 0.05f, -24 },
        { 0, 40, 9, 3.0f, 30, 0, 16, 4, 1.0f, 24 },
        { 1, 16, 4, std::numeric_limits<float>::quiet_NaN(), 24, 1, 16, 4, 0.8f, 24 },
    };
    for (const auto& c : cases)
    {
        tier::Step s;
        // The fields are 8 bits wide, so the table stays within what they can hold; a larger
        // number would wrap in the cast before clamp saw it.
        s.on = (std::uint8_t) c.on;
        s.length = (std::uint8_t) c.length;
        s.ratchets = (std::uint8_t) c.ratchets;
        s.velocity = c.velocity;
        s.semitones = (std::int8_t) c.semitones;
        s.clamp();
        EXPECT_EQ (s.on, c.wantOn);
        EXPECT_EQ (s.length, c.wantLength);
        EXPECT_EQ (s.ratchets, c.wantRatchets);
        EXPECT_FLOAT_EQ (s.velocity, c.wantVelocity);
        EXPECT_EQ (s.semitones, c.wantSemitones);
    }

    struct PatternCase
    {
        int stepsPerBar, length, wantStepsPerBar, wantLength;
    };
    // Steps per bar are moved to an allowed value and not just limited to a range: 20 lies between
    // 8 and 32 but becomes 16, and 7 becomes 8. Length is limited to 1 to 64 and may be shorter
    // than a bar, as in the last row.
    const PatternCase patterns[] = { { 16, 16, 16, 16 }, { 12, 0, 12, 1 }, { 33, 99, 32, 64 },
                                     { 7, -5, 8, 1 }, { 20, 64, 16, 64 }, { 24, 12, 24, 12 } };
    for (const auto& c : patterns)
    {
        tier::Pattern p;
        p.stepsPerBar = c.stepsPerBar;
        p.length = c.length;
        p.clamp();
        EXPECT_EQ (p.stepsPerBar, c.wantStepsPerBar);
        EXPECT_EQ (p.length, c.wantLength);
    }
}

TEST_F (ProcessorShellTest, RegionRescaleToANewRate)
{
    struct Case
    {
        const char* label;
        int start, end;
        std::vector<int> slices;
        int oldFrames, newFrames;
        double ratio;
        int wantStart, wantEnd;
        std::vector<int> wantSlices;
    };
    // A region shorter than 16 frames is widened at the old rate before scaling: 300 to 301
    // becomes 300 to 316, then 150 to 158 at ratio 0.5. Positions are rounded, so slice 401 gives
    // 200.5 and then 201. An end of 0 is left at 0, because scaling or clamping it would lose the
    // meaning "up to the end".
    const std::vector<Case> cases {
        { "doubled", 1000, 5000, { 0, 1000, 3000 }, 10000, 20000, 2.0, 2000, 10000, { 0, 2000, 6000 } },
        { "end cut to the new length", 1000, 5000, {}, 10000, 7000, 2.0, 2000, 7000, {} },
        { "short region lengthened first", 300, 301, {}, 2000, 1000, 0.5, 150, 158, {} },
        { "whole sample stays whole", 0, 0, {}, 1000, 2000, 2.0, 0, 0, {} },
        { "to the end keeps its meaning", 400, 0, { 401 }, 1000, 500, 0.5, 200, 0, { 201 } },
        { "start beyond the new end", 5000, 6000, {}, 8000, 1000, 1.0, 999, 1000, {} },
        { "slices are not clamped", 1000, 2000, { 50000 }, 3000, 2757, 0.9187, 919, 1837, { 45935 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        tier::TierSlot t;
        t.start = c.start;
        t.end = c.end;
        t.slices.assign (c.slices.begin(), c.slices.end());
        // The ratio is passed separately from the lengths, as a resampled length need not match it
        // exactly. The ratio moves the positions; the new length then limits start and end, so a
        // start of 5000 in 1000 frames becomes 999 with an end of 1000.
        tier::rescaleSlot (t, c.oldFrames, c.newFrames, c.ratio);
        EXPECT_EQ (t.start, c.wantStart);
        EXPECT_EQ (t.end, c.wantEnd);
        EXPECT_EQ (std::vector<int> (t.slices.begin(), t.slices.end()), c.wantSlices);
    }
}

TEST_F (ProcessorShellTest, RateChangeRefetchesOnlyBeyondHalfAHertz)
{
    tier::TierProcessor processor (false, false);
    processor.prepareToPlay (44100.0, 512);

    auto sample = std::make_shared<tier::SampleData>();
    // Filled in by hand with no audio, no path and no entry in the cache, so nothing exists from
    // which this sample could be made at another rate.
    sample->rate = 44100.0;
    sample->numFrames = 44100;
    sample->name = "loop.wav";
    processor.store.modify (
        [&] (tier::Model& m)
        {
            auto& t = m.tiers[1];
            t.kind = 1;
            t.sample = sample;
            t.name = "loop";
            t.start = 100;
            t.end = 2000;
        });

    const auto counter = processor.store.changeCount();
    // The difference of 0.4 Hz is below the threshold: the sample object and the change counter
    // stay as they were, although the processor still takes over the exact rate.
    processor.prepareToPlay (44100.4, 512);
    EXPECT_EQ (processor.getTier (1).sample.get(), sample.get());
    EXPECT_EQ (processor.store.changeCount(), counter);
    EXPECT_DOUBLE_EQ (processor.sampleRate, 44100.4);

    // A sample that cannot be produced again at the new rate is kept as a missing source: its
    // kind and region stay, its path names what is missing.
    processor.prepareToPlay (96000.0, 512);
    const auto t = processor.getTier (1);
    EXPECT_EQ (t.kind, 1);
    // With no new sample there is nothing to rescale to, so the region stays in frames of the old
    // rate. Scaled to 96 kHz, the start would have been 218.
    EXPECT_EQ (t.start, 100);
    EXPECT_EQ (t.end, 2000);
    EXPECT_GT (processor.store.changeCount(), counter);
    EXPECT_EQ (t.sample, nullptr);
    EXPECT_EQ (t.path, "loop"); // the sample had no path: the tier's name stands in
}

TEST_F (ProcessorShellTest, ProcessBlockClearsExtraOutputsAndSendsNoMidiWithoutAllocating)
{
    tier::TierProcessor instrument (false, true);
    instrument.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    // Filled with a non-zero level so that the silence checked at the end must come from
    // processBlock clearing the buffer.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.5f);
    juce::MidiBuffer midi;
    // Room for the event is reserved before counting starts, keeping the test's own set-up out of
    // the measured section.
    midi.ensureSize (1024);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 10);

    // Declared outside the counted scope so that the results can be checked after counting has
    // ended; the test macros may allocate themselves.
    tiertest::AllocationCounts counts;
    {
        tiertest::ScopedAllocationCount counting;
        // This is the first block after prepareToPlay, so whatever the audio path needs must
        // already have been allocated there, including for a block that carries a note.
        instrument.processBlock (buffer, midi);
        counts = counting.counts();
    }
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f); // the instrument has no input to pass through
}

namespace
{
/** One second of decaying clicks at 48 kHz, as a 24-bit FLAC stream. */
juce::MemoryBlock flacClicks()
{
    juce::AudioBuffer<float> audio (1, 48000);
    // A new AudioBuffer holds undefined values, and the loops below write just the clicks: 2400
    // frames starting every 12000, the last ending at 38400. The gaps have to be silenced here.
    audio.clear();
    for (int hit = 0; hit < 4; ++hit)
        for (int i = 0; i < 2400; ++i)
            audio.setSample (0, hit * 12000 + i, 0.8f * std::exp (-(float) i / 300.0f) * std::sin ((float) i * 0.3f));

    juce::MemoryBlock bytes;
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // Destroying the writer completes the FLAC stream and deletes the output stream it owns, which
    // brings the block to its final size. Returning the bytes earlier would give an incomplete
    // file.
    writer.reset();
    return bytes;
}
} // namespace

TEST_F (ProcessorShellTest, RateChangeRebuildsSamplesFromStoredAudioOrTheirFile)
{
    const auto bytes = flacClicks();
    auto stored = tier::decodeStoredSample (bytes, "clicks", 48000.0, 120.0);
    ASSERT_NE (stored, nullptr);
    // A recognisable value, looked for again after the rate change to show that the rebuilt sample
    // keeps its identity.
    stored->hash = "stored-clicks";
    ASSERT_EQ (stored->numFrames, 48000);

    // The same audio known only by its file.
    const auto file = configDir.getChildFile ("clicks.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    auto onDisk = std::make_shared<tier::SampleData> (*stored);
    // Without the embedded FLAC data, the path is the source left for the rebuild, so slot 2
    // exercises the file route while slot 1 uses the stored audio.
    onDisk->flacData.reset();
    onDisk->hash = "file-clicks";
    onDisk->path = file.getFullPathName();

    tier::TierProcessor processor (false, false);
    processor.cacheSample (stored); // as a load registers what it made
    processor.store.modify (
        [&] (tier::Model& m)
        {
            for (auto [slot, sample] : { std::pair<int, tier::SamplePtr> { 1, stored }, { 2, onDisk } })
            {
                auto& t = m.tiers[(size_t) slot];
                t.kind = 1;
                t.sample = sample;
                t.start = 1000;
                t.end = 5000;
                // The last slice is the region's final frame. Doubling gives 9998 and not 9999,
                // since slices are scaled as positions and not tied to the new end.
                t.slices = { 1000, 3000, 4999 };
            }
            // The whole sample, and the sample from its middle to its end.
            for (auto [slot, start] : { std::pair<int, int> { 0, 0 }, { 3, 24000 } })
            {
                auto& t = m.tiers[(size_t) slot];
                t.kind = 1;
                t.sample = stored;
                t.start = start;
                t.end = 0;
            }
        });

    processor.prepareToPlay (96000.0, 512);
    for (int slot : { 1, 2 })
    {
        SCOPED_TRACE (slot);
        const auto t = processor.getTier (slot);
        ASSERT_NE (t.sample, nullptr);
        EXPECT_DOUBLE_EQ (t.sample->rate, 96000.0);
        // The resampler may end a frame or two off the ideal length, so the count gets a
        // tolerance, whereas the region and slices follow from the ratio of 2 and are exact.
        EXPECT_NEAR (t.sample->numFrames, 96000, 2);
        EXPECT_EQ (t.start, 2000);
        EXPECT_EQ (t.end, 10000);
        EXPECT_EQ (std::vector<int> (t.slices.begin(), t.slices.end()), (std::vector<int> { 2000, 6000, 9998 }));
    }
    EXPECT_EQ (processor.getTier (1).sample->hash, "stored-clicks");
    EXPECT_EQ (processor.getTier (2).sample->path, file.getFullPathName());
    for (auto [slot, start] : { std::pair<int, int> { 0, 0 }, { 3, 48000 } })
    {
        SCOPED_TRACE (slot);
        const auto t = processor.getTier (slot);
        ASSERT_NE (t.sample, nullptr);
        // Both regions were stored with end 0, so they must reach the rebuilt sample's real last
        // frame whatever its exact length; the start at 24000 has moved to 48000.
        EXPECT_EQ (tier::effectiveRegion (t), (tier::SampleRegion { start, t.sample->numFrames }));
    }

    // Back at the first rate the cached originals are found again, not decoded anew.
    processor.prepareToPlay (48000.0, 512);
    // Comparing pointers is what proves reuse: decoding the same audio again would give equal
    // content in a different object. It relies on the sample having been put in the cache before
    // the first rate change.
    EXPECT_EQ (processor.getTier (1).sample.get(), stored.get());
}

TEST_F (ProcessorShellTest, RateChangeKeepsTheLevelOfASampleAboveFullScale)
{
    // A float file peaking at 2, gone once loaded: the new rate can only be made from the copy.
    auto tone = tiertest::decayingTone (48000.0, 0.5, 220.0);
    // The highest positive sample is used as the reference, so after scaling by 2 / toneLevel that
    // sample is exactly 2.0, twice full scale.
    const float toneLevel = *std::max_element (tone.begin(), tone.end());
    for (auto& x : tone)
        x *= 2.0f / toneLevel;
    const auto file = configDir.getChildFile ("hot.wav");
    ASSERT_TRUE (tiertest::writeWav (file, tone, 48000.0, 32));

    tier::TierProcessor processor (true, false);
    processor.prepareToPlay (48000.0, 512);
    processor.loadFile (0, file);
    // Loading finishes some time after loadFile returns, so the tier must be waited for before its
    // sample is read.
    ASSERT_TRUE (tiertest::waitForLoad (processor, 0));
    // Holding this shared pointer keeps the first sample alive after the tier has moved on to the
    // new one, so the two can be compared below.
    const auto live = processor.getTier (0).sample;
    ASSERT_NE (live, nullptr);
    ASSERT_TRUE (file.deleteFile());

    processor.prepareToPlay (96000.0, 512);
    const auto again = processor.getTier (0).sample;
    ASSERT_NE (again, nullptr);
    // A different object shows that a new sample was made; comparing the old one with itself would
    // pass the checks below for the wrong reason.
    ASSERT_NE (again, live);
    EXPECT_DOUBLE_EQ (again->rate, 96000.0);
    // Twice the rate: frame i of the live sample is frame 2i of the new one, to the resampler's
    // accuracy (well under 1% of the peak; a copy clipped at full scale misses by half of it).
    float worst = 0.0f;
    // Both lengths limit the loop, because the new sample may be slightly shorter than twice the
    // old one and 2 * i would then run past its end.
    for (size_t i = 0; i < live->left.size() && 2 * i < again->left.size(); ++i)
        worst = std::max (worst, std::abs (again->left[2 * i] - live->left[i]));
    EXPECT_LT (worst, 1.0e-2f);
    EXPECT_NEAR (again->peak, live->peak, 2.0e-3f);
}
