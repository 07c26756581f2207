// Applying a library rhythm to a tier, and the guide clip operations: a dropped MIDI or audio file,
// the refusals and their texts, and removing the guide.
#include "processor/ModelTestSupport.h"

#include "model/Parameters.h"
#include "model/StepPatterns.h"
#include "processor/StatusTexts.h"
#include "processor/TierProcessor.h"

#include "support/SignalMeasures.h"
#include "support/StoredAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace
{
class GuideClipAndRhythmTest : public tiertest::ModelFixture
{
protected:
    juce::File file (const juce::String& name) const { return configDir.getChildFile (name); }

    /** A Standard MIDI File of `notes` quarter notes at 480 ticks per beat, or in SMPTE time. */
    juce::File writeMidi (const juce::String& name, int notes, bool smpte = false) const
    {
        juce::MidiMessageSequence track;
        for (int i = 0; i < notes; ++i)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, 36 + i % 12, (juce::uint8) 100), i * 480.0);
            track.addEvent (juce::MidiMessage::noteOff (1, 36 + i % 12), i * 480.0 + 240.0);
        }
        track.updateMatchedPairs();
        juce::MidiFile midi;
        if (smpte)
            midi.setSmpteTimeFormat (25, 40);
        else
            midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        const auto f = file (name);
        f.deleteFile();
        juce::FileOutputStream out (f);
        EXPECT_TRUE (out.openedOk() && midi.writeTo (out));
        return f;
    }

    /** Nine hits over four seconds at 48 kHz: an audio guide clip. */
    juce::File writeHits (const juce::String& name) const
    {
        std::vector<float> loop (4 * 48000, 0.0f);
        const auto hit = tiertest::decayingTone (48000.0, 0.2, 180.0);
        for (int i = 0; i < 9; ++i)
            std::copy (hit.begin(), hit.end(), loop.begin() + (long) (i * 20000));
        EXPECT_TRUE (tiertest::writeWav (file (name), loop, 48000.0));
        return file (name);
    }

    static int undoSteps (tier::TierProcessor& p) { return p.store.undoManager().getUndoDescriptions().size(); }

    /** The event table the audio thread gets next, as one block of audio takes it. */
    static const tier::ClipEventTable* tableAfterABlock (tier::TierProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return p.renderHandover.currentTable();
    }
};

std::vector<int> stepsOn (const tier::StepArray& steps)
{
    std::vector<int> on;
    for (int i = 0; i < tier::maxSteps; ++i)
        if (steps[(size_t) i].on != 0)
            on.push_back (i);
    return on;
}

int rowNamed (const char* name)
{
    const auto& library = tier::rhythmLibrary();
    for (size_t i = 0; i < library.size(); ++i)
        if (juce::String (library[i].name) == name)
            return (int) i;
    return -1;
}
} // namespace

//==================================================================================================
TEST_F (GuideClipAndRhythmTest, ARhythmIsOneUndoStepThatAlsoSwitchesTheTierToItsPattern)
{
    struct Case
    {
        const char* rhythm;
        int tier;
        float trigBefore;
        float trigAfter;
        int lengthAfter;
        std::vector<int> on;
        int firstLength;
    };
    const Case cases[] = {
        { "Four on the floor", 1, 1.0f, 2.0f, 16, { 0, 4, 8, 12 }, 1 },
        { "Four on the floor", 0, 4.0f, 4.0f, 16, { 0, 4, 8, 12 }, 1 }, // Pattern in gaps stays
        { "Swell 1/2", 2, 0.0f, 2.0f, 16, { 0, 8 }, 8 }, // Free becomes Pattern
        { "Hypnotic 2 bars", 3, 3.0f, 3.0f, 32, { 0, 3, 6, 16, 19, 22, 26, 28, 30 }, 1 },
        { "Triplet gate", 0, 1.0f, 2.0f, 16, { 0, 4, 8, 12 }, 1 }, // 12 steps on a 16-step grid
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rhythm);
        tier::TierProcessor p (false, false);
        const auto trig = tier::tierParamId (c.tier, "trig");
        p.setParameterValue (trig, c.trigBefore);
        p.editTier (
            c.tier, [] (tier::TierSlot& t) { t.steps[5].on = 1; }, false);
        p.clearUndoHistory();
        const auto before = p.store.copyModel();

        p.applyRhythm (c.tier, rowNamed (c.rhythm));

        const auto after = p.store.copyModel();
        EXPECT_EQ (stepsOn (after.tiers[(size_t) c.tier].steps), c.on);
        EXPECT_EQ (after.tiers[(size_t) c.tier].steps[0].length, c.firstLength);
        EXPECT_EQ (after.pattern.length, c.lengthAfter);
        EXPECT_EQ (p.getParameterValue (trig), c.trigAfter);
        EXPECT_EQ (p.getStatus(), "Tier " + juce::String (c.tier + 1) + " rhythm: " + c.rhythm);
        for (int k = 0; k < tier::slotCount; ++k)
        {
            if (k == c.tier)
                continue;
            EXPECT_EQ (after.tiers[(size_t) k].steps, before.tiers[(size_t) k].steps) << k;
        }

        // One undo takes back the steps, the pattern length and the switch together.
        EXPECT_EQ (undoSteps (p), 1);
        EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Edit pattern");
        ASSERT_TRUE (p.store.undoManager().undo());
        const auto undone = p.store.copyModel();
        EXPECT_EQ (undone.tiers[(size_t) c.tier].steps, before.tiers[(size_t) c.tier].steps);
        EXPECT_EQ (undone.pattern.length, before.pattern.length);
        EXPECT_EQ (p.getParameterValue (trig), c.trigBefore);
    }
}

TEST_F (GuideClipAndRhythmTest, ARhythmOutsideTheLibraryOrForNoUserTierDoesNothing)
{
    tier::TierProcessor p (false, false);
    p.clearUndoHistory();
    const auto status = p.getStatus();
    const auto before = p.store.writeProgram (false);
    for (const auto& [tierIndex, row] : { std::pair { 0, -1 }, { 0, 40 }, { -1, 0 }, { 4, 0 } })
        p.applyRhythm (tierIndex, row);
    EXPECT_TRUE (p.store.writeProgram (false).isEquivalentTo (before));
    EXPECT_EQ (p.getStatus(), status);
    EXPECT_EQ (undoSteps (p), 0);
}

//==================================================================================================
TEST_F (GuideClipAndRhythmTest, AMidiGuideReplacesTheAudioGuideWithoutAnUndoStep)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    p.loadBuiltin (4, 3); // an audio guide first
    ASSERT_NE (p.getTier (4).sample, nullptr);
    p.editTier (
        4, [] (tier::TierSlot& t) { t.steps[3].on = 1; }, true);
    const int steps = undoSteps (p);

    EXPECT_TRUE (p.loadGuideFile (writeMidi ("groove.mid", 12)));
    EXPECT_EQ (p.getStatus(), "Guide: \"groove\" (12 notes). The tiers follow it in time with the song.");
    const auto m = p.store.copyModel();
    EXPECT_EQ (m.guideClip.notes.size(), 12u);
    EXPECT_EQ (m.guideClip.name, "groove");
    EXPECT_EQ (m.tiers[4].kind, 0);
    EXPECT_EQ (m.tiers[4].sample, nullptr);
    EXPECT_EQ (m.tiers[4].steps, tier::StepArray {}); // the slot is reset, steps included
    EXPECT_EQ (undoSteps (p), steps);

    const auto* table = tableAfterABlock (p);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->eventCount, 24);
}

TEST_F (GuideClipAndRhythmTest, RefusedFilesSayWhyAndLeaveTheGuide)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.loadGuideFile (writeMidi ("kept.mid", 4)));

    file ("notes.txt").replaceWithText ("not a clip");
    writeMidi ("smpte.mid", 3, true);
    writeMidi ("empty.mid", 0);
    writeMidi ("many.mid", 1025);
    std::vector<float> steady (48000);
    for (size_t i = 0; i < steady.size(); ++i)
        steady[i] = 0.0005f * (float) std::sin (0.05 * (double) i); // a faint hum: audible, no hit
    ASSERT_TRUE (tiertest::writeWav (file ("steady.wav"), steady, 48000.0));
    file ("broken.wav").replaceWithText ("RIFF and nothing else");

    struct Case
    {
        const char* name;
        juce::String status;
    };
    const Case cases[] = {
        { "notes.txt", "Drop a MIDI or audio clip." },
        { "smpte.mid", "SMPTE MIDI is unsupported; export a PPQ MIDI file." },
        { "empty.mid", "MIDI file contains no complete notes." },
        { "many.mid", "MIDI limit: 1024 notes." },
        { "steady.wav", "No hits found in steady.wav." },
        { "broken.wav", "Cannot read broken.wav" },
        { "missing.wav", "Cannot read missing.wav" },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (p.loadGuideFile (file (c.name))) << c.name;
        EXPECT_EQ (p.getStatus(), c.status);
        const auto m = p.store.copyModel();
        EXPECT_EQ (m.guideClip.name, "kept") << c.name;
        EXPECT_EQ (m.guideClip.notes.size(), 4u) << c.name;
        EXPECT_EQ (m.tiers[4].kind, 0) << c.name;
    }
    const auto* table = tableAfterABlock (p);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->eventCount, 8); // the kept clip's
}

TEST_F (GuideClipAndRhythmTest, AnAudioGuidesHitsBecomeTheClipInOneLoadStep)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    p.clearUndoHistory();

    ASSERT_TRUE (p.loadGuideFile (writeHits ("hits.wav")));
    const auto m = p.store.copyModel();
    ASSERT_NE (m.tiers[4].sample, nullptr);
    const int onsets = (int) m.tiers[4].sample->onsets.size();
    EXPECT_EQ (onsets, 9);
    EXPECT_EQ ((int) m.guideClip.notes.size(), onsets);
    EXPECT_EQ (m.guideClip.name, "hits");
    EXPECT_TRUE (p.getStatus().startsWith ("Guide: hits (" + juce::String (onsets) + " hits, ")) << p.getStatus();
    EXPECT_TRUE (p.getStatus().endsWith ("). The tiers follow it.")) << p.getStatus();
    EXPECT_EQ (undoSteps (p), 1);
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Load sample");
    const auto* table = tableAfterABlock (p);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->eventCount, 2 * onsets);

    // Removing the guide is not undoable and leaves a table without events.
    p.clearGuide();
    EXPECT_EQ (p.getStatus(), "Guide clip removed.");
    const auto cleared = p.store.copyModel();
    EXPECT_TRUE (cleared.guideClip.notes.empty());
    EXPECT_EQ (cleared.guideClip.lengthBeats, 4.0);
    EXPECT_EQ (cleared.guideClip.name, "");
    EXPECT_EQ (cleared.tiers[4].kind, 0);
    EXPECT_EQ (cleared.tiers[4].sample, nullptr);
    EXPECT_EQ (undoSteps (p), 1);
    table = tableAfterABlock (p);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->eventCount, 0);
}

// An audio guide clip too long to be copied into the song is found again only through its file.
// When that is gone its stored hits still lead the tiers, but nothing of it is heard: the slot and
// the status must say so, as a tier's missing sample is named.
TEST_F (GuideClipAndRhythmTest, AGuideWhoseAudioIsNotFoundIsReportedMissingAndItsHitsStillLead)
{
    const auto expectMissing = [] (tier::TierProcessor& p, const char* how)
    {
        SCOPED_TRACE (how);
        const auto guide = p.getTier (tier::guideSlot);
        EXPECT_EQ (guide.kind, 1);
        EXPECT_EQ (guide.sample, nullptr);
        EXPECT_EQ (tier::describeSource (guide), "Missing: hits.wav");
        EXPECT_EQ (p.getStatus(), tier::status::guideAudioMissing ("Missing: hits.wav"));
        EXPECT_TRUE (p.getStatus().startsWith ("Missing: hits.wav (the guide clip's audio was not found)."))
            << p.getStatus();
        EXPECT_EQ (p.store.copyModel().guideClip.notes.size(), 9u);
        const auto* table = tableAfterABlock (p);
        ASSERT_NE (table, nullptr);
        EXPECT_EQ (table->eventCount, 18);
    };

    juce::MemoryBlock saved;
    {
        tier::TierProcessor p (false, false);
        p.prepareToPlay (48000.0, 512);
        ASSERT_TRUE (p.loadGuideFile (writeHits ("hits.wav")));
        const auto loaded = p.getStatus();

        // A rate change that finds the audio again says nothing new; one that cannot find it
        // (the file gone, no copy to decode) does.
        p.prepareToPlay (44100.0, 512);
        ASSERT_NE (p.getTier (tier::guideSlot).sample, nullptr);
        EXPECT_EQ (p.getStatus(), loaded);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        saved = tier::test::withoutStoredAudio (state, tier::guideSlot);
        ASSERT_GT (saved.getSize(), 0u);

        p.refetchSample = [] (const tier::TierSlot&) { return tier::SamplePtr {}; };
        p.prepareToPlay (48000.0, 512);
        expectMissing (p, "rate change");
    }

    ASSERT_TRUE (file ("hits.wav").deleteFile());
    ASSERT_TRUE (file ("song.state").replaceWithData (saved.getData(), saved.getSize()));
    for (const bool fromFile : { false, true })
    {
        tier::TierProcessor p (false, false);
        p.prepareToPlay (48000.0, 512);
        p.setStatus ("Something earlier.");
        if (fromFile)
            ASSERT_TRUE (p.restoreStateFile (file ("song.state")));
        else
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        expectMissing (p, fromFile ? "state file" : "host state");

        // REMOVE still takes the clip away, and with it the missing slot.
        p.clearGuide();
        EXPECT_FALSE (tier::sourceMissing (p.getTier (tier::guideSlot)));
        EXPECT_EQ (p.getStatus(), "Guide clip removed.");
    }

    // With the file back the same state restores the guide whole and leaves the status alone.
    writeHits ("hits.wav");
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    p.setStatus ("Something earlier.");
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NE (p.getTier (tier::guideSlot).sample, nullptr);
    EXPECT_EQ (p.getStatus(), "Something earlier.");
}

namespace
{
/** A host's play head whose tempo the test moves while it plays. */
struct ScriptedHead : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    std::int64_t position = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition (ppq);
        info.setTimeInSamples (position);
        info.setIsPlaying (true);
        return info;
    }
};

} // namespace

TEST_F (GuideClipAndRhythmTest, TheTiersAnswerTheHeardAudioGuideAtEveryTempo)
{
    // An audio guide of no bar length plays at its own speed, in a loop as long as the song tempo
    // makes it; the tiers must answer the hits where they are heard, whatever the tempo was when
    // the clip was dropped or the state was saved.
    constexpr double rate = 44100.0;
    std::vector<float> phrase ((size_t) (1.5 * rate), 0.0f);
    for (const double at : { 0.0, 0.35, 0.95 })
    {
        const auto begin = (size_t) (at * rate);
        for (size_t i = 0; i < (size_t) (0.06 * rate); ++i)
            phrase[begin + i] = (float) (0.9 * std::exp (-(double) i / (0.008 * rate)) * (i % 2 == 0 ? 1.0 : -1.0));
    }
    ASSERT_TRUE (tiertest::writeWav (file ("phrase.wav"), phrase, rate));

    struct Case
    {
        const char* name;
        double dropTempo; // the song's tempo when the clip is dropped (0: before the first block)
        double playTempo; // the tempo the song plays at after the drop
        double laterTempo; // the tempo it moves to at beat 4 (0: none)
        bool restored; // a state saved at dropTempo is restored into a new instance
    };
    const Case cases[] = {
        { "no move", 120.0, 120.0, 0.0, false },
        { "120 to 100", 120.0, 120.0, 100.0, false },
        { "120 to 60", 120.0, 120.0, 60.0, false },
        { "dropped before playing at 90", 0.0, 90.0, 0.0, false },
        { "saved at 120, played at 90", 120.0, 90.0, 0.0, true },
    };

    // Renders ten seconds of either the heard guide alone or the tier's answers alone.
    auto render = [&] (const Case& c, bool hear)
    {
        ScriptedHead head;
        auto make = [&]
        {
            auto p = std::make_unique<tier::TierProcessor> (true, true, false);
            p->setPlayHead (&head);
            p->setRateAndBufferSizeDetails (rate, 512);
            p->prepareToPlay (rate, 512);
            return p;
        };
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        auto block = [&] (tier::TierProcessor& p, int n)
        {
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            p.processBlock (buffer, midi);
            head.ppq += n / (rate * 60.0 / head.bpm);
            head.position += n;
        };

        auto p = make();
        if (c.dropTempo > 0.0)
        {
            head.bpm = c.dropTempo;
            block (*p, 512);
        }
        EXPECT_TRUE (p->loadGuideFile (file ("phrase.wav"))) << p->getStatus();
        const auto guide = p->store.copyModel().tiers[4].sample;
        EXPECT_TRUE (guide != nullptr && guide->bars <= 0.0 && guide->onsets.size() == 3) << c.name;
        if (c.restored)
        {
            juce::MemoryBlock state;
            p->getStateInformation (state);
            p = make();
            p->setStateInformation (state.getData(), (int) state.getSize());
        }

        // Tier 1 answers with a click that is at full level from its first frame.
        auto click = tiertest::handMadeSample ("c11c", (int) (0.03 * rate), rate);
        for (size_t i = 0; i < click->left.size(); ++i)
            click->left[i] = click->right[i] = 0.8f * (float) std::exp (-(double) i / (0.005 * rate));
        p->assignSource (0, click, false, {});
        const std::pair<const char*, float> settings[] = { { "guide", 3.0f },      { "guideHear", hear ? 1.0f : 0.0f },
                                                           { "guideLevel", 0.0f }, { "t1on", hear ? 0.0f : 1.0f },
                                                           { "t1trig", 1.0f },     { "t1play", 3.0f },
                                                           { "t1band", 0.0f },     { "t1attack", 0.0f },
                                                           { "t1notes", 0.0f },    { "t1key", 0.0f },
                                                           { "t2on", 0.0f },       { "t3on", 0.0f },
                                                           { "t4on", 0.0f },       { "roll", 0.0f },
                                                           { "fillAmount", 0.0f }, { "humanize", 0.0f },
                                                           { "swing", 0.0f } };
        for (const auto& [id, value] : settings)
            p->setParameterValue (id, value);

        head.bpm = c.playTempo;
        head.ppq = 0.0;
        head.position = 0;
        std::vector<float> out;
        std::int64_t serviceDue = 0;
        while (out.size() < (size_t) (10.0 * rate))
        {
            if (c.laterTempo > 0.0 && head.ppq >= 4.0 - 1.0e-9)
                head.bpm = c.laterTempo;
            // Blocks end on beat 4, where the host changes its tempo.
            const double toFour = (4.0 - head.ppq) * rate * 60.0 / head.bpm;
            const int n = toFour > 0.5 && toFour < 512.0 ? (int) std::llround (toFour) : 512;
            block (*p, n);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            if ((std::int64_t) out.size() >= serviceDue)
            {
                p->serviceNonRealtime();
                serviceDue = (std::int64_t) out.size() + (std::int64_t) (0.033 * rate);
            }
        }
        return out;
    };

    for (const auto& c : cases)
    {
        const auto heard = tiertest::soundStarts (render (c, true), rate);
        const auto answered = tiertest::soundStarts (render (c, false), rate);
        ASSERT_GE (heard.size(), 6u) << c.name;
        ASSERT_EQ (answered.size(), heard.size()) << c.name;
        for (size_t i = 0; i < heard.size(); ++i)
            EXPECT_LE (std::abs (answered[i] - heard[i]), 8) << c.name << ", hit " << i << " heard at " << heard[i];
    }
}
