// LEARN on the message thread: arming, the steps a take writes, completion into the armed tier or,
// with a recipe, into several tiers, the status texts and the undo step; and a whole take heard
// through processBlock.
#include "model/LearnedSteps.h"
#include "model/Parameters.h"
#include "processor/TierProcessor.h"

#include "processor/ProcessorFixture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
using tier::LearnCapture;

LearnCapture capture (int step, float strength, float note)
{
    return LearnCapture { step, strength, note, 0, 0.0f };
}

class LearnTest : public tiertest::ProcessorFixture
{
protected:
    /** Hands captures to the processor the way the engine does, then reports the take done and
        runs the service. */
    static void finishTake (tier::TierProcessor& p, const std::vector<LearnCapture>& take)
    {
        auto& telemetry = p.engine.telemetry();
        for (const auto& c : take)
            ASSERT_TRUE (telemetry.learnFifo.push (c));
        telemetry.learnState = tier::LearnState::idle;
        telemetry.learnTakeDone = true;
        p.serviceNonRealtime();
    }

    static float param (tier::TierProcessor& p, int tierIndex, const char* suffix)
    {
        return p.getParameterValue (tier::tierParamId (tierIndex, suffix));
    }

    static int undoSteps (tier::TierProcessor& p) { return p.store.undoManager().getUndoDescriptions().size(); }
};
} // namespace

TEST (LearnedSteps, VelocitiesAndNotesFollowTheCaptures)
{
    // Base note 60 (the first pitched capture, not the first capture).
    const std::vector<LearnCapture> take { capture (1, 0.7f, -1.0f), capture (0, 0.1f, 60.0f),
                                           capture (4, 0.5f, 95.0f), capture (4, 1.0f, 30.0f),
                                           capture (6, 0.0f, 62.5f), capture (7, 2.0f, 63.5f),
                                           capture (8, 0.6f, 67.2f), capture (64, 1.0f, 60.0f),
                                           capture (-1, 1.0f, 60.0f) };
    const auto steps = tier::learnedSteps (take);

    struct Expected
    {
        int step;
        float velocity;
        int semitones;
    };
    const Expected on[] = {
        { 0, 0.46f, 0 },  { 1, 0.82f, 0 }, // unpitched: no transposition
        { 4, 1.0f, -24 }, // the later capture wins; 30 - 60 is held at -24
        { 6, 0.4f, 2 }, // 2.5 rounds to the even 2
        { 7, 1.0f, 4 }, // 3.5 rounds to the even 4; strength above 1 is held
        { 8, 0.76f, 7 },
    };
    int expectedOn = 0;
    for (const auto& e : on)
    {
        const auto& s = steps[(size_t) e.step];
        EXPECT_EQ (s.on, 1) << e.step;
        EXPECT_NEAR (s.velocity, e.velocity, 1e-6f) << e.step;
        EXPECT_EQ (s.semitones, e.semitones) << e.step;
        EXPECT_EQ (s.length, 1);
        EXPECT_EQ (s.ratchets, 1);
        ++expectedOn;
    }
    int onCount = 0;
    for (const auto& s : steps)
        onCount += s.on;
    EXPECT_EQ (onCount, expectedOn) << "captures off the 64 steps are skipped";

    // +24 is the ceiling, and without any pitched capture nothing is transposed.
    EXPECT_EQ (tier::learnedSteps ({ capture (0, 1.0f, 60.0f), capture (2, 1.0f, 95.0f) })[2].semitones, 24);
    const auto unpitched = tier::learnedSteps ({ capture (0, 1.0f, -1.0f), capture (3, 0.5f, -1.0f) });
    EXPECT_EQ (unpitched[3].semitones, 0);
    EXPECT_EQ (unpitched[3].on, 1);
}

TEST_F (LearnTest, ArmingClampsTheTierAndStartsOver)
{
    tier::TierProcessor p (false, false);
    auto& telemetry = p.engine.telemetry();

    for (const auto& [asked, armed] : { std::pair { 7, 3 }, std::pair { -1, 0 }, std::pair { 2, 2 } })
    {
        p.armLearn (asked);
        EXPECT_EQ (p.learnTarget(), armed) << asked;
    }
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::armed);
    EXPECT_EQ (p.getStatus(), "LEARN armed: listening to the guide from the next pattern start...");

    // Captures of a first arming, both queued and already collected, are gone after arming again;
    // so is a take the engine had just reported done.
    telemetry.learnFifo.push (capture (0, 1.0f, 60.0f));
    p.serviceNonRealtime();
    telemetry.learnFifo.push (capture (4, 1.0f, 60.0f));
    telemetry.learnState = tier::LearnState::recording;
    telemetry.learnTakeDone = true;
    p.armLearn (1);
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::armed);
    EXPECT_FALSE (telemetry.learnTakeDone.load());
    p.serviceNonRealtime();
    EXPECT_TRUE (p.store.learnTake().empty());
    EXPECT_EQ (p.getStatus(), "LEARN armed: listening to the guide from the next pattern start...");
}

TEST_F (LearnTest, ATakeWithoutHitsOnlySaysSo)
{
    tier::TierProcessor p (false, false);
    p.armLearn (0);
    const auto before = p.store.writeProgram (false);
    const float trigBefore = param (p, 0, "trig");
    finishTake (p, {});
    EXPECT_EQ (p.getStatus(),
               "LEARN heard nothing. Press play with the guide running (track audio or MIDI) and try again.");
    EXPECT_TRUE (p.store.writeProgram (false).isEquivalentTo (before));
    EXPECT_EQ (param (p, 0, "trig"), trigBefore);
    EXPECT_EQ (undoSteps (p), 0);
}

TEST_F (LearnTest, SingleTierTakeWritesTheArmedTierAsOneUndoStep)
{
    for (const bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument ? "instrument" : "effect");
        tier::TierProcessor p (false, instrument);
        if (instrument)
        {
            // A recipe does not matter in the instrument: the take still lands in the armed tier.
            p.store.modify ([] (tier::Model& m) { m.recipe.count = 2; });
        }
        p.editTier (
            1, [] (tier::TierSlot& t) { t.steps[9].on = 1; }, false);
        p.setParameterValue (tier::tierParamId (1, "trig"), 1.0f);
        p.clearUndoHistory();
        const auto stepsBefore = p.getTier (1).steps;

        p.armLearn (1);
        finishTake (p, { capture (0, 1.0f, 60.0f), capture (4, 0.2f, 72.0f), capture (4, 0.1f, 67.0f) });

        const auto& steps = p.getTier (1).steps;
        EXPECT_EQ (steps[0].on, 1);
        EXPECT_FLOAT_EQ (steps[0].velocity, 1.0f);
        EXPECT_EQ (steps[4].on, 1);
        EXPECT_NEAR (steps[4].velocity, 0.46f, 1e-6f);
        EXPECT_EQ (steps[4].semitones, 7);
        EXPECT_EQ (steps[9].on, 0) << "the take replaces the whole pattern";
        EXPECT_EQ (param (p, 1, "trig"), 2.0f); // Pattern
        // Two hits on step 4 write one step.
        EXPECT_EQ (p.getStatus(), "LEARN: 2 hits written into tier 2's pattern. It now plays without the guide.");
        EXPECT_TRUE (p.getTier (0).steps == tier::StepArray {}) << "other tiers keep their steps";

        ASSERT_EQ (undoSteps (p), 1);
        EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Edit tier");
        ASSERT_TRUE (p.store.undoManager().undo());
        EXPECT_TRUE (p.getTier (1).steps == stepsBefore);
        EXPECT_EQ (param (p, 1, "trig"), 1.0f);
    }
}

TEST_F (LearnTest, RecipeTakeMakesTheSelectedTiersTheTrackAsOneUndoStep)
{
    tier::TierProcessor p (false, false);
    p.loadBuiltin (2, 1);
    p.setParameterValue (tier::tierParamId (2, "on"), 1.0f);
    p.setParameterValue (tier::tierParamId (3, "on"), 1.0f);
    p.store.modify ([] (tier::Model& m) { m.recipe.count = 2; });
    p.clearUndoHistory();
    const auto before = p.store.writeProgram (false);

    // A stand-in for the recipe builder: rule 0 keeps every hit, rule 1 only the accents.
    std::vector<int> takeNumbers;
    p.learnProgramBuilder = [&takeNumbers] (const tier::Pattern&, const tier::Recipe& recipe,
                                            const std::vector<LearnCapture>& take, int takeNumber)
    {
        takeNumbers.push_back (takeNumber);
        tier::LearnProgram program;
        for (int k = 0; k < recipe.count; ++k)
        {
            program.tiers[(size_t) k].used = true;
            for (const auto& c : take)
                if (k == 0 || c.strength > 0.7f)
                    program.tiers[(size_t) k].steps[(size_t) c.step].on = 1;
        }
        program.tiers[0].rule.semis = 0;
        program.tiers[0].rule.trigger = 2;
        program.tiers[0].rule.level = 0.5f;
        program.tiers[1].rule.semis = 12;
        program.tiers[1].rule.trigger = 3;
        program.tiers[1].rule.level = 0.001f; // below the floor of -40 dB
        program.tiers[1].rule.tone = 0.4f;
        program.tiers[1].rule.decay = 0.3f;
        program.tiers[1].rule.pan = -0.5f;
        program.tiers[1].rule.reverse = true;
        program.tiers[1].rule.tape = true;
        return program;
    };

    p.armLearn (3);
    finishTake (p, { capture (0, 1.0f, 36.0f), capture (2, 0.3f, 36.0f), capture (8, 0.9f, 36.0f) });

    EXPECT_EQ (p.getStatus(), "LEARN: 3 hits heard -> tiers written. Press LEARN again for another take.");
    for (int k = 0; k < 2; ++k)
    {
        const auto t = p.getTier (k);
        EXPECT_EQ (t.kind, 2) << k;
        EXPECT_EQ (t.name, "TRACK") << k;
        EXPECT_EQ (t.sample, nullptr) << k;
        EXPECT_EQ (param (p, k, "on"), 1.0f) << k;
        EXPECT_EQ (param (p, k, "play"), 3.0f) << k; // Hit
        EXPECT_EQ (param (p, k, "notes"), 0.0f) << k;
    }
    EXPECT_EQ (p.getTier (0).steps[2].on, 1);
    EXPECT_EQ (p.getTier (1).steps[2].on, 0);
    EXPECT_EQ (p.getTier (1).steps[8].on, 1);
    EXPECT_EQ (param (p, 0, "trig"), 2.0f);
    EXPECT_NEAR (param (p, 0, "level"), -6.02f, 0.06f);
    EXPECT_EQ (param (p, 0, "warp"), 0.0f);
    EXPECT_EQ (param (p, 1, "pitch"), 12.0f);
    EXPECT_EQ (param (p, 1, "trig"), 3.0f);
    EXPECT_NEAR (param (p, 1, "level"), -40.0f, 0.06f);
    EXPECT_NEAR (param (p, 1, "tone"), -0.6f, 0.006f);
    EXPECT_NEAR (param (p, 1, "length"), 0.3f, 1e-3f);
    EXPECT_NEAR (param (p, 1, "pan"), -0.5f, 0.006f);
    EXPECT_EQ (param (p, 1, "reverse"), 1.0f);
    EXPECT_EQ (param (p, 1, "warp"), 1.0f); // Repitch
    EXPECT_EQ (param (p, 2, "on"), 0.0f);
    EXPECT_EQ (param (p, 3, "on"), 0.0f);
    EXPECT_EQ (p.getTier (2).kind, 1) << "a tier without a lane keeps its source";

    // The model and every parameter come back with one undo.
    ASSERT_EQ (undoSteps (p), 1);
    EXPECT_EQ (p.store.undoManager().getUndoDescription(), "Learn");
    ASSERT_TRUE (p.store.undoManager().undo());
    EXPECT_TRUE (p.store.writeProgram (false).isEquivalentTo (before));
    EXPECT_EQ (param (p, 2, "on"), 1.0f);
    EXPECT_EQ (param (p, 3, "on"), 1.0f);
    EXPECT_EQ (param (p, 1, "pitch"), 0.0f);

    // Each recipe take has its own number, counted from 1.
    p.armLearn (0);
    finishTake (p, { capture (0, 1.0f, 36.0f) });
    EXPECT_EQ (takeNumbers, (std::vector<int> { 1, 2 }));
}

TEST_F (LearnTest, HostNotesOfOnePatternBecomeTheTiersStepsWithoutAllocating)
{
    // No play head: the processor plays from bar 1 at 120 BPM, 24000 samples a beat.
    tier::TierProcessor p (false, false);
    p.setParameterValue ("guide", 2.0f); // host MIDI
    p.prepareToPlay (48000.0, 512);
    p.loadBuiltin (0, 1); // a tier sounding while the take runs
    p.serviceNonRealtime();
    p.armLearn (2);

    // Sixteenths of 6000 samples: notes on steps 0, 3, 6 and 12 of the first pattern, one on the
    // first step of the next pattern (after the take), each at its own velocity and pitch.
    struct Note
    {
        int step, note, velocity;
    };
    const Note notes[] = { { 0, 60, 127 }, { 3, 63, 64 }, { 6, 67, 32 }, { 12, 48, 100 }, { 16, 60, 127 } };
    constexpr int block = 512, blocks = 24000 * 5 / block;
    std::vector<juce::MidiBuffer> midi ((size_t) blocks);
    for (const auto& n : notes)
    {
        const int at = n.step * 6000;
        midi[(size_t) (at / block)].addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity),
                                              at % block);
        midi[(size_t) ((at + 3000) / block)].addEvent (juce::MidiMessage::noteOff (1, n.note), (at + 3000) % block);
    }
    juce::AudioBuffer<float> buffer (2, block);

    tiertest::AllocationCounts counts;
    float loudest = 0.0f;
    {
        tiertest::ScopedAllocationCount counter;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            p.processBlock (buffer, midi[(size_t) b]);
            loudest = std::max (loudest, buffer.getMagnitude (0, block));
        }
        counts = counter.counts();
    }
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_GT (loudest, 0.01f) << "the tier sounded during the take";

    p.serviceNonRealtime();
    EXPECT_EQ (p.getStatus(), "LEARN: 4 hits written into tier 3's pattern. It now plays without the guide.");
    const auto steps = p.getTier (2).steps;
    struct Expected
    {
        int step;
        int semitones;
        float velocity;
    };
    const Expected expected[] = { { 0, 0, 1.0f },
                                  { 3, 3, 0.4f + 0.6f * 64 / 127 },
                                  { 6, 7, 0.4f + 0.6f * 32 / 127 },
                                  { 12, -12, 0.4f + 0.6f * 100 / 127 } };
    int onCount = 0;
    for (const auto& s : steps)
        onCount += s.on;
    EXPECT_EQ (onCount, 4);
    for (const auto& e : expected)
    {
        EXPECT_EQ (steps[(size_t) e.step].on, 1) << e.step;
        EXPECT_EQ (steps[(size_t) e.step].semitones, e.semitones) << e.step;
        EXPECT_NEAR (steps[(size_t) e.step].velocity, e.velocity, 0.01f) << e.step;
    }
}

TEST (LearnedSteps, AudioHitsAreScaledToTheLoudestHitOfTheTake)
{
    auto heard = [] (int step, float strength, float level) {
        return LearnCapture { step, strength, -1.0f, 0, level };
    };
    // Strengths taken against a peak that decays make even hits look like a crescendo: their own
    // levels say they were played alike. A note keeps its velocity.
    const auto take = tier::scaledToLoudestHit ({ heard (0, 1.0f, 0.8f), heard (2, 0.3f, 0.2f), heard (4, 0.6f, 0.2f),
                                                  heard (6, 0.5f, 0.4f), capture (8, 0.25f, 60.0f) });
    const float expected[] = { 1.0f, 0.25f, 0.25f, 0.5f, 0.25f };
    ASSERT_EQ (take.size(), 5u);
    for (size_t k = 0; k < take.size(); ++k)
        EXPECT_FLOAT_EQ (take[k].strength, expected[k]) << "capture " << k;

    // A take of notes only is left as it is.
    const auto notes = tier::scaledToLoudestHit ({ capture (0, 0.3f, 60.0f), capture (1, 0.6f, 62.0f) });
    EXPECT_FLOAT_EQ (notes[0].strength, 0.3f);
    EXPECT_FLOAT_EQ (notes[1].strength, 0.6f);
}

namespace
{
/** A host's transport playing from bar 1 at a steady tempo; `sample` is where the next block starts. */
struct SteadyPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0, rate = 48000.0;
    std::int64_t sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition ((double) sample / rate * bpm / 60.0);
        info.setTimeInSamples (sample);
        info.setIsPlaying (true);
        return info;
    }
};

/** One-shots of an acoustic kit (Hydrogen's GMRockKit, from Debian's hydrogen-data). */
juce::AudioBuffer<float> kitSound (const char* name, double& rate)
{
    juce::WavAudioFormat wav;
    const juce::File file ("/usr/share/hydrogen/data/drumkits/GMRockKit/" + juce::String (name) + ".wav");
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> sound (1, (int) reader->lengthInSamples);
    reader->read (&sound, 0, sound.getNumSamples(), 0, true, false);
    return sound;
}
} // namespace

TEST_F (LearnTest, AnAudioGuideIsWrittenAtTheLevelsItsHitsWerePlayedAt)
{
    struct Hit
    {
        int step;
        float gainDb;
    };
    struct Case
    {
        const char* name;
        std::vector<Hit> hats; // after a kick on step 0
    };
    // Sixteenths at 70 BPM: the slow tempo leaves the longest time for a kick's peak to fade.
    const Case cases[] = {
        { "even hats", { { 2, 0 }, { 4, 0 }, { 6, 0 }, { 8, 0 }, { 10, 0 }, { 12, 0 }, { 14, 0 } } },
        { "accents and ghost notes",
          { { 2, 0 }, { 4, -12 }, { 6, -6 }, { 8, -12 }, { 10, 0 }, { 12, -12 }, { 14, -6 } } },
    };
    double rate = 0.0;
    const auto kick = kitSound ("Kick-Med", rate);
    const auto hat = kitSound ("HatClosed-Med", rate);
    ASSERT_TRUE (kick.getNumSamples() > 0 && hat.getNumSamples() > 0)
        << "GMRockKit is missing: install hydrogen-data (scripts/install-deps.sh)";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SteadyPlayHead head;
        head.bpm = 70.0;
        head.rate = rate;
        const double samplesPerStep = rate * 60.0 / head.bpm / 4.0;
        const int bar = (int) std::lround (16 * samplesPerStep), block = 512;

        // Three bars of the groove; LEARN is armed during the first, so the take hears the second.
        juce::AudioBuffer<float> guide (1, 3 * bar + block);
        guide.clear();
        for (int b = 0; b < 3; ++b)
        {
            guide.addFrom (0, b * bar, kick, 0, 0, std::min (kick.getNumSamples(), bar));
            for (const auto& h : c.hats)
                guide.addFrom (0, b * bar + (int) std::lround (h.step * samplesPerStep), hat, 0, 0,
                               std::min (hat.getNumSamples(), bar / 8), juce::Decibels::decibelsToGain (h.gainDb));
        }

        tier::TierProcessor p (false, false);
        p.setPlayHead (&head);
        p.prepareToPlay (rate, block);
        p.serviceNonRealtime();
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int at = 0; at + block <= guide.getNumSamples(); at += block)
        {
            if (at <= bar / 2 && bar / 2 < at + block)
                p.armLearn (0);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, guide, 0, at, block);
            head.sample = at;
            p.processBlock (buffer, midi);
            p.serviceNonRealtime();
        }
        p.setPlayHead (nullptr);

        const auto steps = p.getTier (0).steps;
        ASSERT_EQ (steps[0].on, 1) << p.getStatus();
        std::map<float, std::vector<float>> byLevel; // hat velocities by the level they were played at
        for (const auto& h : c.hats)
        {
            ASSERT_EQ (steps[(size_t) h.step].on, 1) << "hat on step " << h.step;
            byLevel[h.gainDb].push_back (steps[(size_t) h.step].velocity);
        }
        // Hats played alike are written alike, and each level lies clearly below the one above it.
        float below = 0.0f;
        for (const auto& [gainDb, velocities] : byLevel)
        {
            const auto [least, most] = std::minmax_element (velocities.begin(), velocities.end());
            EXPECT_LE (*most - *least, 0.03f) << "hats at " << gainDb << " dB";
            EXPECT_GT (*least, below + 0.05f) << "hats at " << gainDb << " dB against the softer ones";
            below = *most;
        }
    }
}

namespace
{
/** A host at 120 BPM and 48 kHz, from bar 1, either playing on or looping bar 1 with the blocks
    cut at the loop's end. A host that keeps its loop points in samples may report the position
    after the wrap a hair below the loop's start: `wrapBelow` beats below. */
struct LoopingPlayHead : juce::AudioPlayHead
{
    static constexpr std::int64_t bar = 96000;
    bool playing = true, looping = false;
    double wrapBelow = 0.0;
    std::int64_t sample = 0; // where the next block starts, counted from the transport's start

    std::int64_t songSample (std::int64_t at) const { return looping ? at % bar : at; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        const bool wrapped = looping && sample >= bar;
        info.setPpqPosition ((double) songSample (sample) / 24000.0 - (wrapped ? wrapBelow : 0.0));
        info.setTimeInSamples (songSample (sample));
        info.setIsPlaying (playing);
        info.setIsLooping (looping);
        if (looping)
            info.setLoopPoints (LoopPoints { 0.0, 4.0 });
        return info;
    }
};
} // namespace

TEST_F (LearnTest, AHitPlayedJustBeforeTheTakesFirstStepIsWrittenOnIt)
{
    // A bar of sixteenths (6000 samples each) plays a kick aimed at step 0, `early` samples before
    // it (after it when negative), and snares on beats 2, 3 and 4. LEARN is armed in the first bar;
    // the take covers the second bar, or the second pass of a one-bar host loop. A hit is written
    // on the step it lies nearest: the kick goes on step 0 while it lies less than half a step
    // before it. Further back it is the step before, which the kick early in the next bar brings
    // into this take as its last step.
    constexpr std::int64_t bar = LoopingPlayHead::bar, step = 6000;
    struct Offset
    {
        const char* what;
        std::int64_t early; // samples
        std::vector<int> steps;
    };
    const Offset offsets[] = {
        { "0.6 step early", 3600, { 4, 8, 12, 15 } },
        { "0.55 step early", 3300, { 4, 8, 12, 15 } },
        { "0.45 step early", 2700, { 0, 4, 8, 12 } },
        { "0.3 step early", 1800, { 0, 4, 8, 12 } },
        { "0.05 step early", 300, { 0, 4, 8, 12 } },
        { "one sample early", 1, { 0, 4, 8, 12 } },
        { "on time", 0, { 0, 4, 8, 12 } },
        { "0.3 step late", -1800, { 0, 4, 8, 12 } },
    };
    struct Transport
    {
        const char* what;
        bool looping;
        double wrapBelow;
    };
    const Transport transports[] = { { "playing on", false, 0.0 },
                                     { "a one-bar loop", true, 0.0 },
                                     { "a one-bar loop that wraps 1e-9 beat early", true, 1.0e-9 } };
    struct Guide
    {
        const char* what;
        bool instrument, fromClip;
    };
    const Guide guides[]
        = { { "host MIDI", false, false }, { "MIDI clip", false, true }, { "instrument", true, false } };

    for (const auto& g : guides)
    {
        // One instrument for all the takes of a guide, stopped between them.
        tier::TierProcessor p (false, g.instrument);
        LoopingPlayHead head;
        p.setPlayHead (&head);
        p.setParameterValue ("guide", g.fromClip ? 3.0f : 2.0f);
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);

        for (const auto& t : transports)
            for (const auto& o : offsets)
            {
                SCOPED_TRACE (std::string (g.what) + ", " + t.what + ", kick " + o.what);
                // Where the notes lie in the bar, in samples.
                const std::int64_t kick = (bar - o.early) % bar;
                const std::pair<std::int64_t, int> notes[]
                    = { { kick, 36 }, { 4 * step, 38 }, { 8 * step, 38 }, { 12 * step, 38 } };
                if (g.fromClip)
                {
                    tier::MidiClip clip;
                    for (const auto& [at, note] : notes)
                        clip.notes.push_back ({ (double) at / 24000.0, 0.1, note == 36 ? 1.0f : 0.6f, 1.0f, note });
                    std::sort (clip.notes.begin(), clip.notes.end(),
                               [] (const auto& a, const auto& b) { return a.beat < b.beat; });
                    p.store.modify ([&] (tier::Model& m) { m.guideClip = clip; });
                    p.publishGuideClip();
                }
                p.serviceNonRealtime();

                head.playing = false;
                head.sample = 0;
                buffer.clear();
                juce::MidiBuffer none;
                p.processBlock (buffer, none);
                head.playing = true;
                head.looping = t.looping;
                head.wrapBelow = t.wrapBelow;

                while (head.sample < 2 * bar + 1024)
                {
                    // Blocks end at the loop's end, as hosts that split them there do.
                    const int n = (int) (t.looping ? std::min<std::int64_t> (512, bar - head.sample % bar) : 512);
                    juce::MidiBuffer midi;
                    if (!g.fromClip)
                        for (int i = 0; i < n; ++i)
                            for (const auto& [at, note] : notes)
                            {
                                const std::int64_t s = (head.sample + i) % bar;
                                if (s == at)
                                    midi.addEvent (
                                        juce::MidiMessage::noteOn (1, note, (juce::uint8) (note == 36 ? 127 : 76)), i);
                                if (s == (at + 2400) % bar)
                                    midi.addEvent (juce::MidiMessage::noteOff (1, note), i);
                            }
                    buffer.setSize (2, n, false, false, true);
                    buffer.clear();
                    if (head.sample <= 14400 && 14400 < head.sample + n)
                        p.armLearn (0);
                    p.processBlock (buffer, midi);
                    p.serviceNonRealtime();
                    head.sample += n;
                }

                std::vector<int> written;
                const auto steps = p.getTier (0).steps;
                for (int i = 0; i < tier::maxSteps; ++i)
                    if (steps[(size_t) i].on != 0)
                        written.push_back (i);
                EXPECT_EQ (written, o.steps);
                EXPECT_EQ (p.getStatus(),
                           "LEARN: " + juce::String ((int) o.steps.size())
                               + " hits written into tier 1's pattern. It now plays without the guide.");
            }
        p.setPlayHead (nullptr);
    }
}
