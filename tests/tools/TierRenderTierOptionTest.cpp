// tier-render --tier, --rhythm and --clip: sources for the tiers through the processor's own load
// operations, a tier playing a library rhythm, and a tier answering a dropped clip, measured in the
// rendered audio.
#include "dsp/OnsetDetector.h"
#include "support/ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using tier::test::ToolRun;

// Tests pass bare names such as ping.wav in args because the fixture's files sit in the same
// folder that is handed to runToolIn.
ToolRun runRender (const juce::File& folder, const juce::StringArray& args)
{
    return tier::test::runToolIn (TIER_TOOLS_DIR "/tier-render", folder, args);
}

// Returns false when no writer can be made, so callers wrap it in ASSERT_TRUE. The file is
// complete only after return, when the writer's destructor finishes the header and closes the
// stream.
bool writeMonoWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    // A JUCE output stream opened on an existing file appends to it, so an old file has to go
    // first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    const float* channels[] = { samples.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
}

// Returns an empty vector when the file is missing or not a WAV, which then shows up as a failed
// size or onset count check in the test.
std::vector<float> readLeft (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}

constexpr double renderRate = 48000.0;
constexpr int lookahead = 3840; // the effect's look-ahead at 48 kHz
constexpr int beat = 24000; // at 120 BPM

/** Onsets of the rendered left channel, as the plug-in's own detector hears them. */
std::vector<std::int64_t> onsetsOf (const juce::File& file)
{
    const auto left = readLeft (file);
    tier::OnsetDetector detector;
    tier::prepareOnsetDetector (detector, renderRate);
    std::vector<std::int64_t> onsets;
    // The detector carries state from sample to sample, so the samples go in one by one and in
    // order. The position stored is the one it reports in at, not the index i at which it reports
    // it.
    for (size_t i = 0; i < left.size(); ++i)
    {
        std::int64_t at = 0;
        float strength = 0.0f;
        if (tier::detectOnset (detector, (std::int64_t) i, at, strength, left[i], 0.5f))
            onsets.push_back (at);
    }
    return onsets;
}

// Compares by index, so beats must be in ascending order. Beat 0.75, for example, is expected at
// 0.75 * 24000 + 3840 = 21840, within 240 samples (5 ms).
void expectOnsetsAt (const std::vector<std::int64_t>& onsets, const std::vector<double>& beats)
{
    // An extra or a missing onset fails here, before the loop could index past the end of onsets.
    // The ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ (onsets.size(), beats.size());
    for (size_t i = 0; i < beats.size(); ++i)
        EXPECT_NEAR ((double) onsets[i], beats[i] * beat + lookahead, 240.0) << "beat " << beats[i];
}

class TierRenderTierOptionTest : public ::testing::Test
{
protected:
    // Each test gets a folder of its own, holding a source with a sharp start and a silent guide.
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-render-tier");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        // A 150 ms, 1 kHz sine with a 40 ms decay constant. It starts at zero but sample 1 is
        // already about 0.10, so a 0.01 threshold finds its start to within a sample or so.
        std::vector<float> ping (7200);
        for (size_t i = 0; i < ping.size(); ++i)
            ping[i] = (float) (0.8 * std::exp (-(double) i / 1920.0)
                               * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 48000.0));
        ASSERT_TRUE (writeMonoWav (folder.getChildFile ("ping.wav"), ping, 48000.0));
        // Four seconds of silence as a track.
        ASSERT_TRUE (writeMonoWav (folder.getChildFile ("silent.wav"), std::vector<float> (4 * 48000, 0.0f), 48000.0));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (TierRenderTierOptionTest, AFileOnTierOneAnswersEveryClickOfTheGuide)
{
    constexpr double rate = 48000.0;
    // Clicks fall at 4800, 28800, 52800, 76800 and 100800, and the last still fits whole in the
    // 120000 samples.
    constexpr int interval = 24000, first = 4800, length = 5 * 24000, latency = 3840;
    std::vector<float> clicks ((size_t) length, 0.0f);
    // Each click is 48 samples (1 ms) of alternating sign, fading linearly from 0.9 towards zero.
    for (int c = first; c < length; c += interval)
        for (int i = 0; i < 48; ++i)
            clicks[(size_t) (c + i)] = (i % 2 == 0 ? 0.9f : -0.9f) * (1.0f - (float) i / 48.0f);
    ASSERT_TRUE (writeMonoWav (folder.getChildFile ("clicks.wav"), clicks, rate));

    const auto run = runRender (folder,
                                { "--guide", "clicks.wav", "--tier", "1=ping.wav", "--set", "dry=0", "--set",
                                  "humanize=0", "--out", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readLeft (folder.getChildFile ("out.wav"));
    ASSERT_GE ((int) out.size(), length);

    // Checks the clicks from 28800 to 100800. The condition keeps the whole search window below
    // length, which the size assertion above guarantees out can be indexed to.
    for (int c = first + interval; c + latency + 2400 < length; c += interval)
    {
        int onset = -1;
        // Takes the first sample above the threshold, starting 2000 samples early so that a
        // premature answer is caught too. With no answer onset stays -1 and the check below fails.
        for (int i = c + latency - 2000; i < c + latency + 2400 && onset < 0; ++i)
            if (std::abs (out[(size_t) i]) > 0.01f)
                onset = i;
        EXPECT_NEAR (onset, c + latency, 48) << "click at " << c;
    }
}

TEST_F (TierRenderTierOptionTest, SourcesAndRefusals)
{
    // Has a WAV name but no WAV content, so it tests the reading of the file, while missing.wav is
    // never created at all.
    ASSERT_TRUE (folder.getChildFile ("noise.wav").replaceWithText ("this is not audio"));

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* says; // part of the one line printed, or nullptr
    };
    // The first row must succeed and has only its exit code checked; the others must exit with 2
    // and print the given text.
    const Case cases[] = {
        { { "--tier", "2=builtin:1", "--tier", "3=track" }, 0, nullptr },
        { { "--tier", "1=missing.wav" }, 2, "Cannot read missing.wav" },
        { { "--tier", "1=noise.wav" }, 2, "noise.wav" },
        { { "--tier", "5=ping.wav" }, 2, "between 1 and 4" },
        { { "--tier", "1=builtin:14" }, 2, "between 0 and 13" },
        { { "--tier", "1" }, 2, "N=FILE" },
        { { "--instrument", "--tier", "1=track" }, 2, "effect build" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        // Half a second keeps the render that succeeds short.
        args.addArray ({ "--seconds", "0.5", "--out", "x.wav" });
        const auto run = runRender (folder, args);
        EXPECT_EQ (run.exitCode, c.exitCode) << args.joinIntoString (" ") << "\n" << run.output;
        if (c.says != nullptr)
        {
            EXPECT_TRUE (run.output.contains (c.says)) << args.joinIntoString (" ") << "\n" << run.output;
        }
    }
}

TEST_F (TierRenderTierOptionTest, ALibraryRhythmPlaysEveryBeatOnASilentGuide)
{
    const auto run = runRender (folder,
                                { "--bpm", "120", "--rhythm", "1=Four on the floor", "--set", "t1trig=2", "--tier",
                                  "1=builtin:0", "--guide", "silent.wav", "--out", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Tier 1 rhythm: Four on the floor")) << run.output;
    // Four seconds at 120 BPM hold eight beats. Beat 7 lands at 171840, inside the 192000 samples;
    // the guide is silent, so it supplies no onsets of its own.
    expectOnsetsAt (onsetsOf (folder.getChildFile ("out.wav")), { 0, 1, 2, 3, 4, 5, 6, 7 });
}

TEST_F (TierRenderTierOptionTest, ATierOnTheGuideAnswersEveryNoteOfTheDroppedClip)
{
    // One bar of notes, looped twice by the four-second render.
    const double notes[] = { 0.0, 0.75, 1.5, 2.0, 3.0, 3.5 };
    juce::MidiMessageSequence track;
    // Times are in quarter notes, at 480 ticks each: 0.75 becomes tick 360, with its note-off at
    // 480.
    for (double n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), n * 480.0);
        track.addEvent (juce::MidiMessage::noteOff (1, 60), n * 480.0 + 120.0);
    }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    {
        // The inner scope closes the stream, so the clip is fully on disk before the tool runs.
        juce::FileOutputStream out (folder.getChildFile ("groove.mid"));
        ASSERT_TRUE (out.openedOk() && midi.writeTo (out));
    }

    const auto run = runRender (folder,
                                { "--clip", "groove.mid", "--tier", "1=builtin:0", "--set", "t1trig=1", "--guide",
                                  "silent.wav", "--out", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Guide: \"groove\" (6 notes). The tiers follow it in time with the song."))
        << run.output;

    // The second pass starts at beat 4, a whole bar on, although the last note-off is at beat
    // 3.75. That gives twelve onsets, the last at beat 7.5, already in the ascending order the
    // comparison needs.
    std::vector<double> expected;
    for (int loop = 0; loop < 2; ++loop)
        for (double n : notes)
            expected.push_back (4.0 * loop + n);
    expectOnsetsAt (onsetsOf (folder.getChildFile ("out.wav")), expected);
}

// Each refusal must exit with 2 and name its cause. silent.wav is a readable file, yet as a clip
// it is refused as well.
TEST_F (TierRenderTierOptionTest, RefusedClipsAndUnknownRhythmsExitWithTheirMessage)
{
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not a clip"));
    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "--clip", "notes.txt" }, "Drop a MIDI or audio clip." },
        { { "--clip", "silent.wav" }, "silent.wav" },
        { { "--rhythm", "1=No such rhythm" }, "unknown rhythm: No such rhythm" },
        { { "--rhythm", "5=Four on the floor" }, "between 1 and 4" },
        { { "--rhythm", "Four on the floor" }, "N=NAME" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.addArray ({ "--seconds", "0.5", "--out", "x.wav" });
        const auto run = runRender (folder, args);
        EXPECT_EQ (run.exitCode, 2) << args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << args.joinIntoString (" ") << "\n" << run.output;
    }
}
