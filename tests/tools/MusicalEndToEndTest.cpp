// The musical analysis as a user meets it: audio files written by the test, read and analysed by
// tier-analyse, which prints what the analysis found.
#include "analysis/MusicalSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tiertest;

namespace
{
juce::var analyseFile (const juce::File& file, const juce::StringArray& options)
{
    juce::StringArray args { TIER_TOOLS_DIR "/tier-analyse" };
    args.addArray (options);
    args.add (file.getFullPathName());
    juce::ChildProcess process;
    if (!process.start (args, juce::ChildProcess::wantStdOut))
        return {};
    const auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    if (process.getExitCode() != 0)
        return {};
    return juce::JSON::parse (out);
}

void writeWav (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (left.size()));
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        b.setSample (0, i, left[static_cast<std::size_t> (i)]);
        b.setSample (1, i, right[static_cast<std::size_t> (i)]);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
}

class MusicalEndToEnd : public ::testing::Test
{
protected:
    juce::TemporaryFile folderHolder;
    juce::File folder;

    void SetUp() override
    {
        folder = folderHolder.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }
};
} // namespace

TEST_F (MusicalEndToEnd, FluteAboveE4KeepsItsOctave)
{
    // A flute-like tone at A5 (MIDI 81), 2 s at 44.1 kHz, analysed at the default 48 kHz.
    const double rate = 44100.0;
    const auto left = tone (rate, 2.0, 81, Timbre::flute, 0.4);
    const auto right = tone (rate, 2.0, 81, Timbre::flute, 0.3);
    const auto file = folder.getChildFile ("flute A5.wav");
    writeWav (file, left, right, rate);

    const auto json = analyseFile (file, {});
    ASSERT_TRUE (json.isObject());
    EXPECT_NEAR (static_cast<double> (json["rootNote"]), 81.0, 0.5);
    EXPECT_TRUE (static_cast<bool> (json["tonal"]));
    EXPECT_FALSE (static_cast<bool> (json["oneShot"]));
    EXPECT_EQ (static_cast<int> (json["autoWarp"]), 3);
    EXPECT_EQ (static_cast<int> (json["autoPlay"]), 1);
}

TEST_F (MusicalEndToEnd, ProgressionKeyAndNameTempo)
{
    // C major I-IV-V-I in one-second chords, named with its tempo: 4 s at 120 BPM is two bars.
    const double rate = 48000.0;
    std::vector<float> mono (static_cast<std::size_t> (4.0 * rate));
    const int chords[4][4] = { { 48, 60, 64, 67 }, { 53, 65, 69, 72 }, { 55, 67, 71, 74 }, { 48, 60, 64, 67 } };
    for (std::size_t c = 0; c < 4; ++c)
        for (const int note : chords[c])
            addTone (mono, rate, note, Timbre::saw, 0.12, c * static_cast<std::size_t> (rate),
                     static_cast<std::size_t> (rate));
    const auto file = folder.getChildFile ("keys 120bpm.wav");
    writeWav (file, mono, mono, rate);

    const auto json = analyseFile (file, { "--bpm", "97" });
    ASSERT_TRUE (json.isObject());
    EXPECT_EQ (static_cast<int> (json["key"]), 0);
    EXPECT_GE (static_cast<double> (json["keyScore"]), 0.6);
    EXPECT_EQ (static_cast<double> (json["bars"]), 2.0);
    EXPECT_NEAR (static_cast<double> (json["bpm"]), 120.0, 0.01);
}
