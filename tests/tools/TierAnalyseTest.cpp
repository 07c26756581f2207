#include "analysis/SampleLoader.h"
#include "analysis/SampleFiles.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <sys/wait.h>

using tiertest::TempFolder;

namespace
{
struct Run
{
    int status = -1;
    std::string out, err;
};

Run analyse (const std::string& args, const TempFolder& tmp)
{
    const auto errFile = tmp["stderr.txt"];
    const std::string command = std::string (TIER_TOOLS_DIR) + "/tier-analyse " + args + " 2>"
                                + tiertest::quoted (errFile);
    Run r;
    if (FILE* p = popen (command.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t got; (got = fread (buffer, 1, sizeof (buffer), p)) > 0;)
            r.out.append (buffer, got);
        const int status = pclose (p);
        r.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    r.err = errFile.loadFileAsString().toStdString();
    return r;
}

juce::var parse (const std::string& json)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (juce::String (json), v).wasOk()) << json;
    return v;
}

std::vector<int> ints (const juce::var& array)
{
    std::vector<int> out;
    if (auto* a = array.getArray())
        for (const auto& x : *a)
            out.push_back ((int) x);
    return out;
}
} // namespace

TEST (TierAnalyse, PrintsTheAnalysisOfASampleAsOneJsonObject)
{
    TempFolder tmp;
    const double rate = 44100;
    auto audio = tiertest::tones ({ 220, 330 }, rate, 44100, 0.05f);
    for (int hit : { 11025, 33075 })
        for (int c = 0; c < 2; ++c)
            for (int i = hit; i < hit + 60; ++i)
                audio.setSample (c, i, i % 2 ? -0.95f : 0.95f);
    const auto file = tmp["beat one.wav"];
    ASSERT_TRUE (tiertest::writeWav (file, audio, rate));

    const auto run = analyse (tiertest::quoted (file), tmp);
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1); // one line, one object
    const auto v = parse (run.out);

    juce::String message;
    const auto expected = tier::loadSampleFile (file, message, 48000, 0);
    ASSERT_NE (expected, nullptr);

    EXPECT_EQ (v["name"].toString(), "beat one");
    EXPECT_EQ ((double) v["rate"], 48000.0);
    EXPECT_EQ ((int) v["frames"], expected->numFrames);
    EXPECT_EQ ((int) v["frames"], 48000);
    EXPECT_EQ ((int) v["channels"], 2);
    EXPECT_FLOAT_EQ ((float) (double) v["peak"], expected->peak);
    EXPECT_FLOAT_EQ ((float) (double) v["rootNote"], expected->rootNote);
    EXPECT_EQ ((int) v["key"], expected->key);
    EXPECT_FLOAT_EQ ((float) (double) v["keyScore"], expected->keyScore);
    EXPECT_EQ ((double) v["bpm"], expected->bpm);
    EXPECT_EQ ((double) v["bars"], expected->bars);
    EXPECT_EQ ((bool) v["oneShot"], expected->oneShot);
    EXPECT_EQ ((bool) v["drumLike"], expected->drumLike);
    EXPECT_EQ ((bool) v["tonal"], expected->tonal);
    EXPECT_EQ ((int) v["autoPlay"], expected->autoPlay);
    EXPECT_EQ ((int) v["autoWarp"], expected->autoWarp);
    EXPECT_TRUE ((bool) v["hasFlac"]);
    EXPECT_EQ (v["hash"].toString(), tiertest::md5sum (file));

    const auto onsets = ints (v["onsets"]), hitEnds = ints (v["hitEnds"]);
    EXPECT_EQ (onsets, std::vector<int> (expected->onsets.begin(), expected->onsets.end()));
    EXPECT_EQ (hitEnds, std::vector<int> (expected->hitEnds.begin(), expected->hitEnds.end()));
    ASSERT_GE (onsets.size(), 2u);
    EXPECT_NEAR (onsets[onsets.size() - 2], 12000, 400); // the clicks at 0.25 s and 0.75 s
    EXPECT_NEAR (onsets.back(), 36000, 400);
}

TEST (TierAnalyse, TakesTheEngineRateAndHostTempo)
{
    TempFolder tmp;
    ASSERT_TRUE (tiertest::writeWav (tmp["mono.wav"], tiertest::tones ({ 440 }, 22050, 11025), 22050));
    const auto run = analyse ("--rate 44100 --bpm 120 " + tiertest::quoted (tmp["mono.wav"]), tmp);
    ASSERT_EQ (run.status, 0) << run.err;
    const auto v = parse (run.out);
    EXPECT_EQ ((double) v["rate"], 44100.0);
    EXPECT_EQ ((int) v["frames"], 22050);
    EXPECT_EQ ((int) v["channels"], 1);
}

TEST (TierAnalyse, PrintsTheNotesOfAMidiFile)
{
    TempFolder tmp;
    juce::MidiMessageSequence track;
    auto note = [&] (double beat, double length, int channel, int number, juce::uint8 velocity)
    {
        track.addEvent (juce::MidiMessage::noteOn (channel, number, velocity), beat * 960);
        track.addEvent (juce::MidiMessage::noteOff (channel, number), (beat + length) * 960);
    };
    note (0.0, 1.0, 1, 36, 127);
    note (1.5, 0.5, 2, 64, 64);
    note (3.0, 0.25, 10, 42, 100);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    {
        juce::FileOutputStream out (tmp["groove.mid"]);
        ASSERT_TRUE (midi.writeTo (out));
    }

    const auto run = analyse (tiertest::quoted (tmp["groove.mid"]), tmp);
    ASSERT_EQ (run.status, 0) << run.err;
    const auto v = parse (run.out);
    EXPECT_EQ ((double) v["lengthBeats"], 4.0);
    const auto* notes = v["notes"].getArray();
    ASSERT_NE (notes, nullptr);
    ASSERT_EQ (notes->size(), 3);
    struct Expected
    {
        double beat, duration;
        int note, channel;
        double velocity;
    };
    const Expected expected[] = { { 0.0, 1.0, 36, 1, 1.0 }, { 1.5, 0.5, 64, 2, 64 / 127.0 }, { 3.0, 0.25, 42, 10, 100 / 127.0 } };
    for (int i = 0; i < 3; ++i)
    {
        const auto& n = notes->getReference (i);
        EXPECT_DOUBLE_EQ ((double) n["beat"], expected[i].beat) << i;
        EXPECT_DOUBLE_EQ ((double) n["duration"], expected[i].duration) << i;
        EXPECT_EQ ((int) n["note"], expected[i].note) << i;
        EXPECT_EQ ((int) n["channel"], expected[i].channel) << i;
        EXPECT_NEAR ((double) n["velocity"], expected[i].velocity, 1e-6) << i;
    }
}

TEST (TierAnalyse, RefusalsPrintTheMessageAndExitWithOne)
{
    TempFolder tmp;
    ASSERT_TRUE (tiertest::writeWav (tmp["tiny.wav"], tiertest::tones ({ 440 }, 44100, 7), 44100));
    tmp["song.mid"].replaceWithText ("not a midi file");

    struct Case
    {
        const char* file;
        std::string err;
    };
    const Case cases[] = {
        { "tiny.wav", "tiny.wav is empty.\n" },
        { "missing.wav", "Cannot read missing.wav\n" },
        { "song.mid", "Cannot read Standard MIDI File.\n" },
    };
    for (const auto& c : cases)
    {
        const auto run = analyse (tiertest::quoted (tmp[c.file]), tmp);
        EXPECT_EQ (run.status, 1) << c.file;
        EXPECT_EQ (run.out, "") << c.file;
        EXPECT_EQ (run.err, c.err) << c.file;
    }

    for (const char* args : { "", "--rate fast x.wav", "--bpm -3 x.wav", "--loud x.wav" })
    {
        const auto run = analyse (args, tmp);
        EXPECT_EQ (run.status, 2) << args;
        EXPECT_EQ (run.out, "") << args;
        EXPECT_NE (run.err.find ("usage: tier-analyse"), std::string::npos) << args;
    }
}

TEST (TierAnalyse, HelpPrintsTheUsageOnStandardOutput)
{
    TempFolder tmp;
    const auto run = analyse ("--help", tmp);
    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (run.out.rfind ("usage: tier-analyse [--rate HZ] [--bpm X] FILE\n", 0), 0u) << run.out;
    EXPECT_EQ (run.err, "");
}

TEST (TierAnalyse, ATwoMinuteCutIsANoteNotARefusal)
{
    TempFolder tmp;
    ASSERT_TRUE (tiertest::writeWav (tmp["long.wav"], tiertest::tones ({ 300 }, 4000, 130 * 4000, 0.3f), 4000));
    const auto run = analyse ("--rate 4000 " + tiertest::quoted (tmp["long.wav"]), tmp);
    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (run.err, "Only the first 2 minutes of long.wav are used.\n");
    EXPECT_EQ ((int) parse (run.out)["frames"], 120 * 4000);
}
