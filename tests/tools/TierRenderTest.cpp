// tier-render end to end: its command line, its refusals, and what it writes.
#include "analysis/SampleFiles.h"
#include "model/StepPatterns.h"
#include "processor/TierProcessor.h"
#include "support/StoredAudio.h"
#include "support/ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
using Run = tier::test::ToolRun;

/** Runs tier-render with the arguments inside folder, with its own user configuration folder. */
Run runTool (const juce::File& folder, const juce::StringArray& args)
{
    return tier::test::runToolIn (TIER_TOOLS_DIR "/tier-render", folder, args);
}

/** Runs tier-render like runTool, keeping standard output and standard error apart. */
tier::test::SplitToolRun runToolSplit (const juce::File& folder, const juce::StringArray& args)
{
    return tier::test::runToolSplitIn (TIER_TOOLS_DIR "/tier-render", folder, args);
}

/** Writes one track at 960 ticks a quarter note as a MIDI file; false when it could not. */
bool writeMidi (const juce::File& target, const juce::MidiMessageSequence& track)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    juce::FileOutputStream stream (target);
    return stream.openedOk() && file.writeTo (stream);
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::AudioBuffer<float> b;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return b;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return b;
    rate = reader->sampleRate;
    b.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& b, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned) b.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
}

class TierRenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-render-test");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::StringArray everyTierOff() const
    {
        return { "--set",  "t1on=0", "--set", "t2on=0", "--set", "t3on=0", "--set",
                 "t4on=0", "--set",  "mix=0", "--set",  "dry=1", "--set",  "output=0" };
    }

    juce::File folder;
};

TEST_F (TierRenderToolTest, badArgumentsAndUnreadableFilesPrintOneLineAndExitWith2)
{
    folder.getChildFile ("noise.wav").replaceWithText ("this is not audio");
    juce::AudioBuffer<float> click (1, 4800);
    click.clear();
    click.setSample (0, 100, 0.9f);
    writeWav (folder.getChildFile ("click.wav"), click, 48000.0);
    // A MIDI file whose only track holds a controller and its end: no note to follow.
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0.0);
        ASSERT_TRUE (writeMidi (folder.getChildFile ("empty.mid"), track));
    }
    struct Case
    {
        juce::StringArray args;
        const char* message = ""; // what the line says, where it matters
    };
    const Case cases[] = {
        { { "--rate", "fast" } },
        { { "--rate", "0" } },
        { { "--block", "0" } },
        { { "--block", "2.5" } },
        { { "--sig", "4" } },
        { { "--sig", "0/4" } },
        { { "--bpm", "-3" }, "--bpm must lie between 0 and 10000" },
        { { "--bpm", "10001" }, "--bpm must lie between 0 and 10000" },
        { { "--seconds", "nan" } },
        { { "--set", "nosuch=1" } },
        { { "--set", "output" } },
        { { "--set", "output=loud" } },
        { { "--guide" } },
        { { "--guide", "missing.wav" } },
        { { "--guide", "noise.wav" } },
        { { "--instrument", "--guide", "click.wav" } }, // no track input: it would render silence
        // A guide without notes is refused as its clip is, not rendered as one sample.
        { { "--guide", "empty.mid" }, "MIDI file contains no complete notes." },
        { { "--instrument", "--guide", "empty.mid" }, "MIDI file contains no complete notes." },
        { { "--clip", "empty.mid", "--seconds", "0.1" }, "MIDI file contains no complete notes." },
        { { "--learn", "0" } },
        { { "--learn", "5" } },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (folder, c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args.joinIntoString (" ");
        const auto lines = juce::StringArray::fromLines (r.output.trim());
        EXPECT_EQ (lines.size(), 1) << c.args.joinIntoString (" ") << ": " << r.output;
        EXPECT_TRUE (r.output.startsWith ("tier-render: ")) << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
    }
}

TEST_F (TierRenderToolTest, helpGoesToStandardOutputAndAnUnknownArgumentAddsTheUsageToStandardError)
{
    const auto help = runToolSplit (folder, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("usage: tier-render ")) << help.out;
    EXPECT_TRUE (help.out.contains ("--user-default")) << help.out;
    EXPECT_EQ (help.err, "");
    EXPECT_FALSE (folder.getChildFile ("tier-render.wav").exists()) << "help renders nothing";

    const auto unknown = runToolSplit (folder, { "--bogus" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_EQ (unknown.out, "");
    EXPECT_TRUE (unknown.err.startsWith ("tier-render: unknown argument: --bogus\nusage: tier-render ")) << unknown.err;
}

TEST_F (TierRenderToolTest, theUserDefaultStateCountsOnlyWhenAskedFor)
{
    // A default state with the output turned down to its lowest, -24 dB.
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        tier::TierProcessor processor (true, false, false);
        processor.setParameterValue ("output", -24.0f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto file = folder.getChildFile ("config/Ostrivel Audio/Tier/default.tier");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
    }
    const juce::StringArray demo { "--seconds", "1", "--out", "factory.wav" };
    const auto factory = runTool (folder, demo);
    ASSERT_EQ (factory.exitCode, 0) << factory.output;
    const auto user = runTool (folder, juce::StringArray { "--seconds", "1", "--out", "user.wav", "--user-default" });
    EXPECT_EQ (user.exitCode, 0) << user.output;
    ASSERT_TRUE (folder.getChildFile ("config").deleteRecursively());
    const auto clean = runTool (folder, juce::StringArray { "--seconds", "1", "--out", "clean.wav" });
    ASSERT_EQ (clean.exitCode, 0) << clean.output;

    double rate = 0.0;
    const auto factoryOut = readWav (folder.getChildFile ("factory.wav"), rate);
    const auto userOut = readWav (folder.getChildFile ("user.wav"), rate);
    const auto cleanOut = readWav (folder.getChildFile ("clean.wav"), rate);
    ASSERT_EQ (factoryOut.getNumSamples(), 48000);
    ASSERT_EQ (cleanOut.getNumSamples(), 48000);

    // Without the option the render is the one a user without a default file gets, bit for bit.
    EXPECT_GT (cleanOut.getMagnitude (0, 48000), 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (factoryOut.getSample (ch, i), cleanOut.getSample (ch, i)) << "channel " << ch << " sample " << i;
    // With it, the user's state is what plays: 24 dB down.
    ASSERT_EQ (userOut.getNumSamples(), 48000);
    EXPECT_NEAR (userOut.getMagnitude (0, 48000), cleanOut.getMagnitude (0, 48000) * std::pow (10.0f, -24.0f / 20.0f),
                 0.01f);
}

TEST_F (TierRenderToolTest, audioGuideComesOutDelayedByTheLookaheadBitForBit)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> in (2, 30000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (ch, i, (float) (0.97 * std::sin (0.021 * i * (ch + 1)) * std::sin (0.0013 * i)));
    writeWav (folder.getChildFile ("guide.wav"), in, rate);

    auto args = everyTierOff();
    args.addArray ({ "--guide", "guide.wav", "--out", "out.wav", "--block", "300" });
    const auto r = runTool (folder, args);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("realtime factor: ")) << r.output;
    EXPECT_TRUE (r.output.contains ("worst block: ")) << r.output;
    EXPECT_TRUE (r.output.contains ("% of deadline")) << r.output;

    double outRate = 0.0;
    const auto out = readWav (folder.getChildFile ("out.wav"), outRate);
    EXPECT_EQ (outRate, rate);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples()) << "the guide's length by default";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float expected = i < 3840 ? 0.0f : in.getSample (ch, i - 3840);
            ASSERT_EQ (out.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
}

TEST_F (TierRenderToolTest, anAudioGuideIsReadAsThePlugInReadsAFile)
{
    // Clicks every half second: the MP3 of the same guide puts them where the WAV does (its
    // encoder delay trimmed), WAV bytes under an .mp3 name are read as the WAV they are, and a
    // guide at 44.1 kHz rendered at 48 kHz keeps its whole length.
    const double rate = 48000.0;
    juce::AudioBuffer<float> in (1, 96000);
    in.clear();
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 200; ++i)
            in.setSample (0, 4000 + c * 24000 + i, (float) (0.8 * std::sin (0.3 * i) * std::exp (-i / 60.0)));
    writeWav (folder.getChildFile ("clicks.wav"), in, rate);
    folder.getChildFile ("clicks.wav").copyFileTo (folder.getChildFile ("really-a-wav.mp3"));
    ASSERT_TRUE (tiertest::ffmpegConvert (folder.getChildFile ("clicks.wav"), folder.getChildFile ("clicks.mp3"),
                                          "-c:a libmp3lame -b:a 192k"));
    ASSERT_TRUE (tiertest::ffmpegConvert (folder.getChildFile ("clicks.wav"), folder.getChildFile ("clicks44.wav"),
                                          "-ar 44100"));

    const auto firstLoud = [] (const juce::AudioBuffer<float>& b, int from)
    {
        for (int i = from; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > 0.05f)
                return i;
        return -1;
    };
    const auto render = [&] (const char* guide, const char* out)
    {
        auto args = everyTierOff();
        args.addArray ({ "--guide", guide, "--out", out });
        const auto r = runTool (folder, args);
        EXPECT_EQ (r.exitCode, 0) << guide << ": " << r.output;
        double outRate = 0.0;
        return readWav (folder.getChildFile (out), outRate);
    };
    const auto wav = render ("clicks.wav", "wav.wav");
    const auto mp3 = render ("clicks.mp3", "mp3.wav");
    const auto named = render ("really-a-wav.mp3", "named.wav");
    const auto resampled = render ("clicks44.wav", "resampled.wav");
    ASSERT_EQ (wav.getNumSamples(), 96000);
    EXPECT_EQ (named.getNumSamples(), 96000);
    EXPECT_EQ (resampled.getNumSamples(), 96000);
    for (int c = 0; c < 4; ++c)
    {
        const int from = 3840 + c * 24000;
        const int at = firstLoud (wav, from);
        ASSERT_GE (at, from);
        EXPECT_NEAR (firstLoud (mp3, from), at, 2) << "click " << c;
        EXPECT_EQ (firstLoud (named, from), at) << "click " << c;
    }
}

TEST_F (TierRenderToolTest, anOutputThatIsNoRegularFileIsNeverRemovedOrReplaced)
{
    // Run as root, removing the path before writing replaced /dev/null with a regular file. A
    // render or a state thrown away into the device is written as to any file, and the tool ends
    // well.
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const auto node = folder.getChildFile ("null-device");
    ASSERT_EQ (mknod (node.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)), 0);
    for (const auto& option : { "--out", "--save-state" })
    {
        SCOPED_TRACE (option);
        auto args = everyTierOff();
        args.addArray ({ "--seconds", "0.1" });
        if (juce::String (option) == "--save-state")
            args.addArray ({ "--out", "out.wav" });
        args.addArray ({ option, "null-device" });
        EXPECT_EQ (runTool (folder, args).exitCode, 0);
        struct stat info
        {
        };
        ASSERT_EQ (lstat (node.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
    }

    // A regular file is written over from its start, its old bytes gone.
    const auto file = folder.getChildFile ("old.wav");
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("x", 100000)));
    auto args = everyTierOff();
    args.addArray ({ "--seconds", "0.1", "--out", "old.wav" });
    ASSERT_EQ (runTool (folder, args).exitCode, 0);
    double rate = 0.0;
    EXPECT_EQ (readWav (file, rate).getNumSamples(), 4800);
    EXPECT_LT (file.getSize(), 100000);
}

TEST_F (TierRenderToolTest, monoGuideFeedsBothChannelsAndSecondsSetTheLength)
{
    juce::AudioBuffer<float> in (1, 20000);
    for (int i = 0; i < in.getNumSamples(); ++i)
        in.setSample (0, i, (float) std::sin (0.05 * i) * 0.5f);
    writeWav (folder.getChildFile ("mono.wav"), in, 48000.0);

    auto args = everyTierOff();
    args.addArray ({ "--guide", "mono.wav", "--out", "mono-out.wav", "--seconds", "0.5" });
    const auto r = runTool (folder, args);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    double rate = 0.0;
    const auto out = readWav (folder.getChildFile ("mono-out.wav"), rate);
    ASSERT_EQ (out.getNumSamples(), 24000);
    for (int i = 3840; i < out.getNumSamples(); ++i)
    {
        const float expected = i - 3840 < in.getNumSamples() ? in.getSample (0, i - 3840) : 0.0f;
        ASSERT_EQ (out.getSample (0, i), expected) << i;
        ASSERT_EQ (out.getSample (1, i), expected) << i;
    }
}

TEST_F (TierRenderToolTest, withoutArgumentsRendersTheDemoLoopToTheDefaultFile)
{
    const auto r = runTool (folder, {});
    ASSERT_EQ (r.exitCode, 0) << r.output;
    double rate = 0.0;
    const auto out = readWav (folder.getChildFile ("tier-render.wav"), rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 8 * 48000);
    // The first kick reaches the output after the look-ahead.
    EXPECT_LT (out.getMagnitude (0, 3840), 1e-6f);
    EXPECT_GT (out.getMagnitude (3840, 48000), 0.1f);
}

TEST_F (TierRenderToolTest, instrumentFollowsAMidiGuideForItsLength)
{
    juce::MidiMessageSequence track;
    for (int beat = 0; beat < 8; ++beat)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), beat * 960.0);
        track.addEvent (juce::MidiMessage::noteOff (1, 36), beat * 960.0 + 240.0);
    }
    track.updateMatchedPairs();
    ASSERT_TRUE (writeMidi (folder.getChildFile ("guide.mid"), track));

    const auto r = runTool (folder,
                            { "--instrument", "--guide", "guide.mid", "--out", "inst.wav", "--bpm", "150", "--rate",
                              "44100", "--sig", "3/4", "--block", "128" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    double rate = 0.0;
    const auto out = readWav (folder.getChildFile ("inst.wav"), rate);
    EXPECT_EQ (rate, 44100.0);
    // The last note-off lies at beat 7.25: 7.25 x 60 / 150 s.
    EXPECT_GE (out.getNumSamples(), (int) std::lround (7.25 * 60.0 / 150.0 * 44100.0));
    EXPECT_LE (out.getNumSamples(), (int) std::lround (8.0 * 60.0 / 150.0 * 44100.0) + 1);
}
} // namespace

namespace
{
/** The steps that are on in a "tier N: steps" line the tool prints after LEARN, e.g. "0 3 6 ". */
juce::String stepsOn (const juce::String& line)
{
    tier::StepArray steps;
    EXPECT_EQ (tier::parseSteps (line.fromFirstOccurrenceOf (": ", false, false).toRawUTF8(), steps), 16);
    juce::String on;
    for (int i = 0; i < 16; ++i)
        if (steps[(size_t) i].on != 0)
            on << i << " ";
    return on;
}
} // namespace

TEST_F (TierRenderToolTest, learnWritesTheClicksOfOneBarIntoTheArmedTier)
{
    // Two bars of noise clicks at 120 BPM on sixteenths 0, 3, 6, 10 and 12: LEARN hears the first.
    const double rate = 48000.0;
    juce::AudioBuffer<float> clicks (2, (int) (4 * rate));
    clicks.clear();
    juce::Random random (7);
    for (int bar = 0; bar < 2; ++bar)
        for (const int step : { 0, 3, 6, 10, 12 })
            for (int i = 0; i < 600; ++i)
            {
                const float v = (float) std::exp (-i / 80.0) * (random.nextFloat() * 1.8f - 0.9f);
                for (int ch = 0; ch < 2; ++ch)
                    clicks.setSample (ch, (bar * 16 + step) * 6000 + i, v);
            }
    writeWav (folder.getChildFile ("clicks.wav"), clicks, rate);

    const auto r = runToolSplit (folder, { "--guide", "clicks.wav", "--learn", "2" });
    EXPECT_EQ (r.exitCode, 0) << r.out << r.err;
    const auto lines = juce::StringArray::fromLines (r.out.trim());
    ASSERT_EQ (lines.size(), 4) << r.out;
    ASSERT_TRUE (lines[2].startsWith ("tier 2: ")) << lines[2];
    EXPECT_EQ (stepsOn (lines[2]), "0 3 6 10 12 ");
    EXPECT_EQ (lines[3], "LEARN: 5 hits written into tier 2's pattern. It now plays without the guide.");

    // A render that ends before the take does exits with 1 and shows LEARN still armed.
    const auto early = runToolSplit (folder, { "--guide", "clicks.wav", "--learn", "1", "--seconds", "1" });
    EXPECT_EQ (early.exitCode, 1);
    const auto earlyLines = juce::StringArray::fromLines (early.out.trim());
    ASSERT_EQ (earlyLines.size(), 3) << early.out;
    EXPECT_EQ (earlyLines[2], "LEARN armed: listening to the guide from the next pattern start...");
}

TEST_F (TierRenderToolTest, learnInTheInstrumentTakesTheNotesOfTheMidiGuide)
{
    // The demo's MIDI guide: kick 36, snare 38 and hats 42 on every eighth; the hat comes last on a
    // shared step, so every eighth holds it, +6 semitones from the first note, the kick. The twelve
    // notes write eight steps, and the message counts the steps.
    const auto r = runToolSplit (folder, { "--instrument", "--learn", "1" });
    EXPECT_EQ (r.exitCode, 0) << r.out << r.err;
    const auto lines = juce::StringArray::fromLines (r.out.trim());
    ASSERT_EQ (lines.size(), 4) << r.out;
    EXPECT_EQ (lines[2], "tier 1: q.q.q.q.q.q.q.q.");
    EXPECT_EQ (lines[3], "LEARN: 8 hits written into tier 1's pattern. It now plays without the guide.");
}

TEST_F (TierRenderToolTest, aMidiGuideWithEscapeEventsKeepsEveryNoteOnItsStep)
{
    // Two bars of kicks on sixteenths 0, 3, 6, 10 and 12 at 480 ticks a beat, in running status,
    // with escape events (F7, as a sysex is continued) in front of some of them.
    std::vector<juce::uint8> body;
    const auto add = [&body] (std::initializer_list<int> bytes)
    {
        for (const int b : bytes)
            body.push_back ((juce::uint8) b);
    };
    int tick = 0;
    bool first = true;
    for (int bar = 0; bar < 2; ++bar)
        for (const int step : { 0, 3, 6, 10, 12 })
        {
            const int on = (bar * 16 + step) * 120;
            const int delta = on - tick;
            add ({ 0x80 | (delta >> 7), delta & 0x7f }); // every delta time in two bytes
            if (step == 0 || step == 6)
                add ({ 0xf7, 6, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00 }); // the note keeps the escape's tick
            if (first)
                add ({ 0x90 });
            first = false;
            add ({ 36, 100, 60, 36, 0 });
            tick = on + 60;
        }
    const int last = 2 * 16 * 120 - tick;
    add ({ 0x80 | (last >> 7), last & 0x7f, 0xff, 0x2f, 0x00 });

    juce::MemoryOutputStream file;
    file.write ("MThd", 4);
    for (const int b : { 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0 })
        file.writeByte ((char) b);
    file.write ("MTrk", 4);
    file.writeIntBigEndian ((int) body.size());
    file.write (body.data(), body.size());
    ASSERT_TRUE (folder.getChildFile ("escapes.mid").replaceWithData (file.getData(), file.getDataSize()));

    const auto r = runToolSplit (folder, { "--instrument", "--guide", "escapes.mid", "--learn", "1" });
    EXPECT_EQ (r.exitCode, 0) << r.out << r.err;
    const auto lines = juce::StringArray::fromLines (r.out.trim());
    ASSERT_EQ (lines.size(), 4) << r.out << r.err;
    EXPECT_EQ (stepsOn (lines[2]), "0 3 6 10 12 ");
    EXPECT_EQ (lines[3], "LEARN: 5 hits written into tier 1's pattern. It now plays without the guide.");
}

// A state whose samples come back only through their files (too long to be copied in), the files
// gone: the tool renders what the plug-in plays (status 0) and warns of each missing one.
TEST_F (TierRenderToolTest, aStateWhoseFilesAreGoneRendersAndWarnsOfEachMissingSample)
{
    juce::AudioBuffer<float> hits (1, 4 * 48000), kick (1, 9600);
    hits.clear();
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 4800; ++i)
            hits.setSample (0, k * 24000 + i, 0.8f * std::exp (-(float) i / 480.0f) * std::sin ((float) i * 0.05f));
    for (int i = 0; i < kick.getNumSamples(); ++i)
        kick.setSample (0, i, 0.7f * std::exp (-(float) i / 900.0f) * std::sin ((float) i * 0.012f));
    writeWav (folder.getChildFile ("hits.wav"), hits, 48000.0);
    writeWav (folder.getChildFile ("kick.wav"), kick, 48000.0);
    const auto live = runToolSplit (folder,
                                    { "--seconds", "1", "--clip", "hits.wav", "--tier", "2=kick.wav", "--out",
                                      "live.wav", "--save-state", "full.state" });
    ASSERT_EQ (live.exitCode, 0) << live.err;

    // Everything found: not a word on standard error.
    const auto whole = runToolSplit (folder, { "--seconds", "1", "--state", "full.state", "--out", "whole.wav" });
    EXPECT_EQ (whole.exitCode, 0);
    EXPECT_EQ (whole.err, "");

    juce::MemoryBlock state;
    ASSERT_TRUE (folder.getChildFile ("full.state").loadFileAsData (state));
    const auto withoutGuide = tier::test::withoutStoredAudio (state, tier::guideSlot);
    const auto without = tier::test::withoutStoredAudio (withoutGuide, 1);
    ASSERT_GT (without.getSize(), 0u);
    ASSERT_TRUE (folder.getChildFile ("song.state").replaceWithData (without.getData(), without.getSize()));
    ASSERT_TRUE (folder.getChildFile ("hits.wav").deleteFile());
    ASSERT_TRUE (folder.getChildFile ("kick.wav").deleteFile());

    const auto gone = runToolSplit (folder, { "--seconds", "1", "--state", "song.state", "--out", "gone.wav" });
    EXPECT_EQ (gone.exitCode, 0) << gone.err;
    EXPECT_EQ (gone.err,
               "tier-render: warning: tier 2: Missing: kick.wav (the tier stays silent)\n"
               "tier-render: warning: guide clip: Missing: hits.wav (its hits still lead the tiers; its "
               "audio is not heard)\n");
    EXPECT_TRUE (gone.out.contains ("realtime factor")) << gone.out;
    EXPECT_TRUE (folder.getChildFile ("gone.wav").existsAsFile());
}

TEST_F (TierRenderToolTest, presetsAndStatesAreAppliedSavedAndRefused)
{
    // A named preset prints its description; the state saved after it renders the same again.
    const auto preset = runToolSplit (
        folder, { "--seconds", "1", "--preset", "Octave Up Every Hit", "--out", "p.wav", "--save-state", "p.state" });
    ASSERT_EQ (preset.exitCode, 0) << preset.err;
    EXPECT_TRUE (preset.out.startsWith ("+12 on every hit of the track: instant brightness.\n")) << preset.out;
    ASSERT_TRUE (folder.getChildFile ("p.state").existsAsFile());
    ASSERT_TRUE (folder.getChildFile ("p.state").copyFileTo (folder.getChildFile ("Mine.tier")));

    for (const char* state : { "p.state", "Mine.tier" })
    {
        SCOPED_TRACE (state);
        const auto again = runTool (folder, { "--seconds", "1", "--state", state, "--out", "s.wav" });
        ASSERT_EQ (again.exitCode, 0) << again.output;
        double rate = 0.0;
        const auto a = readWav (folder.getChildFile ("p.wav"), rate);
        const auto b = readWav (folder.getChildFile ("s.wav"), rate);
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    }

    // A float sample peaking at 2 plays from the saved state as it did live, its file gone.
    juce::AudioBuffer<float> hot (1, 24000);
    for (int i = 0; i < hot.getNumSamples(); ++i)
        hot.setSample (0, i, 2.0f * std::exp (-(float) i / 2400.0f) * std::sin ((float) i * 0.03f + 1.5f));
    writeWav (folder.getChildFile ("hot.wav"), hot, 48000.0);
    const auto live = runTool (
        folder, { "--seconds", "2", "--tier", "1=hot.wav", "--out", "live.wav", "--save-state", "hot.state" });
    ASSERT_EQ (live.exitCode, 0) << live.output;
    ASSERT_TRUE (folder.getChildFile ("hot.wav").deleteFile());
    const auto restored = runTool (folder, { "--seconds", "2", "--state", "hot.state", "--out", "restored.wav" });
    ASSERT_EQ (restored.exitCode, 0) << restored.output;
    {
        double rate = 0.0;
        const auto a = readWav (folder.getChildFile ("live.wav"), rate);
        const auto b = readWav (folder.getChildFile ("restored.wav"), rate);
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        ASSERT_GT (a.getMagnitude (0, 0, a.getNumSamples()), 0.5f);
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-6f) << ch << " " << i;
    }

    // INIT is the dry track, unlike the default preset.
    const auto init = runTool (folder, { "--seconds", "2", "--preset", "INIT", "--out", "init.wav" });
    const auto fallback = runTool (folder, { "--seconds", "2", "--out", "default.wav" });
    ASSERT_EQ (init.exitCode, 0) << init.output;
    ASSERT_EQ (fallback.exitCode, 0) << fallback.output;
    double rate = 0.0;
    const auto dry = readWav (folder.getChildFile ("init.wav"), rate);
    const auto played = readWav (folder.getChildFile ("default.wav"), rate);
    double difference = 0.0;
    for (int i = 0; i < dry.getNumSamples(); ++i)
        difference += std::abs (dry.getSample (0, i) - played.getSample (0, i));
    EXPECT_GT (difference, 1.0);

    ASSERT_TRUE (folder.getChildFile ("junk.tier").replaceWithText ("not a state"));
    struct Refusal
    {
        juce::StringArray args;
        const char* message;
    };
    const Refusal refusals[] {
        { { "--preset", "No Such Preset" }, "no factory preset named \"No Such Preset\"" },
        { { "--instrument", "--preset", "Octave Up Every Hit" }, "needs the track's audio" },
        { { "--state", "junk.tier" }, "tier-render: Unknown state." },
        { { "--state", "missing.state" }, "tier-render: Cannot read state." },
        { { "--state", "missing.tier" }, "tier-render: Cannot read preset." },
        { { "--save-state", "" }, "missing file for --save-state" },
    };
    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.args.joinIntoString (" "));
        auto args = r.args;
        args.addArray ({ "--seconds", "1", "--out", "x.wav" });
        const auto run = runToolSplit (folder, args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.err.contains (r.message)) << run.err;
    }
}
