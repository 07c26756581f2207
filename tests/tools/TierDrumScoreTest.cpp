// tier-drum-score end to end: the band tiers answer a recorded kit's hits through the engine's real
// process path, as recorded and as if recorded elsewhere, and the tool prints its figures in the
// form scripts read.
#include "dsp/FactoryAttacks.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct ClassFigures
{
    double recall = -1.0, precision = -1.0;
};

struct Score
{
    std::map<std::string, ClassFigures> classes; // kick, snare, hat over all guides
    int hatsWithDrums = -1, hatsWithDrumsAnswered = -1;
    int hits = -1, detected = -1;
    int extraDetections = -1; // onsets where no hit was played
};

/** The "all guides" block of the scorer's report. */
Score scoreOf (const juce::String& output)
{
    Score score;
    std::istringstream lines (output.toStdString());
    bool inTotals = false;
    for (std::string line; std::getline (lines, line);)
    {
        if (line.rfind ("all guides", 0) == 0)
        {
            inTotals = true;
            std::sscanf (line.c_str(), "all guides: %d hits, %d detected, %d extra detections", &score.hits,
                         &score.detected, &score.extraDetections);
        }
        if (!inTotals)
            continue;
        std::istringstream words (line);
        std::string name;
        words >> name;
        if (name == "kick" || name == "snare" || name == "hat")
        {
            double played = 0, detected = 0, answered = 0, right = 0;
            ClassFigures f;
            if (words >> played >> detected >> answered >> right >> f.recall >> f.precision)
                score.classes[name] = f;
        }
        else if (name == "hats")
            std::sscanf (line.c_str(), " hats struck with a kick or snare: %d of %d", &score.hatsWithDrumsAnswered,
                         &score.hatsWithDrums);
    }
    return score;
}
} // namespace

// The tuning kit as recorded meets the aim on every class and its guides' hits are found (a hat in
// a kick's ring too, which the onset detector once missed); a copy with bright snares tuned up does
// not hear a hat over every lone snare (their wires hold as much air as a hat adds, but fade above
// 11 kHz), one with dark hats still answers most hats struck with a drum, and one with hats a
// little darker sends few lone hats to the snare tiers while the guide's snares come with a hat, and
// one with its kick tuned an octave down, whose ring beats for half a second, gets few answers
// where no hit was played, and one tuned 6 st down keeps its low snares off the kick tiers where
// the strokes found above 120 Hz are placed where that rise began. The instrument, which names a hit
// in its first milliseconds by the nearest attacks the guide has shown, meets the aim on every
// class too: soft snares stay off the kick tiers, and pedal hats found a few ms late off the snare
// tiers. Sixteen new guides of eight bars each, every one heard from a freshly prepared engine,
// are named nearly as well from their first hits: before a guide has shown its own attacks, a
// recorded kit's stand in (a fixed look at the first moment named a tenth of such bars' snares
// kicks and many of their kicks under a hat snares). The effect's splits move to a guide's own
// clusters within its first bars too: snares tuned down keep off the kick tiers there.
TEST (TierDrumScore, AnswersTheRockKitAsRecordedAndAsIfRecordedElsewhere)
{
    // Sixteen guides of eight bars at 80 to 140 BPM, each heard by a freshly prepared engine.
    const auto firstBars = [] (juce::StringArray args)
    {
        args.addArray ({ "--bars", "8", "--seed", "6" });
        for (int bpm = 80; bpm <= 140; bpm += 4)
            args.addArray ({ "--bpm", juce::String (bpm) });
        return args;
    };
    const struct
    {
        const char* name;
        juce::StringArray args;
        double leastAll; // recall and precision of every class, where > 0
        double leastHatPrecision;
        double leastHatsWithDrums; // share of the hats struck with a kick or snare answered high
        double leastSnarePrecision;
        int mostExtra = -1; // where >= 0
        double leastDetected = 0.0; // share of the hits played
        double leastKickPrecision = 0.0;
    } cases[] = {
        { "as recorded", {}, 0.95, 0.95, 0.95, 0.95, 20, 0.88 },
        { "bright snares tuned up", { "--snare-tilt", "3", "--snare-pitch", "5" }, 0.0, 0.95, 0.95, 0.95 },
        { "dark hats", { "--hat-tilt", "-4" }, 0.0, 0.95, 0.85, 0.95 },
        { "hats a little darker", { "--hat-tilt", "-2" }, 0.0, 0.95, 0.9, 0.95 },
        { "kick an octave down", { "--kick-pitch", "-12" }, 0.0, 0.95, 0.9, 0.95, 35 },
        { "the kit 6 st down", { "--pitch", "-6" }, 0.0, 0.95, 0.9, 0.95, -1, 0.0, 0.86 },
        { "the instrument, as recorded", { "--instrument" }, 0.95, 0.95, 0.95, 0.96, 20, 0.88 },
        { "the instrument, first bars of new guides", firstBars ({ "--instrument" }), 0.9, 0.95, 0.95, 0.95 },
        { "the effect, first bars of new guides, snares tuned 5 st down", firstBars ({ "--snare-pitch", "-5" }), 0.0,
          0.95, 0.9, 0.95, -1, 0.0, 0.9 },
    };
    const juce::File folder = juce::File::createTempFile ("drum-score");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = tier::test::runToolIn (TIER_TOOLS_DIR "/tier-drum-score", folder, c.args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const Score score = scoreOf (run.output);
        ASSERT_EQ (score.classes.size(), 3u) << run.output;
        for (const auto& [name, f] : score.classes)
        {
            if (c.leastAll > 0.0)
            {
                EXPECT_GE (f.recall, c.leastAll) << name;
                EXPECT_GE (f.precision, c.leastAll) << name;
            }
        }
        EXPECT_GE (score.classes.at ("hat").precision, c.leastHatPrecision);
        EXPECT_GE (score.classes.at ("snare").precision, c.leastSnarePrecision);
        EXPECT_GE (score.classes.at ("kick").precision, c.leastKickPrecision);
        ASSERT_GT (score.hatsWithDrums, 600) << run.output;
        EXPECT_GE (score.hatsWithDrumsAnswered, c.leastHatsWithDrums * score.hatsWithDrums);
        ASSERT_GE (score.extraDetections, 0) << run.output;
        ASSERT_GT (score.hits, 1000) << run.output;
        EXPECT_GE (score.detected, c.leastDetected * score.hits);
        if (c.mostExtra >= 0)
        {
            EXPECT_LE (score.extraDetections, c.mostExtra);
        }
    }
    folder.deleteRecursively();
}

// Some kits' files hold a few to twenty ms of near-silence before the stroke. The ear, and the
// engine, hear such a hit where it sounds, so the scorer places it there: a kit whose every file
// begins with 25 ms of silence scores as the same kit without it (with hits placed at the notes,
// every answer fell outside the match window).
TEST (TierDrumScore, PlacesEachHitWhereItsOneShotSounds)
{
    const juce::File kit ("/usr/share/hydrogen/data/drumkits/GMRockKit");
    if (!kit.getChildFile ("drumkit.xml").existsAsFile())
        GTEST_SKIP() << "hydrogen-data's GMRockKit is not installed";
    const juce::File folder = juce::File::createTempFile ("drum-score-lead");
    const juce::File padded = folder.getChildFile ("kit");
    ASSERT_TRUE (padded.createDirectory());
    ASSERT_TRUE (kit.getChildFile ("drumkit.xml").copyFileTo (padded.getChildFile ("drumkit.xml")));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::WavAudioFormat wav;
    for (const auto& file : kit.findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << file.getFullPathName();
        const int lead = (int) std::lround (0.025 * reader->sampleRate);
        const int channels = (int) reader->numChannels, length = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> audio (channels, lead + length);
        audio.clear();
        reader->read (&audio, lead, length, 0, true, true);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (padded.getChildFile (file.getFileName())),
                                 reader->sampleRate, (unsigned) channels, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    const juce::StringArray common { "--bars", "16", "--bpm", "92", "--bpm", "128" };
    auto argsFor = [&] (const juce::File& k)
    {
        auto args = common;
        args.add ("--kit");
        args.add (k.getFullPathName());
        return args;
    };
    const auto plainRun = tier::test::runToolIn (TIER_TOOLS_DIR "/tier-drum-score", folder, argsFor (kit));
    const auto paddedRun = tier::test::runToolIn (TIER_TOOLS_DIR "/tier-drum-score", folder, argsFor (padded));
    ASSERT_EQ (plainRun.exitCode, 0) << plainRun.output;
    ASSERT_EQ (paddedRun.exitCode, 0) << paddedRun.output;
    const Score plain = scoreOf (plainRun.output), late = scoreOf (paddedRun.output);
    ASSERT_EQ (plain.classes.size(), 3u) << plainRun.output;
    ASSERT_EQ (late.classes.size(), 3u) << paddedRun.output;
    EXPECT_EQ (late.hits, plain.hits);
    EXPECT_GE (late.detected, plain.detected - plain.hits / 50) << paddedRun.output;
    EXPECT_LE (late.extraDetections, plain.extraDetections + 3) << paddedRun.output;
    for (const auto& [name, f] : plain.classes)
    {
        EXPECT_NEAR (late.classes.at (name).recall, f.recall, 0.02) << name;
        EXPECT_NEAR (late.classes.at (name).precision, f.precision, 0.02) << name;
    }
    folder.deleteRecursively();
}

// A new guide's decision at the onset starts from what the instrument remembered of GMRockKit's
// grooves (dsp/FactoryAttacks.cpp). Those rows are what --attacks prints, so after a change to
// what the decision measures they read as the tool prints them again or this fails: renew them with
// tools/make-factory-attacks.sh. The first group is groove 1 as recorded.
TEST (TierDrumScore, TheFactoryAttacksAreWhatTheInstrumentRemembersOfTheRockKit)
{
    const juce::File folder = juce::File::createTempFile ("drum-score-attacks");
    ASSERT_TRUE (folder.createDirectory());
    const auto run = tier::test::runToolIn (TIER_TOOLS_DIR "/tier-drum-score", folder,
                                            { "--instrument", "--attacks", "4", "--seed", "1" });
    folder.deleteRecursively();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    std::vector<tier::FactoryAttack> printed;
    std::istringstream lines (run.output.toStdString());
    for (std::string line; std::getline (lines, line);)
    {
        tier::FactoryAttack a {};
        int band = 0;
        if (std::sscanf (line.c_str(), " { { %ff, %ff, %ff, %ff, %ff }, %d },", &a.feature[0], &a.feature[1],
                         &a.feature[2], &a.feature[3], &a.feature[4], &band)
            == 6)
        {
            a.band = (std::uint8_t) band;
            printed.push_back (a);
        }
    }
    ASSERT_EQ (printed.size(), 8u) << run.output; // four for each of the two tempos
    ASSERT_GE (tier::factoryAttackCount, 8);
    for (size_t i = 0; i < printed.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (printed[i].band, tier::factoryAttacks[i].band);
        for (int f = 0; f < 5; ++f)
            EXPECT_NEAR (printed[i].feature[f], tier::factoryAttacks[i].feature[f], 1.0e-4f);
    }
}
