// The audio callback: parameter records, host transport, host MIDI, channels, and the acceptance
// rule that an untouched track leaves the effect delayed by exactly the look-ahead, bit for bit,
// processed or bypassed.
#include "processor/AudioCallback.h"
#include "engine/SongGridScheduler.h"
#include "processor/RenderSnapshot.h"
#include "processor/TierProcessor.h"

#include "model/StepPatterns.h"
#include "processor/ModelTestSupport.h"
#include "processor/ProcessorFixture.h"

#include "support/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using tier::param::cachedSlot;
namespace param = tier::param;

/** Raw parameter values the way the processor's cache points at them. */
struct RawParams
{
    // The pointers in cached aim into this array, so it has to stay where it is for as long as
    // they are used.
    std::array<std::atomic<float>, param::numParameters> values {};
    std::array<std::atomic<float>*, param::numParameters> cached {};

    // Every parameter starts at 0, not at the plug-in's default, so a test has to set each value
    // it relies on.
    RawParams()
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            values[i].store (0.0f);
            cached[i] = &values[i];
        }
    }
    void set (param::Global g, float v) { values[(size_t) cachedSlot (g)].store (v); }
    // The tier index counts from 0 here, while parameter ids such as "t1on" count from 1: set (1,
    // ...) comes back in slots[1].
    void set (int tier, param::TierSuffix s, float v) { values[(size_t) cachedSlot (tier, s)].store (v); }
};

TEST (AudioCallbackParams, levelsInDecibelsBecomeGainsWithASilentFloor)
{
    struct Case
    {
        float dB, gain;
    };
    // The floor includes -59.9 dB: the plain formula would give 10^(-59.9/20), about 0.00101, far
    // outside the tolerance of 1e-6. At -59.8 dB the formula applies again, 10^(-2.99) = 0.001023.
    const Case cases[] = { { -60.0f, 0.0f },      { -59.9f, 0.0f }, { -59.8f, 0.001023293f },
                           { -6.0f, 0.5011872f }, { 0.0f, 1.0f },   { 12.0f, 3.981072f } };
    for (const auto& c : cases)
        EXPECT_NEAR (tier::levelToGain (c.dB), c.gain, 1e-6f) << c.dB;
}

TEST (AudioCallbackParams, blockRecordFromRawValues)
{
    // The values are chosen so that each conversion shows: indices moved by one, table lookups,
    // truncation, milliseconds to seconds, and two parameters joined into one.
    RawParams raw;
    raw.set (param::mode, 2.0f);
    raw.set (param::mix, 0.25f);
    raw.set (param::dry, 0.4f);
    raw.set (param::output, -3.0f);
    raw.set (param::guide, 4.0f);
    raw.set (param::guideHear, 1.0f);
    raw.set (param::guideLevel, -6.0f);
    raw.set (param::keyRoot, 1.0f); // "C"
    raw.set (param::scale, 3.0f);
    raw.set (param::fillCycle, 3.0f);
    raw.set (param::fillLength, 2.0f);
    raw.set (param::fillAll, 0.5f); // not above 0.5: false
    // Truncated, not rounded: 17.9 has to give 17.
    raw.set (param::seed, 17.9f);
    raw.set (param::rollStyle, 2.0f);
    raw.set (1, param::on, 1.0f);
    raw.set (1, param::level, -6.0f);
    raw.set (1, param::pitch, 7.0f);
    // Fine tuning is in hundredths of a semitone and is added to the pitch: 7 + (-50 / 100) = 6.5.
    raw.set (1, param::fine, -50.0f);
    raw.set (1, param::attack, 2.0f);
    raw.set (1, param::release, 40.0f);
    // Times are set in milliseconds and read back in seconds, so 250 becomes 0.25.
    raw.set (1, param::glide, 250.0f);
    raw.set (1, param::trig, 3.0f);
    raw.set (1, param::warp, 5.0f);
    raw.set (1, param::key, 1.0f);
    raw.set (2, param::level, -59.9f);

    // The second argument tells whether the plug-in is the instrument; false reads the record as
    // the effect does, with the Track level taken from the parameter.
    const auto p = tier::readBlockParams (raw.cached, false);
    EXPECT_EQ (p.mode, 2);
    EXPECT_FLOAT_EQ (p.mix, 0.25f);
    EXPECT_FLOAT_EQ (p.dry, 0.4f);
    EXPECT_FLOAT_EQ (p.outputDb, -3.0f);
    EXPECT_EQ (p.guide, 4);
    EXPECT_TRUE (p.guideHear);
    // The choice index is one above the root, because index 0 stands for no key: 1 gives 0, and 0
    // gives -1 further down.
    EXPECT_EQ (p.keyRoot, 0);
    EXPECT_EQ (p.scale, 3);
    // The cycle choices double from one bar, so index 3 is 8 bars and the highest index, 4, is 16.
    EXPECT_EQ (p.fillBars, 8);
    EXPECT_EQ (p.fillLengthBars, 1); // "1 bar"
    EXPECT_FALSE (p.fillAll);
    EXPECT_EQ (p.seed, 17);
    EXPECT_EQ (p.rollStyle, 2);

    const auto& t2 = p.slots[1];
    EXPECT_TRUE (t2.on);
    EXPECT_TRUE (t2.keyMatch);
    EXPECT_NEAR (t2.gain, 0.5011872f, 1e-6f);
    EXPECT_FLOAT_EQ (t2.pitch, 6.5f);
    EXPECT_FLOAT_EQ (t2.attack, 0.002f);
    EXPECT_FLOAT_EQ (t2.release, 0.04f);
    EXPECT_FLOAT_EQ (t2.glide, 0.25f);
    EXPECT_EQ (t2.trig, 3);
    EXPECT_EQ (t2.warp, 5);
    // Compared exactly: at the floor the gain is a true zero, not merely a small number.
    EXPECT_EQ (p.slots[2].gain, 0.0f);
    EXPECT_FALSE (p.slots[0].on);

    // The guide-clip row: on and level from the guide parameters, the rest fixed.
    const auto& g = p.slots[4];
    // Slot 4 comes after the four tiers. guideHear at 1 switches it on and guideLevel at -6 dB
    // gives the gain of 0.5012; nothing set for the tiers may show up in it.
    EXPECT_TRUE (g.on);
    EXPECT_NEAR (g.gain, 0.5011872f, 1e-6f);
    EXPECT_EQ (g.trig, 0);
    EXPECT_EQ (g.play, 1);
    EXPECT_TRUE (g.fold);
    EXPECT_FLOAT_EQ (g.length, 1.0f);
    EXPECT_FLOAT_EQ (g.tune, 0.5f);
    EXPECT_FLOAT_EQ (g.attack, 0.002f);
    EXPECT_FLOAT_EQ (g.release, 0.02f);
    EXPECT_FALSE (g.notes || g.reverse || g.keyMatch);
    EXPECT_EQ (g.pitch, 0.0f);

    // Choice indices out of range are held to the table; the instrument's Track level is full.
    raw.set (param::fillCycle, 9.0f);
    // Held to index 0, the one-beat choice, which is why fillBeats is 1 and fillLengthBars is 0
    // below. The cycle index 9 is held to 4 and gives 16 bars.
    raw.set (param::fillLength, -2.0f);
    raw.set (param::keyRoot, 0.0f);
    const auto q = tier::readBlockParams (raw.cached, true);
    EXPECT_EQ (q.fillBars, 16);
    EXPECT_FLOAT_EQ (q.fillBeats, 1.0f);
    EXPECT_EQ (q.fillLengthBars, 0);
    // The raw value is still 0.4 from above; the instrument flag overrides it with full level.
    EXPECT_FLOAT_EQ (q.dry, 1.0f);
    EXPECT_EQ (q.keyRoot, -1);
}

//==================================================================================================
struct FakePlayHead : juce::AudioPlayHead
{
    // Left empty, this stands for a play head that has no position to report. It never moves by
    // itself, so a test has to refill it before each block that needs a new position.
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// "1 beat" and "2 beats" are quarter notes in any meter; "1 bar", "2 bars" and "4 bars" are the
// host's bars, so that a fill of one bar starts on the last bar's downbeat in 3/4 and 7/8 too.
TEST (AudioCallbackParams, fillLengthChoicesAreBeatsThenTheHostsBars)
{
    struct Case
    {
        const char* meter;
        double beatsPerBar;
        float choice;
        double fillBeats; // the fill's length in quarter notes
    };
    // In 3/4 with choice 3 the cycle is 8 * 3 = 24 quarter notes and the fill two bars, or 6, so
    // it starts at 18. In 7/8 a bar is 3.5 quarter notes, and a one-bar fill starts at 28 - 3.5 =
    // 24.5.
    const Case cases[] = {
        { "4/4", 4.0, 0.0f, 1.0 },  { "4/4", 4.0, 1.0f, 2.0 },  { "4/4", 4.0, 2.0f, 4.0 }, { "4/4", 4.0, 3.0f, 8.0 },
        { "4/4", 4.0, 4.0f, 16.0 }, { "3/4", 3.0, 0.0f, 1.0 },  { "3/4", 3.0, 1.0f, 2.0 }, { "3/4", 3.0, 2.0f, 3.0 },
        { "3/4", 3.0, 3.0f, 6.0 },  { "3/4", 3.0, 4.0f, 12.0 }, { "7/8", 3.5, 1.0f, 2.0 }, { "7/8", 3.5, 2.0f, 3.5 },
        { "7/8", 3.5, 3.0f, 7.0 },  { "7/8", 3.5, 4.0f, 14.0 },
    };
    tier::FillProgram program;
    // Two segments share the fill evenly, so each is expected to last half of fillBeats.
    program.count = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.meter << ", choice " << c.choice);
        RawParams raw;
        raw.set (param::fillCycle, 3.0f); // 8 bars
        raw.set (param::fillLength, c.choice);
        const auto layout = tier::fillLayoutOf (c.beatsPerBar, tier::readBlockParams (raw.cached, false), program);
        EXPECT_DOUBLE_EQ (layout.cycleBeats, 8.0 * c.beatsPerBar);
        EXPECT_DOUBLE_EQ (layout.fillStart, 8.0 * c.beatsPerBar - c.fillBeats);
        EXPECT_DOUBLE_EQ (layout.segmentBeats, c.fillBeats / 2.0);
    }
}

TEST (AudioCallbackTransport, theHostsLoopIsKnownOnlyWhereItGivesUsablePoints)
{
    struct Case
    {
        const char* name;
        juce::Optional<juce::AudioPlayHead::LoopPoints> points;
        bool hostLooping;
        bool known, looping;
        double start, end;
    };
    const double nan = std::nan ("");
    using Points = juce::AudioPlayHead::LoopPoints;
    // Usable points need a finite end that lies after the start. Otherwise the loop counts as
    // unknown, looping is false even though the host says it loops, and both ends read 0. Known
    // points are kept while the loop is switched off, with only looping false.
    const Case cases[] = {
        { "no loop points", {}, true, false, false, 0.0, 0.0 },
        { "a loop that plays", Points { 4.0, 8.0 }, true, true, true, 4.0, 8.0 },
        { "a loop that is off", Points { 4.0, 8.0 }, false, true, false, 4.0, 8.0 },
        { "an empty loop", Points { 8.0, 8.0 }, true, false, false, 0.0, 0.0 },
        { "a NaN end", Points { 4.0, nan }, true, false, false, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakePlayHead head;
        juce::AudioPlayHead::PositionInfo info;
        info.setPpqPosition (5.0);
        info.setIsPlaying (true);
        info.setIsLooping (c.hostLooping);
        info.setLoopPoints (c.points);
        head.info = info;
        // Needed as an argument only: the host gives a position of 5, so nothing runs free here.
        double freePosition = 0.0;
        const auto t = tier::readHostTransport (&head, freePosition, 480, 48000.0);
        EXPECT_EQ (t.loopKnown, c.known);
        EXPECT_EQ (t.looping, c.looping);
        EXPECT_EQ (t.loopStart, c.start);
        EXPECT_EQ (t.loopEnd, c.end);
    }
}

TEST (AudioCallbackTransport, hostValuesAreTakenOnlyWhenUsable)
{
    struct Case
    {
        const char* name;
        juce::Optional<double> bpm;
        juce::Optional<juce::AudioPlayHead::TimeSignature> sig;
        juce::Optional<double> ppq;
        bool hostPlaying;
        double expectedBpm;
        int num, den;
        bool playing;
        double ppqOut;
        juce::Optional<double> barStart {};
        // The bar start reduced to the length of a bar, in quarter notes: 19 in 3/4 gives 19 - 18
        // = 1, and 19.5 in 7/8 gives 19.5 - 17.5 = 2. A start before the song still gives a
        // positive phase, so -2 in 3/4 gives 1. One a hair under a bar line gives 0, not almost a
        // whole bar.
        double barPhase = 0.0; // where the host's bars fall, in the meter given
    };
    const double nan = std::nan ("");
    using Sig = juce::AudioPlayHead::TimeSignature;
    // Positive finite tempi are held to 1 to 1000 BPM; zero, negative, infinite and NaN ones
    // become 120. A signature with a part that is not positive becomes 4/4 as a whole. Without a
    // usable position the transport counts as playing even if the host says it is stopped, and the
    // host's bar start is ignored.
    const Case cases[] = {
        { "all given", 97.0, Sig { 6, 8 }, 12.5, true, 97.0, 6, 8, true, 12.5 },
        { "stopped host", 97.0, Sig { 6, 8 }, 12.5, false, 97.0, 6, 8, false, 12.5 },
        // The host's tempo moves its position, so any it runs at is taken, within the song range.
        { "tempo 19.9", 19.9, {}, 1.0, true, 19.9, 4, 4, true, 1.0 },
        { "tempo 20", 20.0, {}, 1.0, true, 20.0, 4, 4, true, 1.0 },
        { "tempo 400", 400.0, {}, 1.0, true, 400.0, 4, 4, true, 1.0 },
        { "tempo 400.1", 400.1, {}, 1.0, true, 400.1, 4, 4, true, 1.0 },
        { "tempo 999", 999.0, {}, 1.0, true, 999.0, 4, 4, true, 1.0 },
        { "tempo 0.5", 0.5, {}, 1.0, true, 1.0, 4, 4, true, 1.0 },
        { "tempo 5000", 5000.0, {}, 1.0, true, 1000.0, 4, 4, true, 1.0 },
        { "free-running at 999", 999.0, {}, {}, false, 999.0, 4, 4, true, 3.0 },
        { "tempo 0", 0.0, {}, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "tempo -90", -90.0, {}, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "tempo infinite", std::numeric_limits<double>::infinity(), {}, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "tempo NaN", nan, {}, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "signature 0/4", 120.0, Sig { 0, 4 }, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "signature 3/0", 120.0, Sig { 3, 0 }, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "signature -3/4", 120.0, Sig { -3, 4 }, 1.0, true, 120.0, 4, 4, true, 1.0 },
        { "no position: free-running", 90.0, {}, {}, false, 90.0, 4, 4, true, 3.0 },
        { "NaN position: free-running", 90.0, {}, nan, false, 90.0, 4, 4, true, 3.0 },
        { "3/4 after four bars of 4/4", 120.0, Sig { 3, 4 }, 20.5, true, 120.0, 3, 4, true, 20.5, 19.0, 1.0 },
        { "7/8 after four bars of 4/4", 120.0, Sig { 7, 8 }, 20.5, true, 120.0, 7, 8, true, 20.5, 19.5, 2.0 },
        { "bar start on the song's own bars", 120.0, Sig { 4, 4 }, 13.0, true, 120.0, 4, 4, true, 13.0, 12.0, 0.0 },
        { "bar start a hair under a bar", 120.0, Sig { 4, 4 }, 13.0, true, 120.0, 4, 4, true, 13.0, 11.9999999999,
          0.0 },
        { "bar start before the song", 120.0, Sig { 3, 4 }, -1.5, true, 120.0, 3, 4, true, -1.5, -2.0, 1.0 },
        { "bar start NaN", 120.0, Sig { 3, 4 }, 20.5, true, 120.0, 3, 4, true, 20.5, nan, 0.0 },
        { "bar start but no position", 90.0, Sig { 3, 4 }, {}, false, 90.0, 3, 4, true, 3.0, 19.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakePlayHead head;
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (c.bpm);
        info.setTimeSignature (c.sig);
        info.setPpqPosition (c.ppq);
        info.setIsPlaying (c.hostPlaying);
        info.setPpqPositionOfLastBarStart (c.barStart);
        head.info = info;

        // Starting at 3 tells the free-running position apart from the host positions in the table
        // and from a reset to zero.
        double freePosition = 3.0;
        const auto t = tier::readHostTransport (&head, freePosition, 480, 48000.0);
        EXPECT_EQ (t.bpm, c.expectedBpm);
        EXPECT_EQ (t.numerator, c.num);
        EXPECT_EQ (t.denominator, c.den);
        EXPECT_EQ (t.playing, c.playing);
        EXPECT_EQ (t.ppq, c.ppqOut);
        EXPECT_DOUBLE_EQ (t.barPhase, c.barPhase);
        EXPECT_TRUE (t.valid);
        const bool freeRunning = !c.ppq.hasValue() || std::isnan (*c.ppq);
        // The block reports the position at its start, and only then does the free position move
        // on. At 90 BPM, 480 frames at 48 kHz are 0.015 beats, so it goes from 3 to 3.015. With a
        // host position it has to stay at 3.
        EXPECT_DOUBLE_EQ (freePosition, freeRunning ? 3.0 + 480.0 * c.expectedBpm / (48000.0 * 60.0) : 3.0);
    }
}

TEST (AudioCallbackTransport, withoutAPlayHeadThePositionRunsFreeFromZero)
{
    double freePosition = 0.0;
    for (int block = 0; block < 3; ++block)
    {
        const auto t = tier::readHostTransport (nullptr, freePosition, 512, 48000.0);
        EXPECT_TRUE (t.playing);
        EXPECT_EQ (t.bpm, 120.0);
        // A block lasts 512 * 120 / (48000 * 60) = 0.021333 beats, and the first one reports 0.
        EXPECT_NEAR (t.ppq, block * 0.0213333333, 1e-9);
    }
    // Uses the same freePosition, so a play head without a position has to carry on after the
    // three blocks above instead of starting again.
    FakePlayHead empty; // a play head that reports nothing
    const auto t = tier::readHostTransport (&empty, freePosition, 512, 48000.0);
    EXPECT_NEAR (t.ppq, 3 * 0.0213333333, 1e-9);
}

TEST (AudioCallbackMidi, noteMessagesInOrderAtMost512)
{
    // Nine events go in and six come out: the volume controller, the pitch wheel and the
    // controller reset are dropped. The channels differ on purpose, since notes are taken from any
    // of these.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 4);
    midi.addEvent (juce::MidiMessage::noteOn (2, 61, (juce::uint8) 0), 5);
    midi.addEvent (juce::MidiMessage::noteOff (3, 62, (juce::uint8) 64), 6);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 100), 7);
    midi.addEvent (juce::MidiMessage::noteOn (16, 63, (juce::uint8) 64), 8);
    midi.addEvent (juce::MidiMessage::allNotesOff (5), 9);
    midi.addEvent (juce::MidiMessage::allSoundOff (6), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 121, 0), 11); // reset controllers: not a note message

    std::vector<tier::HostMidiEvent> events (512);
    // The buffer's order and sample offsets have to survive, which the indices below rely on.
    ASSERT_EQ (tier::collectHostMidi (midi, events.data(), 512), 6);
    EXPECT_EQ (events[0].sample, 3);
    EXPECT_EQ (events[0].note, 60);
    EXPECT_TRUE (events[0].noteOn);
    EXPECT_FLOAT_EQ (events[0].velocity, 1.0f);
    EXPECT_FALSE (events[1].noteOn) << "a note-on of velocity 0 is a note-off";
    EXPECT_EQ (events[1].velocity, 0.0f);
    EXPECT_EQ (events[1].note, 61);
    EXPECT_FALSE (events[2].noteOn);
    // A release velocity is not passed on: the 64 sent with this note-off becomes 0.
    EXPECT_EQ (events[2].velocity, 0.0f);
    EXPECT_TRUE (events[3].noteOn);
    EXPECT_FLOAT_EQ (events[3].velocity, 64.0f / 127.0f);
    for (int k : { 4, 5 })
    {
        EXPECT_EQ (events[(size_t) k].sample, k + 5);
        EXPECT_FALSE (events[(size_t) k].noteOn);
    }
    // These two messages concern no single key, so a special value in the note field tells them
    // apart, with noteOn false.
    EXPECT_EQ (events[4].note, tier::allNotesOff);
    EXPECT_EQ (events[5].note, tier::allSoundOff) << "a panic, which silences more than held notes";

    juce::MidiBuffer many;
    for (int i = 0; i < 600; ++i)
        many.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100), i);
    // The limit drops the latest events, not the earliest. There is one note per sample, so the
    // last one kept is at sample 511.
    EXPECT_EQ (tier::collectHostMidi (many, events.data(), 512), 512);
    EXPECT_EQ (events[511].sample, 511);
}

//==================================================================================================
class AudioCallbackTest : public tiertest::ProcessorFixture
{
protected:
    /** Every tier off, Tiers level 0, Track level 1, output 0 dB. */
    static void untouched (tier::TierProcessor& p)
    {
        for (int k = 1; k <= 4; ++k)
            p.setParameterValue ("t" + juce::String (k) + "on", 0.0f);
        p.setParameterValue ("mix", 0.0f);
        p.setParameterValue ("dry", 1.0f);
        p.setParameterValue ("output", 0.0f);
    }

    // A pure function of the absolute sample index, so a test can work out the expected output for
    // any delay without storing the input, and comparing for exact equality is meaningful.
    static float inputAt (int channel, int i)
    {
        // Stereo material with peaks above 0.7 and different channels.
        return (float) (0.98 * std::sin (0.031 * i + channel) * std::cos (0.0007 * i));
    }
};

TEST_F (AudioCallbackTest, untouchedTrackIsDelayedByTheLookaheadBitForBit)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // One processor serves every block size at a given rate, so each prepareToPlay also has to
        // clear the delay left by the run before; otherwise old samples would show where zeros are
        // expected.
        auto p = std::make_unique<tier::TierProcessor> (false, false);
        untouched (*p);
        for (int blockSize : { 1, 7, 256, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            p->prepareToPlay (rate, blockSize);
            const int lookahead = p->getLatencySamples();
            // 80 ms rounded to whole samples: 3528 at 44.1 kHz, 3840 at 48 kHz and 7680 at 96 kHz.
            ASSERT_EQ (lookahead, (int) std::lround (0.08 * rate));
            ASSERT_EQ (p->engine.lookahead(), lookahead);

            const int total = lookahead + 5000;
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int pos = 0; pos < total; pos += blockSize)
            {
                // The last block may be shorter than the prepared size. At 48 kHz, 8840 samples
                // make 17 blocks of 512 and one of 136, and the delay has to hold across that
                // change.
                const int n = std::min (blockSize, total - pos);
                buffer.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, inputAt (ch, pos + i));
                p->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const int t = pos + i - lookahead;
                        // The first lookahead samples come out as silence, since no input has
                        // reached the output yet.
                        const float expected = t < 0 ? 0.0f : inputAt (ch, t);
                        ASSERT_EQ (buffer.getSample (ch, i), expected) << "channel " << ch << " sample " << pos + i;
                    }
            }
        }
    }
}

TEST_F (AudioCallbackTest, bypassedEffectIsTheTrackDelayedByTheLatencyAndJoinsTheProcessedTrackSeamlessly)
{
    struct Case
    {
        const char* name;
        bool mono;
        double rate;
        int blockSize;
    };
    for (const auto& c : { Case { "stereo", false, 48000.0, 512 }, Case { "mono", true, 48000.0, 300 },
                           Case { "stereo", false, 44100.0, 97 } })
    {
        SCOPED_TRACE (testing::Message() << c.name << " at " << c.rate << " Hz, blocks of " << c.blockSize);
        // The default preset: its tiers answer the track's hits, but a bypassed plug-in plays none.
        auto p = std::make_unique<tier::TierProcessor> (true, false);
        if (c.mono)
        {
            auto layout = p->getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
            ASSERT_TRUE (p->setBusesLayout (layout));
        }
        const int channels = c.mono ? 1 : 2;
        // The buffer gets as many channels as all enabled input buses need together, while only
        // the main ones, counted by channels, are filled and checked.
        const int bufferChannels = p->getTotalNumInputChannels();

        // Renders `blocks` blocks from input sample `pos`, bypassed where `bypassed` says, and checks
        // that every main output sample is the input exactly `latency` samples earlier.
        const auto render = [&] (int& pos, int blocks, const std::function<bool (int)>& bypassed)
        {
            // pos is taken by reference and goes on from call to call, so consecutive renders form
            // one unbroken stream and the delayed samples of one call are expected in the next.
            const int latency = p->getLatencySamples();
            juce::AudioBuffer<float> buffer (bufferChannels, c.blockSize);
            juce::MidiBuffer midi;
            for (int block = 0; block < blocks; ++block, pos += c.blockSize)
            {
                buffer.clear();
                // The first 300 of every 12000 samples are at full level and the rest at 0.3,
                // which gives the track hits to answer. The expected value applies the same factor
                // at the delayed index.
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < c.blockSize; ++i)
                        buffer.setSample (ch, i, inputAt (ch, pos + i) * ((pos + i) % 12000 < 300 ? 1.0f : 0.3f));
                if (bypassed (block))
                    p->processBlockBypassed (buffer, midi);
                else
                    p->processBlock (buffer, midi);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < c.blockSize; ++i)
                    {
                        const int t = pos + i - latency;
                        const float expected = t < 0 ? 0.0f : inputAt (ch, t) * (t % 12000 < 300 ? 1.0f : 0.3f);
                        ASSERT_EQ (buffer.getSample (ch, i), expected)
                            << "channel " << ch << " sample " << pos + i << (bypassed (block) ? " (bypassed)" : "");
                    }
            }
        };

        p->prepareToPlay (c.rate, c.blockSize);
        ASSERT_EQ (p->getLatencySamples(), (int) std::lround (0.08 * c.rate));
        int pos = 0;
        // About one second of bypass from the very start: 48000 / 512 gives 93 blocks.
        render (pos, (int) (c.rate / c.blockSize), [] (int) { return true; });

        // Tiers off and silent, Track at 100%: bypass engaged and released at uneven times in a
        // steady render neither skips nor repeats a sample.
        untouched (*p);
        // The first processed sample already has to continue the bypassed stream, which works only
        // if the bypassed blocks kept the delay filled.
        render (pos, 8, [] (int) { return false; });
        // Gives runs of uneven length: blocks 0 to 2 processed, 3 to 5 bypassed, 6 processed, 7
        // and 8 bypassed, 9 to 11 processed.
        render (pos, 200, [] (int block) { return (block / 3 + block / 7) % 2 == 1; });
    }

    // The instrument has no latency; bypassed, it stays silent whatever the host left in the buffer.
    tier::TierProcessor instrument (true, true);
    instrument.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        // Refilled for each block, because processing is in place and the silence of the block
        // before would otherwise be the next input.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.5f);
        instrument.processBlockBypassed (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    }
}

TEST_F (AudioCallbackTest, emptyBlockLeavesTheMailboxesAlone)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    p.publishRenderSnapshot();
    p.renderHandover.publishClipTable (std::make_unique<tier::ClipEventTable>());
    // Two channels but no samples. Such a block must not pick up what was published, so both
    // mailboxes are still full after it.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_TRUE (p.renderHandover.snapshotWaiting());
    EXPECT_TRUE (p.renderHandover.tableWaiting());

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // The first block with samples takes both publications and makes them current.
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.renderHandover.snapshotWaiting());
    EXPECT_FALSE (p.renderHandover.tableWaiting());
    EXPECT_NE (p.renderHandover.current(), nullptr);
    EXPECT_NE (p.renderHandover.currentTable(), nullptr);
}

TEST_F (AudioCallbackTest, processorIsAllocatedOnACacheLineSoTheRingIndicesKeepTheirOwnLines)
{
    static_assert (alignof (tier::TierProcessor) >= tier::cacheLineBytes);
    auto p = std::make_unique<tier::TierProcessor> (false, false);
    // The static_assert covers only the type; this checks that the address from make_unique really
    // honours that alignment.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p.get()) % tier::cacheLineBytes, 0u);
}

TEST_F (AudioCallbackTest, onlyTheLastOfTwoPublicationsIsSeen)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    auto first = std::make_unique<tier::RenderSnapshot>();
    first->pattern.stepsPerBar = 8;
    auto second = std::make_unique<tier::RenderSnapshot>();
    second->pattern.stepsPerBar = 32;
    // Taken before the move below empties second, so the published object can be recognised by its
    // address.
    const auto* secondPtr = second.get();
    // No block runs between the two publications, so the second replaces the first before the
    // audio callback could see it.
    p.renderHandover.publishSnapshot (std::move (first));
    p.renderHandover.publishSnapshot (std::move (second));

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.renderHandover.current(), secondPtr);
    EXPECT_EQ (p.renderHandover.current()->pattern.stepsPerBar, 32);
    // The engine has to work from the very object the handover calls current, not from an earlier
    // one.
    EXPECT_EQ (p.engine.snapshotInUse(), secondPtr);
}

TEST_F (AudioCallbackTest, extraChannelsAreClearedAndTheSidechainCanGuide)
{
    tier::TierProcessor p (false, false);
    untouched (p);
    auto layout = p.getBusesLayout();
    // Bus 0 is the main input and bus 1 the sidechain. With both in stereo the buffer has four
    // channels, 2 and 3 being the sidechain.
    ASSERT_EQ (layout.inputBuses.size(), 2);
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 512);
    p.setParameterValue ("guide", 4.0f);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 10; ++block)
    {
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f + 0.1f * (float) ch);
        // Added again for each block, because processBlock is expected to leave the MIDI buffer
        // empty.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
        p.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty()) << "no MIDI leaves the plug-in";
        // Input and output share this buffer, so sidechain samples left in place would be passed
        // on as extra output.
        for (int ch = 2; ch < 4; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "channel " << ch;
        EXPECT_EQ (p.engine.telemetry().guideMode.load(), tier::GuideSource::sidechain);
    }
    // Delayed main input on the main channels.
    EXPECT_EQ (buffer.getSample (0, 511), 0.3f);
    // Ten blocks are 5120 samples, more than the latency of 3840, so the last sample is already
    // delayed input, with channel 1 at 0.3 + 0.1.
    EXPECT_EQ (buffer.getSample (1, 511), 0.4f);

    // Without the sidechain bus the same choice follows the track.
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (p.setBusesLayout (layout));
    // Prepared again after the bus change and before the next block. The guide parameter is still
    // 4, so the fallback to the track comes from the missing bus alone.
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> stereo (2, 512);
    stereo.clear();
    p.processBlock (stereo, midi);
    EXPECT_EQ (p.engine.telemetry().guideMode.load(), tier::GuideSource::track);
}

TEST_F (AudioCallbackTest, monoEffectProcessesInPlaceWithoutARightChannel)
{
    tier::TierProcessor p (false, false);
    untouched (p);
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 1024);

    juce::AudioBuffer<float> buffer (1, 1024);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int block = 0; block < 6; ++block)
    {
        for (int i = 0; i < 1024; ++i)
            buffer.setSample (0, i, inputAt (0, block * 1024 + i));
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 1024);
    }
    // 3840 samples is the 80 ms latency at 48 kHz. Six blocks give 6144 samples, which leaves 2304
    // to compare.
    for (size_t i = 3840; i < out.size(); ++i)
        ASSERT_EQ (out[i], inputAt (0, (int) i - 3840)) << i;
}

// A host that stops its transport just after a fill segment begins: the segment was still fading
// in when the return to the dry track came, and it fades out from where it had got to. On a steady
// tone the output never steps much further than the tone itself does.
TEST_F (AudioCallbackTest, aStopJustAfterAFillBeginsFadesBackToTheTrack)
{
    constexpr double rate = 48000.0, samplesPerBeat = rate / 2.0; // 120 BPM
    constexpr int block = 128;
    // Works out every reply from ppq, so the loop below moves the song by changing one number. At
    // 120 BPM and 48 kHz a beat is 24000 samples.
    struct Head : juce::AudioPlayHead
    {
        double ppq = 0.0;
        bool playing = true;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setPpqPosition (ppq);
            info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
            info.setTimeInSamples ((std::int64_t) std::llround (ppq * samplesPerBeat));
            info.setIsPlaying (playing);
            return info;
        }
    } head;

    tier::TierProcessor p (true, false, false);
    untouched (p);
    p.setParameterValue ("mix", 1.0f); // on the FILL page, how much of the effect is heard
    p.setParameterValue ("mode", 2.0f); // FILL
    p.setParameterValue ("fillCycle", 0.0f); // every bar
    p.setParameterValue ("fillLength", 0.0f); // the bar's last beat
    p.editPattern (
        [] (tier::Pattern&, auto&, tier::FillProgram& f)
        {
            // A single segment fills the whole last beat of the bar, so the only edges in the
            // output are the fill's own start and end.
            f.count = 1;
            f.segments[0] = tier::FillSegment { 2, 1.0f, 0.0f }; // REVERSE
        },
        false);
    p.setPlayHead (&head);
    p.prepareToPlay (rate, block);
    p.serviceNonRealtime();
    const int latency = p.getLatencySamples();

    const auto tone = [] (int i)
    {
        const double t = (double) i / rate;
        return (float) (0.2 * std::sin (2.0 * M_PI * 440.0 * t) + 0.2 * std::sin (2.0 * M_PI * 110.0 * t));
    };
    // The fills start on beats 3 and 7; the block that crosses beat 7 is the transport's last, so
    // the stop comes 64 samples into the second fill. The track goes on.
    const int total = (int) (9.0 * samplesPerBeat);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int pos = 0; pos < total; pos += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, tone (pos + i));
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        if (head.playing)
            head.ppq += block / samplesPerBeat;
        // Beat 7 is sample 168000, in the middle of the block starting at 167936. Before that
        // block ppq is 6.9973 and the transport plays; after it ppq is 7.0027 and the transport
        // stops. ppq no longer moves from then on, so it stays stopped.
        head.playing = head.ppq < 7.0001;
        if (pos % (16 * block) == 0)
            p.serviceNonRealtime();
    }
    ASSERT_FALSE (head.playing);
    const int stop = (int) std::llround (head.ppq * samplesPerBeat);
    ASSERT_EQ (stop - (int) (7.0 * samplesPerBeat), 64);

    // The first fill plays the track backwards.
    float changed = 0.0f;
    // Stays a tenth of a beat away from both edges of the first fill, which runs from beat 3 to
    // beat 4. The latency is added to the output index so that both sides refer to the same moment
    // of the track.
    for (int i = (int) (3.1 * samplesPerBeat); i < (int) (3.9 * samplesPerBeat); ++i)
        changed = std::max (changed, std::abs (out[(size_t) (i + latency)] - tone (i)));
    EXPECT_GT (changed, 0.1f);

    float toneStep = 0.0f, worst = 0.0f;
    int worstAt = 0;
    for (int i = 1; i < total; ++i)
    {
        // The largest step of the plain tone, about 0.0144 per sample, sets the scale. The limit
        // of 2.5 times that is about 0.036, while a hard cut between two places in the tone could
        // jump by far more.
        toneStep = std::max (toneStep, std::abs (tone (i) - tone (i - 1)));
        if (std::abs (out[(size_t) i] - out[(size_t) i - 1]) > worst)
        {
            worst = std::abs (out[(size_t) i] - out[(size_t) i - 1]);
            worstAt = i - latency;
        }
    }
    EXPECT_LE (worst, 2.5f * toneStep) << "at " << worstAt - stop << " samples from the stop";
    // Dry again 6 ms after the stop.
    for (int i = stop + 288; i + latency < total; ++i)
        ASSERT_NEAR (out[(size_t) (i + latency)], tone (i), 1e-5f) << i - stop;
}

TEST_F (AudioCallbackTest, instrumentIgnoresTheTrackLevelAndRendersOnlyItsTiers)
{
    tier::TierProcessor p (false, true);
    untouched (p);
    // Overrides the level set by untouched. With all tiers off the output has to be silence,
    // neither the host's 0.5 nor a trace of it.
    p.setParameterValue ("dry", 0.0f);
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.5f); // whatever the host leaves in the buffer
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
    }
    EXPECT_EQ (p.engine.telemetry().guideMode.load(), tier::GuideSource::midiIn);
    // No play head is set, so the position runs free at 120 BPM: 1024 samples at 44.1 kHz are
    // about 0.0464 beats.
    EXPECT_NEAR (p.freePosition, 4 * 256 * 120.0 / (44100.0 * 60.0), 1e-12);
}

/** Tier 1 alone plays a click at full level from its first frame on every beat, from its pattern. */
void playClicksOnEveryBeat (tier::TierProcessor& p, double rate)
{
    // Looked up by name, so the test does not depend on the rhythm's place in the library; -1
    // means it was not found.
    int fourOnTheFloor = -1;
    for (size_t i = 0; i < tier::rhythmLibrary().size(); ++i)
        if (juce::String (tier::rhythmLibrary()[i].name) == "Four on the floor")
            fourOnTheFloor = (int) i;
    // A failed ASSERT leaves only this helper. The calling test goes on, without the click and
    // settings below.
    ASSERT_GE (fourOnTheFloor, 0);
    auto click = tiertest::handMadeSample ("c1c1", (int) (0.03 * rate), rate);
    // The loudest frame is the first, which gives a sharp onset to measure. With a time constant
    // of 5 ms the level after 30 ms is e^-6, about 0.25 % of the start, so the sample ends without
    // a second audible edge.
    for (size_t i = 0; i < click->left.size(); ++i)
        click->left[i] = click->right[i] = 0.8f * (float) std::exp (-(double) i / (0.005 * rate));
    p.assignSource (0, click, false, {});
    p.applyRhythm (0, fourOnTheFloor);
    // With no attack, the onset stays where the step starts. Roll, humanize, swing and fills are
    // at zero because they could move or add hits and spoil the count and the timing.
    const std::pair<const char*, float> settings[] = {
        { "t1on", 1.0f },     { "t1attack", 0.0f }, { "t1play", 3.0f },     { "t1band", 0.0f },
        { "t2on", 0.0f },     { "t3on", 0.0f },     { "t4on", 0.0f },       { "roll", 0.0f },
        { "humanize", 0.0f }, { "swing", 0.0f },    { "fillAmount", 0.0f },
    };
    for (const auto& [id, value] : settings)
        p.setParameterValue (id, value);
    p.serviceNonRealtime();
}

TEST_F (AudioCallbackTest, patternStepsStayOnTheHostsGridAtWhateverTempoItRuns)
{
    // Hosts run well outside the tempo range the sounds are made for (some up to 999 BPM, some
    // below 20). The song position inside each block has to move at the host's own tempo, or a step
    // lands where the host's next block position jumps to: late by up to a block, or played twice.
    constexpr double rate = 44100.0;
    constexpr int blockFrames = 512;
    constexpr int beats = 16;

    // The first row is in the range every part of the plug-in takes; it gives the click's own
    // offset from the grid, the same at every tempo.
    const double tempi[] = { 123.0, 19.0, 401.0, 600.0, 999.0 };
    // Filled by the first tempo and then the reference for the others, so that row has to stay
    // first in the list.
    double offsetAtFirstTempo = 0.0;
    for (const double bpm : tempi)
    {
        SCOPED_TRACE (testing::Message() << bpm << " BPM");
        tier::TierProcessor p (false, true);
        FakePlayHead head;
        p.setPlayHead (&head);
        p.prepareToPlay (rate, blockFrames);

        playClicksOnEveryBeat (p, rate);

        // From a beat before the song's start to half a beat after the last step.
        const double samplesPerBeat = rate * 60.0 / bpm;
        const auto total = (size_t) std::ceil ((beats + 1.5) * samplesPerBeat);
        std::vector<float> out;
        // Whole blocks are rendered, so the output may run past total by up to one block.
        out.reserve (total + blockFrames);
        juce::AudioBuffer<float> buffer (2, blockFrames);
        juce::MidiBuffer midi;
        while (out.size() < total)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setBpm (bpm);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            // Worked out from the samples rendered so far instead of adding up block lengths, so
            // rounding errors do not build up. The first block starts at beat -1.
            info.setPpqPosition (-1.0 + (double) out.size() / samplesPerBeat);
            info.setIsPlaying (true);
            head.info = info;
            buffer.clear();
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockFrames);
        }
        // head is declared after p and so destroyed before it; detaching it keeps the processor
        // from holding a pointer to a play head that is gone.
        p.setPlayHead (nullptr);

        // Beat k of the song lies at sample (k + 1) * samplesPerBeat of the render; the steps of
        // beats 0 to 15 start from half a beat before the first to half a beat before the 17th.
        std::vector<double> offsets;
        for (const long start : tiertest::soundStarts (out, rate))
        {
            const double beat = (double) start / samplesPerBeat - 1.0;
            // Keeps onsets belonging to beats 0 to 15 and ignores any in the lead-in or after the
            // last step.
            if (beat < -0.5 || beat >= beats - 0.5)
                continue;
            // The first whole sample at or after the nearest beat. At 999 BPM beat 0 lies at
            // 2648.65 and gives 2649. Taking off 1e-9 keeps a beat that falls on a whole sample
            // from being pushed to the next by rounding error.
            const double grid = std::ceil ((std::round (beat) + 1.0) * samplesPerBeat - 1e-9);
            offsets.push_back ((double) start - grid);
        }
        EXPECT_EQ (offsets.size(), (size_t) beats);
        // A missing or doubled step has already been reported; skipping here keeps offsets[0] from
        // being read when the list is empty and lets the other tempi run.
        if (offsets.size() != (size_t) beats)
            continue;
        if (bpm == tempi[0])
            offsetAtFirstTempo = offsets[0];
        // One sample of tolerance allows for rounding between tempi, while a step moved to a block
        // boundary could be off by up to 512.
        for (size_t k = 0; k < offsets.size(); ++k)
            EXPECT_NEAR (offsets[k], offsetAtFirstTempo, 1.0) << "step " << k;
    }
}

// Once the host stops calling the engine, the window must not go on showing the last block: a
// bypassed instrument (its engine does not run), a released processor and one prepared afresh
// show no voices, no playing song and every slot silent.
TEST_F (AudioCallbackTest, theWindowShowsNothingPlayingWhileNoBlockRunsThroughTheEngine)
{
    enum class Then
    {
        bypassed,
        released,
        preparedAgain
    };
    struct Case
    {
        const char* name;
        bool instrument;
        Then then;
    };
    const Case cases[] = {
        { "instrument bypassed", true, Then::bypassed },
        { "instrument released", true, Then::released },
        { "effect released", false, Then::released },
        { "instrument prepared again", true, Then::preparedAgain },
        { "effect prepared again", false, Then::preparedAgain },
    };
    constexpr double rate = 48000.0;
    constexpr int blockFrames = 512;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        tier::TierProcessor p (false, c.instrument);
        FakePlayHead head;
        p.setPlayHead (&head);
        p.prepareToPlay (rate, blockFrames);
        playClicksOnEveryBeat (p, rate);

        // A reference, not a copy, so each load further down sees what the engine has shown by
        // then.
        const auto& shown = p.engine.telemetry();
        juce::AudioBuffer<float> buffer (2, blockFrames);
        juce::MidiBuffer midi;
        double ppq = 0.0;
        const auto playBlock = [&]
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setBpm (120.0);
            info.setPpqPosition (ppq);
            info.setIsPlaying (true);
            head.info = info;
            buffer.clear();
            p.processBlock (buffer, midi);
            // Moves on by one block at 120 BPM and 48 kHz, where a beat is 24000 samples: 512 /
            // 24000 = 0.0213 beats.
            ppq += blockFrames / 24000.0;
        };
        // Play until a click sounds and the footer counts it.
        for (int block = 0; block < 200 && shown.activeVoiceCount.load() == 0; ++block)
            playBlock();
        // Makes sure something was on show beforehand; otherwise the checks for silence below
        // would pass without proving anything. The limit of 200 blocks is a little over four
        // beats, several clicks' worth.
        ASSERT_GT (shown.activeVoiceCount.load(), 0);
        ASSERT_TRUE (shown.shownPlaying.load());
        ASSERT_GE (shown.tierDisplayPosition[0].load(), 0.0f);

        switch (c.then)
        {
        case Then::bypassed:
            for (int block = 0; block < 20; ++block)
            {
                // Cleared each time, so a bypassed block gets silent input. The 20 blocks last
                // about 213 ms.
                buffer.clear();
                p.processBlockBypassed (buffer, midi);
            }
            break;
        case Then::released:
            p.releaseResources();
            break;
        case Then::preparedAgain:
            p.prepareToPlay (rate, blockFrames);
            break;
        }
        EXPECT_EQ (shown.activeVoiceCount.load(), 0);
        EXPECT_FALSE (shown.shownPlaying.load());
        for (int k = 0; k < tier::slotCount; ++k)
        {
            // -1 is the idle value; a slot that plays shows a position of 0 or more, as checked
            // for the first slot above.
            EXPECT_EQ (shown.tierDisplayPosition[(size_t) k].load(), -1.0f) << k;
            EXPECT_EQ (shown.tierDisplayLevel[(size_t) k].load(), 0.0f) << k;
        }
        EXPECT_EQ (shown.outputPeak.load(), 0.0f);

        // The next block the engine runs shows the song again.
        playBlock();
        // This holds for the released processor too, which gets this block without being prepared
        // again.
        EXPECT_TRUE (shown.shownPlaying.load());
        // head is destroyed before p at the end of each round, so it has to be detached first.
        p.setPlayHead (nullptr);
    }
}
} // namespace
