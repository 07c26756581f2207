// tier-render --rhythm and --clip: a tier playing a library rhythm on a silent guide, a tier
// answering a dropped MIDI clip, measured in the rendered audio, and a refused clip.
#include "dsp/OnsetDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 3840; // the effect's look-ahead at 48 kHz
constexpr int beat = 24000; // at 120 BPM

struct ToolRun
{
    int exitCode = -1;
    juce::String output; // standard output and error together
};

ToolRun runRender (const juce::File& folder, const juce::StringArray& args)
{
    juce::String command = "cd " + folder.getFullPathName().quoted ('\'')
        + " && XDG_CONFIG_HOME=" + folder.getChildFile ("config").getFullPathName().quoted ('\'') + " exec "
        + juce::String (TIER_TOOLS_DIR "/tier-render").quoted ('\'');
    for (const auto& a : args)
        command << " " << a.quoted ('\'');

    juce::ChildProcess process;
    ToolRun r;
    if (!process.start (juce::StringArray { "/bin/sh", "-c", command }))
        return r;
    r.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    r.exitCode = (int) process.getExitCode();
    return r;
}

/** Onsets of the rendered left channel, as the plug-in's own detector hears them. */
std::vector<std::int64_t> onsetsOf (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);

    tier::OnsetDetector detector;
    tier::prepareOnsetDetector (detector, rate);
    std::vector<std::int64_t> onsets;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        std::int64_t at = 0;
        float strength = 0.0f;
        if (tier::detectOnset (detector, i, at, strength, b.getSample (0, i), 0.5f))
            onsets.push_back (at);
    }
    return onsets;
}

void expectOnsetsAt (const std::vector<std::int64_t>& onsets, const std::vector<double>& beats)
{
    ASSERT_EQ (onsets.size(), beats.size());
    for (size_t i = 0; i < beats.size(); ++i)
        EXPECT_NEAR ((double) onsets[i], beats[i] * beat + latency, 240.0) << "beat " << beats[i];
}

class TierRenderSongGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-render-grid");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        // Four seconds of silence as the track.
        const std::vector<float> silence ((size_t) (4.0 * rate), 0.0f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            folder.getChildFile ("silent.wav").createOutputStream().release(), rate, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { silence.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) silence.size()));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (TierRenderSongGridTest, ALibraryRhythmPlaysEveryBeatOnASilentGuide)
{
    const auto run = runRender (folder,
                                { "--bpm", "120", "--rhythm", "1=Four on the floor", "--set", "t1trig=2", "--tier",
                                  "1=builtin:0", "--guide", "silent.wav", "--out", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Tier 1 rhythm: Four on the floor")) << run.output;
    expectOnsetsAt (onsetsOf (folder.getChildFile ("out.wav")), { 0, 1, 2, 3, 4, 5, 6, 7 });
}

TEST_F (TierRenderSongGridTest, ATierOnTheGuideAnswersEveryNoteOfTheDroppedClip)
{
    // One bar of notes, looped twice by the four-second render.
    const double notes[] = { 0.0, 0.75, 1.5, 2.0, 3.0, 3.5 };
    juce::MidiMessageSequence track;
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
        juce::FileOutputStream out (folder.getChildFile ("groove.mid"));
        ASSERT_TRUE (out.openedOk() && midi.writeTo (out));
    }

    const auto run = runRender (folder,
                                { "--clip", "groove.mid", "--tier", "1=builtin:0", "--set", "t1trig=1", "--guide",
                                  "silent.wav", "--out", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Guide: \"groove\" (6 notes). The tiers follow it in time with the song."))
        << run.output;

    std::vector<double> expected;
    for (int loop = 0; loop < 2; ++loop)
        for (double n : notes)
            expected.push_back (4.0 * loop + n);
    expectOnsetsAt (onsetsOf (folder.getChildFile ("out.wav")), expected);
}

TEST_F (TierRenderSongGridTest, RefusedClipsAndUnknownRhythmsExitWithTheirMessage)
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
