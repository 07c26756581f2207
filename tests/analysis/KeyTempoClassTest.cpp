/*
 * Checks the name tempo, the sample classes, the loop length and the key estimate of a sample
 * record. The rule tests build a record by hand with classRecord and pass an empty signal to
 * analyseKeyTempoClass, so that length, onsets, voicing, name and host tempo decide alone. The
 * click loop and drum hit tests go through analyseSample instead, where onsets and voicing come
 * from the audio. For the key, chords are first read from their written notes by keyOfWrittenNotes
 * and then rendered by playChords, so that the expected key is known to fit the profiles. A host
 * tempo of 0 stands for none.
 */
#include "analysis/KeyTempoClass.h"
#include "analysis/AnalyseSample.h"
#include "analysis/MusicalSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace tiertest;

namespace
{
// The published Krumhansl-Kessler probe-tone ratings, tonic first.
constexpr double majorProfile[12] = { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
// Both rows are indexed by semitones above the tonic. The minor row rates index 3, the minor
// third, at 5.38 against 2.60 for index 4, and the major row has it the other way round, which
// separates C major from C minor.
constexpr double minorProfile[12] = { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// The key the profiles give for the notes as written (one count per note of every chord), computed
// here without the spectrum: the reference for what the analysis should hear.
int keyOfWrittenNotes (const std::vector<std::vector<int>>& chords)
{
    // Notes are folded into one octave, so 48 and 60 both count in bin 0. The remainder is a valid
    // index only for notes of 0 and above.
    double chroma[12] {};
    for (const auto& chord : chords)
        for (const int note : chord)
            chroma[note % 12] += 1.0;
    // The means are taken off the notes and the profile alike, which makes the score a correlation
    // of shapes: playing the whole list twice doubles the counts but leaves the key as it is.
    double mean = 0.0;
    for (const double c : chroma)
        mean += c / 12.0;
    // The start value lies below any correlation, so key 0 is taken in the first round and -1 does
    // not survive the loop. Without notes all scores are 0 and the result is key 0.
    int best = -1;
    double bestR = -1e9;
    // Keys 0 to 11 are major and 12 to 23 minor, both counted upwards from C, so A minor is 12 + 9
    // = 21.
    for (int k = 0; k < 24; ++k)
    {
        const double* p = k < 12 ? majorProfile : minorProfile;
        double pMean = 0.0;
        for (int j = 0; j < 12; ++j)
            pMean += p[j] / 12.0;
        double num = 0.0, pp = 0.0, cc = 0.0;
        for (int j = 0; j < 12; ++j)
        {
            // The notes are rotated and the profile stays put. For key 21 the tonic is 21 % 12 =
            // 9, so j = 0 reads bin 9, the A, and j = 3 reads bin 0, the C that is its minor
            // third.
            const double pj = p[j] - pMean, cj = chroma[(k % 12 + j) % 12] - mean;
            num += pj * cj;
            pp += pj * pj;
            cc += cj * cj;
        }
        // The small term keeps the divisor above zero for flat or empty counts, where cc is 0 and
        // the score becomes 0.
        const double r = num / std::sqrt (pp * cc + 1e-12);
        // A tie keeps the lower key number, since an equal score does not replace the best one.
        if (r > bestR)
        {
            bestR = r;
            best = k;
        }
    }
    return best;
}

// Renders the chords back to back as mono audio and repeats the sequence once. At 48 kHz a chord
// takes 28800 frames, so four chords come to 230400 frames or 4.8 s.
std::vector<float> playChords (const std::vector<std::vector<int>>& chords, double rate, Timbre timbre)
{
    const std::size_t chordFrames = static_cast<std::size_t> (0.6 * rate);
    std::vector<float> mono (chordFrames * chords.size() * 2);
    // Slots are counted across both passes: with four chords, the second chord of the second pass
    // has slot 5 and starts at frame 144000.
    for (std::size_t pass = 0; pass < 2; ++pass)
        for (std::size_t c = 0; c < chords.size(); ++c)
            for (const int note : chords[c])
                addTone (mono, rate, note, timbre, 0.15, (pass * chords.size() + c) * chordFrames, chordFrames);
    return mono;
}

// A record for the class and loop rules: only its length, rate, onsets, voicing and name matter.
tier::SampleData classRecord (double seconds, int onsetCount, float voicedFraction, const char* name = "sample")
{
    tier::SampleData s;
    s.name = name;
    s.rate = 48000.0;
    // Rounding matters because the class cases sit right at their limits: a product that falls
    // just short of a whole number would otherwise lose a frame.
    s.numFrames = static_cast<std::int32_t> (std::lround (seconds * s.rate));
    // The onsets are spread evenly from frame 0 and stop one step before the end: 3 onsets in 2 s
    // land on frames 0, 32000 and 64000.
    for (int i = 0; i < onsetCount; ++i)
        s.onsets.push_back (
            static_cast<std::int32_t> (static_cast<double> (i) * s.numFrames / std::max (onsetCount, 1)));
    s.voicedFraction = voicedFraction;
    return s;
}

// A stereo loop of short 3 kHz clicks on every eighth note, `bars` bars of 4/4 at `bpm`.
juce::AudioBuffer<float> clickLoop (double bpm, double bars, double rate)
{
    // A 4/4 bar lasts 4 * 60 / bpm seconds, so 2 bars at 100 BPM are 4.8 s or 230400 frames at 48
    // kHz.
    const int frames = static_cast<int> (std::lround (bars * 240.0 / bpm * rate));
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    // Half a beat in frames, kept as a fraction. At 100 BPM it is 14400.
    const double eighth = 30.0 / bpm * rate;
    // A click on the loop's end would belong to the next pass and is left out. This gives 8 clicks
    // a bar, the count the end-to-end test expects as onsets.
    for (int k = 0; k * eighth < frames; ++k)
    {
        // Rounded from the loop's start for each click, so rounding errors do not add up over the
        // bars.
        const int start = static_cast<int> (std::lround (k * eighth));
        // A click is 10 ms long, 480 frames at 48 kHz, and is cut where the buffer ends.
        for (int i = 0; i < static_cast<int> (0.01 * rate) && start + i < frames; ++i)
        {
            const double t = i / rate;
            // With a decay time of 2 ms the click has fallen to exp (-5), under one percent, when
            // its 10 ms are over, so its end adds next to no step that could pass for another
            // onset.
            const float v = static_cast<float> (0.8 * std::sin (twoPi * 3000.0 * t) * std::exp (-t / 0.002));
            buffer.setSample (0, start + i, v);
            buffer.setSample (1, start + i, v);
        }
    }
    return buffer;
}
} // namespace

TEST (NameTempo, NamesGiveTheirTempo)
{
    // Pairs on both sides of the limits: beside "bpm" 200 counts and 201 does not, 65 counts and
    // 59 does not. A bare number has a narrower range, as 190 counts while 195 and 65 do not. A
    // number marked with bpm wins over an earlier bare one, and of two bare ones the first wins.
    // Digits are taken whole, so 1200 is not read as 120.
    const struct
    {
        const char* name;
        // 0 means that the name gives no tempo.
        int bpm;
    } cases[] = {
        { "loop 128 bpm", 128 },   { "Loop_128BPM", 128 },
        { "bpm128", 128 },         { "BPM 96 groove", 96 },
        { "funk 95", 95 },         { "kick808", 0 },
        { "take90", 0 },           { "take 65", 0 },
        { "take 65 bpm", 65 },     { "beat 90 120bpm", 120 },
        { "beat 90 and 100", 90 }, { "120", 120 },
        { "drums 200bpm", 200 },   { "drums 201bpm", 0 },
        { "drums 59bpm", 0 },      { "pad 195", 0 },
        { "pad 190", 190 },        { "take 1200 bpm", 0 },
        { "0120bpm", 0 },          { "hat-100-a", 100 },
        { "verse2 140", 140 },     { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::tempoFromName (c.name), c.bpm) << '"' << c.name << '"';
}

TEST (SampleClass, BoundaryCases)
{
    // Neighbouring rows change one thing at a time. With 3 onsets 0.6 s is already no one-shot,
    // while 2 onsets keep 1.2 s one but not 1.6 s. Eight onsets in 2 s, 4 a second, are drumLike;
    // 5 in 4 s, or 1.25 a second, are not.
    const struct
    {
        const char* what;
        double seconds;
        int onsets;
        float voiced;
        bool oneShot, drumLike, tonal;
        // In these rows one-shots get 3 and 1 even when tonal; the longer samples get autoPlay 1,
        // with autoWarp 2 for drumLike, 3 for tonal and 4 for neither.
        int autoPlay, autoWarp;
    } cases[] = {
        { "0.59 s with many onsets", 0.59, 8, 0.1f, true, false, false, 3, 1 },
        { "0.6 s with 3 onsets", 0.6, 3, 0.1f, false, false, false, 1, 4 },
        { "1.2 s with 2 onsets", 1.2, 2, 0.1f, true, false, false, 3, 1 },
        { "1.6 s with 2 onsets", 1.6, 2, 0.1f, false, false, false, 1, 4 },
        { "1.59 s with 3 onsets", 1.59, 3, 0.0f, false, false, false, 1, 4 },
        { "tonal one-shot", 0.5, 1, 0.9f, true, false, true, 3, 1 },
        { "2 s drum loop, 8 onsets", 2.0, 8, 0.1f, false, true, false, 1, 2 },
        { "2 s, 3 onsets per second but voiced", 2.0, 6, 0.5f, false, false, true, 1, 3 },
        { "4 s, 5 onsets: too sparse for drums", 4.0, 5, 0.2f, false, false, false, 1, 4 },
        { "2 s, 3 onsets: too few for drums", 2.0, 3, 0.0f, false, false, false, 1, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = classRecord (c.seconds, c.onsets, c.voiced);
        // With an empty signal and no host tempo the outcome can come from the record's fields
        // alone.
        tier::analyseKeyTempoClass (s, {}, 0.0);
        EXPECT_EQ (s.oneShot, c.oneShot);
        EXPECT_EQ (s.drumLike, c.drumLike);
        EXPECT_EQ (s.tonal, c.tonal);
        EXPECT_EQ (s.autoPlay, c.autoPlay);
        EXPECT_EQ (s.autoWarp, c.autoWarp);
        // The two classes exclude each other; this holds whatever values a row expects.
        EXPECT_FALSE (s.drumLike && s.tonal);
    }
}

TEST (LoopLength, RulesOnRecords)
{
    // The tempo follows from the length as bars * 240 / seconds, so one bar in 2 s is 120 BPM. A
    // name saying 100 is too far from that and gives way to a host at 121, which is near enough,
    // while a host at 135 is not. The onset counts stay below the 6 that the grid needs, so these
    // rows show the name and host rules without it.
    const struct
    {
        const char* what;
        const char* name;
        double seconds;
        int onsets;
        double host;
        // Both are 0 where no loop length is found.
        double bars, bpm;
    } cases[] = {
        { "name decides whatever the host", "groove 120 bpm", 2.0, 0, 90.0, 1.0, 120.0 },
        { "name too far, host decides", "groove 100 bpm", 2.0, 0, 121.0, 1.0, 120.0 },
        { "name too far, no host, no grid", "groove 100 bpm", 2.0, 2, 0.0, 0.0, 0.0 },
        { "host with 3 onsets", "groove", 2.0, 3, 121.0, 1.0, 120.0 },
        { "host needs 3 onsets or a name", "groove", 2.0, 2, 121.0, 0.0, 0.0 },
        { "host too far", "groove", 2.0, 3, 135.0, 0.0, 0.0 },
        { "a one-shot never loops", "hit 120 bpm", 0.5, 1, 120.0, 0.0, 0.0 },
        { "name picks the length, 4 bars", "pad 90bpm", 240.0 * 4 / 90.0, 0, 0.0, 4.0, 90.0 },
        { "a name tempo also lets the host rule run", "x 100", 2.0, 0, 122.0, 1.0, 120.0 },
        { "half a bar", "x 120", 1.0, 3, 0.0, 0.5, 120.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = classRecord (c.seconds, c.onsets, 0.0f, c.name);
        tier::analyseKeyTempoClass (s, {}, c.host);
        // The bar counts are powers of two and compare exactly; the tempo is the result of a
        // division and gets a small tolerance.
        EXPECT_DOUBLE_EQ (s.bars, c.bars);
        EXPECT_NEAR (s.bpm, c.bpm, 1e-6);
    }
}

TEST (LoopLength, OnsetGrid)
{
    // 12 onsets on the eighth notes of a 2.4 s stretch: one bar at 100 BPM... or two at 200, half a
    // bar at 50: only 100 BPM lies in 70 .. 180.
    std::vector<std::int32_t> eighths;
    // 115200 frames at 48 kHz are 2.4 s, so an eighth of the bar is 14400 frames and a sixteenth
    // 7200.
    const int n = 115200;
    for (int i = 0; i < 8; ++i)
        eighths.push_back (i * n / 8);
    // These four repeat the eighths 0, 2, 4 and 6, each 50 frames late. They bring the count to 12
    // and are appended unsorted.
    for (int i = 0; i < 4; ++i)
        eighths.push_back (i * n / 4 + 50); // 1 ms late is still on the grid
    EXPECT_DOUBLE_EQ (tier::chooseLoopBars (n, 48000.0, eighths, 0.0, 0.0), 1.0);

    // Off-grid onsets (a third of a sixteenth late) leave no length.
    std::vector<std::int32_t> offGrid;
    // Odd onsets move by n / 48 = 2400 frames, so the second one falls on 16800 instead of 14400.
    // Half of the onsets then miss the grid.
    for (int i = 0; i < 8; ++i)
        offGrid.push_back (i * n / 8 + (i % 2) * n / 48);
    EXPECT_DOUBLE_EQ (tier::chooseLoopBars (n, 48000.0, offGrid, 0.0, 0.0), 0.0);

    // Fewer than 6 onsets: no grid decision.
    EXPECT_DOUBLE_EQ (tier::chooseLoopBars (n, 48000.0, { 0, 14400, 28800, 43200, 57600 }, 0.0, 0.0), 0.0);

    // 3.2 s, onsets on eighths: 0.5 bar (37.5 BPM) is out of range; 1 bar (75) and 2 bars (150)
    // both fit; without a host the shorter wins, a host near 150 (but too far for the host rule)
    // picks 2 bars.
    const int m = 153600;
    // One onset each 9600 frames, which is a sixteenth when the 3.2 s are one bar and an eighth
    // when they are two.
    std::vector<std::int32_t> loop;
    for (int i = 0; i < 16; ++i)
        loop.push_back (i * m / 16);
    EXPECT_DOUBLE_EQ (tier::chooseLoopBars (m, 48000.0, loop, 0.0, 0.0), 1.0);
    // 165 is 10 percent above 150 and, in the next line, 66 is 12 percent below 75. Neither sets
    // the length by itself, but each is nearer to one of the two readings that fit and so breaks
    // the tie.
    EXPECT_DOUBLE_EQ (tier::chooseLoopBars (m, 48000.0, loop, 0.0, 165.0), 2.0);
    EXPECT_DOUBLE_EQ (tier::chooseLoopBars (m, 48000.0, loop, 0.0, 66.0), 1.0);
}

TEST (LoopLength, ClickLoopsEndToEnd)
{
    // Click loops through the whole analysis: onsets found by the detector, then the loop rules.
    const double rate = 48000.0;
    const struct
    {
        const char* what;
        const char* name;
        // What is synthesised and what the host says; the two fields below hold what the analysis
        // should read. They differ for one bar at 150 BPM without a tempo: its 1.6 s are also half
        // a bar at 75.
        double bpm, bars, host;
        double expectBars, expectBpm;
    } cases[] = {
        { "2 bars at 100, onset grid alone", "clicks", 100.0, 2.0, 0.0, 2.0, 100.0 },
        { "2 bars at 100, host tempo", "clicks", 100.0, 2.0, 100.0, 2.0, 100.0 },
        { "2 bars at 100, tempo in the name", "clicks 100bpm", 100.0, 2.0, 0.0, 2.0, 100.0 },
        { "2 bars at 100, name beats a far host", "clicks 100bpm", 100.0, 2.0, 128.0, 2.0, 100.0 },
        // One bar at 150 fits the grid at 75 BPM too; without a tempo the shorter reading stands.
        { "1 bar at 150, onset grid alone", "clicks", 150.0, 1.0, 0.0, 0.5, 75.0 },
        { "1 bar at 150, host tempo", "clicks", 150.0, 1.0, 150.0, 1.0, 150.0 },
        { "1 bar at 150, host near 165 breaks the tie", "clicks", 150.0, 1.0, 165.0, 1.0, 150.0 },
        { "1 bar at 150, tempo in the name", "clicks 150 bpm", 150.0, 1.0, 0.0, 1.0, 150.0 },
        { "4 bars at 90, onset grid alone", "clicks", 90.0, 4.0, 0.0, 4.0, 90.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto audio = clickLoop (c.bpm, c.bars, rate);
        const auto s = tier::analyseSample (audio, c.name, false, rate, rate, c.host);
        // Stops the test here on failure, because the lines below dereference the record.
        ASSERT_NE (s, nullptr);
        // Counted from the bars synthesised, not from the bars read: the half bar at 75 BPM still
        // holds 8 clicks.
        EXPECT_EQ (s->onsets.size(), static_cast<std::size_t> (c.bars * 8));
        EXPECT_FALSE (s->oneShot);
        EXPECT_TRUE (s->drumLike);
        EXPECT_DOUBLE_EQ (s->bars, c.expectBars);
        EXPECT_NEAR (s->bpm, c.expectBpm, 0.01);
        EXPECT_EQ (s->autoWarp, 2);
        EXPECT_EQ (s->autoPlay, 1);
    }
}

TEST (Key, ChordsAndScalesOfKnownKey)
{
    const double rate = 48000.0;
    const struct
    {
        const char* what;
        std::vector<std::vector<int>> chords;
        // The pitch class of the tonic, plus 12 for minor: F sharp minor is 6 + 12 = 18.
        int key;
    } cases[] = {
        { "C major I-IV-V-I", { { 48, 60, 64, 67 }, { 53, 65, 69, 72 }, { 55, 67, 71, 74 }, { 48, 60, 64, 67 } }, 0 },
        { "C major scale", { { 60 }, { 62 }, { 64 }, { 65 }, { 67 }, { 69 }, { 71 }, { 72 } }, 0 },
        { "A minor i-iv-V-i", { { 45, 57, 60, 64 }, { 50, 62, 65, 69 }, { 52, 64, 68, 71 }, { 45, 57, 60, 64 } }, 21 },
        { "E flat major I-IV-V-I",
          { { 51, 63, 67, 70 }, { 56, 68, 72, 75 }, { 58, 70, 74, 77 }, { 51, 63, 67, 70 } },
          3 },
        { "F sharp minor i-iv-V-i",
          { { 42, 54, 57, 61 }, { 47, 59, 62, 66 }, { 49, 61, 65, 68 }, { 42, 54, 57, 61 } },
          18 },
        { "G major I-V-vi-IV", { { 43, 55, 59, 62 }, { 50, 62, 66, 69 }, { 52, 64, 67, 71 }, { 48, 60, 64, 67 } }, 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Checks the case itself before the analysis: if the profiles give another key for the
        // bare notes, a mismatch below would say nothing about the audio path.
        ASSERT_EQ (keyOfWrittenNotes (c.chords), c.key) << "the profiles read this material otherwise";
        // Overtones add pitch classes that nobody wrote, as the third harmonic of a C sounds as a
        // G, so the key has to hold for more than one timbre.
        for (const Timbre timbre : { Timbre::flute, Timbre::saw })
        {
            auto s = recordOf (playChords (c.chords, rate, timbre), rate);
            tier::analyseKeyTempoClass (s, s.left, 0.0);
            EXPECT_EQ (s.key, c.key) << "timbre " << static_cast<int> (timbre) << " score " << s.keyScore;
            EXPECT_GE (s.keyScore, 0.6f);
        }
    }
}

TEST (Key, TooShortOrSilentGivesNoKey)
{
    // At 48 kHz the key signal keeps every 4th frame: 8192 frames give exactly 2048 values (no
    // frame), 8193 give one frame.
    const double rate = 48000.0;
    const auto chord = [&] (std::size_t frames)
    {
        std::vector<float> mono (frames);
        for (const int note : { 60, 64, 67 })
            addTone (mono, rate, note, Timbre::flute, 0.2, 0, frames);
        return mono;
    };
    {
        auto s = recordOf (chord (8192), rate);
        tier::analyseKeyTempoClass (s, s.left, 0.0);
        EXPECT_EQ (s.key, -1);
        EXPECT_EQ (s.keyScore, 0.0f);
    }
    {
        auto s = recordOf (chord (8193), rate);
        tier::analyseKeyTempoClass (s, s.left, 0.0);
        EXPECT_GT (s.keyScore, 0.0f);
        // Bins 0, 4 and 7 are the pitch classes of notes 60, 64 and 67. The test asks for energy
        // there and for a score, but leaves open which key a single frame gives.
        const auto chroma = tier::keyChroma (s.left, rate);
        EXPECT_GT (chroma[0] + chroma[4] + chroma[7], 0.0f);
    }
    // A constant level carries energy at zero frequency alone, so it must be as keyless as
    // silence.
    for (const float level : { 0.0f, 0.5f })
    {
        auto s = recordOf (std::vector<float> (96000, level), rate); // silence and DC
        tier::analyseKeyTempoClass (s, s.left, 0.0);
        EXPECT_EQ (s.key, -1);
        EXPECT_EQ (s.keyScore, 0.0f);
    }
    {
        // The square of 1e37 is far beyond what a float can hold, so powers taken in float would
        // turn infinite. The score must stay finite and the key within -1 to 23.
        auto s = recordOf (tone (rate, 1.0, 60, Timbre::saw, 1e37), rate); // finite, far past full scale
        tier::analyseKeyTempoClass (s, s.left, 0.0);
        EXPECT_TRUE (std::isfinite (s.keyScore));
        EXPECT_GE (s.key, -1);
        EXPECT_LT (s.key, 24);
    }
    {
        // Eight frames are under 0.2 ms. Such a record is still a one-shot, and the host tempo of
        // 120 must not give it a loop length.
        auto s = recordOf (std::vector<float> (8, 0.9f), rate);
        tier::analyseKeyTempoClass (s, s.left, 120.0);
        EXPECT_EQ (s.key, -1);
        EXPECT_TRUE (s.oneShot);
        EXPECT_EQ (s.bars, 0.0);
    }
}

TEST (SampleClass, DrumHitsAmongOneShots)
{
    // One-shots made here, analysed whole: drums keep their own pitch, melodic sounds do not.
    constexpr double rate = 48000.0;
    // Fills a mono buffer by calling the function once per frame, in order, with the time in
    // seconds.
    const auto make = [] (double seconds, const std::function<float (double)>& at)
    {
        juce::AudioBuffer<float> audio (1, (int) (seconds * rate));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, at ((double) i / rate));
        return audio;
    };
    // The seed is fixed and the hat and the snare draw from the same sequence in table order, so a
    // noise case put in front of them would change their audio.
    juce::Random random (7);
    const auto sweep = [] (double t, double from, double to, double fall)
    {
        // Phase of a sine whose frequency falls exponentially from `from` to `to`.
        return 2.0 * juce::MathConstants<double>::pi * (to * t + (from - to) * fall * (1.0 - std::exp (-t / fall)));
    };
    // Kick and 808 have a pitch too, but it falls, while pluck and bass note hold theirs. The
    // table therefore tests more than noise against tone.
    const struct
    {
        const char* what;
        juce::AudioBuffer<float> audio;
        bool drumHit;
    } cases[] = {
        { "closed hat",
          make (0.15,
                [&] (double t) { return 0.6f * (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-t / 0.03); }),
          true },
        { "snare",
          make (0.3,
                [&] (double t)
                {
                    return (float) std::exp (-t / 0.08)
                        * (0.5f * (random.nextFloat() * 2.0f - 1.0f)
                           + 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * t));
                }),
          true },
        { "kick",
          make (0.5,
                [&] (double t)
                { return 0.9f * (float) (std::exp (-t / 0.15) * std::sin (sweep (t, 160.0, 55.0, 0.03))); }),
          true },
        { "808",
          make (1.2,
                [&] (double t)
                { return 0.9f * (float) (std::exp (-t / 0.5) * std::sin (sweep (t, 110.0, 55.0, 0.04))); }),
          true },
        { "pluck",
          make (0.5,
                [&] (double t)
                {
                    double v = 0.0;
                    // Six harmonics of 220 Hz, each at 1 / h of the first one's amplitude.
                    for (int h = 1; h <= 6; ++h)
                        v += std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * t) / h;
                    return 0.5f * (float) (std::exp (-t / 0.2) * v);
                }),
          false },
        { "bass note",
          make (1.0,
                [&] (double t)
                {
                    return 0.8f
                        * (float) (std::exp (-t / 0.6)
                                   * (std::sin (2.0 * juce::MathConstants<double>::pi * 82.4 * t)
                                      + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 164.8 * t)));
                }),
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = tier::analyseSample (c.audio, c.what, true, rate, rate, 120.0);
        ASSERT_NE (s, nullptr);
        // The sounds last 0.15 to 1.2 s and must count as one-shots first, since drumHit is
        // examined here for one-shots.
        ASSERT_TRUE (s->oneShot);
        EXPECT_EQ (s->drumHit, c.drumHit) << "voiced " << s->voicedFraction << " root " << s->rootNote;
        // A melodic sound must also come with a root note of 0 or above. For the drums the value
        // is left open and appears just in the failure text.
        if (!c.drumHit)
        {
            EXPECT_GE (s->rootNote, 0.0f);
        }
    }
}
