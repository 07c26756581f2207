#include "analysis/AnalyseSample.h"
#include "analysis/BuiltinSounds.h"
#include "dsp/OnsetDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

juce::AudioBuffer<float> noise (int channels, int frames, float level = 0.5f, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

// Decodes FLAC bytes with JUCE's own reader, independently of the code under test.
juce::AudioBuffer<float> decodeFlac (const juce::MemoryBlock& bytes, double& rate)
{
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> out ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
    return out;
}

void expectPublishable (const tier::SampleData& s)
{
    ASSERT_GE (s.numFrames, 8);
    EXPECT_EQ (s.left.size(), (size_t) s.numFrames);
    EXPECT_EQ (s.right.size(), (size_t) s.numFrames);
    EXPECT_EQ (s.onsetStrength.size(), s.onsets.size());
    EXPECT_EQ (s.hitEnds.size(), s.onsets.size());
    EXPECT_EQ (s.markVoiced.size(), s.pitchMarks.size());
    EXPECT_GE (s.framePitch.size(), 1u);
    EXPECT_EQ (s.overviewMin.size(), 1400u);
    EXPECT_EQ (s.overviewMax.size(), 1400u);
    for (size_t i = 0; i < s.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (s.left[i]) && std::isfinite (s.right[i])) << "frame " << i;
}
} // namespace

TEST (AnalyseSample, RefusesUnusableSourcesAndAcceptsTheSmallestUsable)
{
    struct Case
    {
        const char* what;
        int channels, frames;
        double sourceRate, rate;
        int expectedFrames; // 0: refused
    };
    const Case cases[] = {
        { "no channel", 0, 100, 48000, 48000, 0 },
        { "7 frames", 1, 7, 48000, 48000, 0 },
        { "source rate 3999", 1, 100, 3999, 48000, 0 },
        { "engine rate 3999", 1, 100, 48000, 3999, 0 },
        { "8 frames at 4000 Hz", 1, 8, 4000, 4000, 8 },
        { "8 frames halved to 4", 2, 8, 96000, 48000, 0 },
        { "8 frames 44.1 to 48 kHz", 2, 8, 44100, 48000, 8 },
        { "NaN source rate", 1, 100, std::numeric_limits<double>::quiet_NaN(), 48000, 0 },
    };
    for (const auto& c : cases)
    {
        auto source = c.channels > 0 ? noise (c.channels, c.frames) : juce::AudioBuffer<float> (0, c.frames);
        auto s = tier::analyseSample (source, "x", true, c.sourceRate, c.rate, 0);
        if (c.expectedFrames == 0)
        {
            EXPECT_EQ (s, nullptr) << c.what;
            continue;
        }
        ASSERT_NE (s, nullptr) << c.what;
        EXPECT_EQ (s->numFrames, c.expectedFrames) << c.what;
        expectPublishable (*s);
    }
}

TEST (AnalyseSample, KeepsNameRatesAndAWellFormedRecord)
{
    auto source = noise (2, 22050, 0.4f, 7);
    auto s = tier::analyseSample (source, "Loop 1", false, 22050, 48000, 120);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->name, "Loop 1");
    EXPECT_EQ (s->sourceRate, 22050);
    EXPECT_EQ (s->rate, 48000);
    EXPECT_EQ (s->numFrames, 48000);
    EXPECT_TRUE (s->flacData.isEmpty()); // not from a file
    EXPECT_TRUE (s->path.isEmpty() && s->hash.isEmpty());
    expectPublishable (*s);
}

TEST (AnalyseSample, CleansNonFiniteValuesAndTakesThePeakAfterwards)
{
    const int n = 4800;
    juce::AudioBuffer<float> source (2, n);
    for (int i = 0; i < n; ++i)
    {
        source.setSample (0, i, 0.25f * (float) std::sin (2 * pi * 300 * i / 48000.0));
        source.setSample (1, i, 0.5f * (float) std::sin (2 * pi * 500 * i / 48000.0));
    }
    const int poisoned[] = { 0, 17, 2400, n - 1 };
    source.setSample (1, poisoned[0], std::numeric_limits<float>::quiet_NaN());
    source.setSample (1, poisoned[1], std::numeric_limits<float>::infinity());
    source.setSample (1, poisoned[2], -std::numeric_limits<float>::infinity());
    source.setSample (1, poisoned[3], std::numeric_limits<float>::quiet_NaN());

    auto s = tier::analyseSample (source, "nan", true, 48000, 48000, 0);
    ASSERT_NE (s, nullptr);
    expectPublishable (*s);
    for (int i : poisoned)
        EXPECT_EQ (s->right[(size_t) i], 0.0f) << "frame " << i;
    EXPECT_EQ (s->right[100], source.getSample (1, 100)); // equal rates: the audio is copied as is

    float expectedPeak = 0.0f;
    for (size_t i = 0; i < (size_t) n; ++i)
        expectedPeak = std::max ({ expectedPeak, std::abs (s->left[i]), std::abs (s->right[i]) });
    EXPECT_EQ (s->peak, expectedPeak);
    EXPECT_NEAR (s->peak, 0.5f, 1e-3f);

    // The stored copy holds what was analysed, not the poison: a restored project plays the same.
    double flacRate = 0;
    auto copy = decodeFlac (s->flacData, flacRate);
    ASSERT_EQ (copy.getNumChannels(), 2);
    ASSERT_EQ (copy.getNumSamples(), n);
    EXPECT_EQ (flacRate, 48000);
    for (int i : poisoned)
        EXPECT_EQ (copy.getSample (1, i), 0.0f) << "frame " << i;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; i += 37)
        {
            if (c == 0 || (i != 0 && i != 17 && i != 2400 && i != n - 1))
            {
                ASSERT_NEAR (copy.getSample (c, i), source.getSample (c, i), 1.0 / (1 << 22)) << c << ":" << i;
            }
        }
}

TEST (AnalyseSample, MonoSourceGivesIdenticalChannels)
{
    auto source = noise (1, 10000, 0.3f, 3);
    for (double rate : { 44100.0, 48000.0 })
    {
        auto s = tier::analyseSample (source, "mono", true, 44100, rate, 0);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->left, s->right);
        double flacRate = 0;
        EXPECT_EQ (decodeFlac (s->flacData, flacRate).getNumChannels(), 1);
    }
}

TEST (AnalyseSample, ClearedSourceIsSilence)
{
    juce::AudioBuffer<float> source (2, 1000);
    source.clear();
    auto s = tier::analyseSample (source, "clear", true, 48000, 48000, 0);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->peak, 0.0f);
    EXPECT_EQ (s->left, std::vector<float> (1000, 0.0f));
    double flacRate = 0;
    auto copy = decodeFlac (s->flacData, flacRate);
    ASSERT_EQ (copy.getNumSamples(), 1000);
    EXPECT_EQ (copy.getMagnitude (0, 1000), 0.0f);
}

TEST (AnalyseSample, UsesTwoMinutesAndCopiesFilesUpToThirtySeconds)
{
    // At 4000 Hz for both rates no conversion happens, so frame counts are exact and cheap.
    struct Case
    {
        int frames;
        bool fromFile;
        int expectedFrames;
        bool expectCopy;
    };
    const Case cases[] = {
        { 150 * 4000, true, 120 * 4000, false }, // 150 s: analysed over 120 s, no copy
        { 30 * 4000, true, 30 * 4000, true },     // exactly 30 s: copied
        { 30 * 4000 + 1, true, 30 * 4000 + 1, false },
        { 30 * 4000, false, 30 * 4000, false },   // not from a file: never copied
    };
    for (const auto& c : cases)
    {
        auto source = noise (1, c.frames, 0.2f, 11);
        auto s = tier::analyseSample (source, "long", c.fromFile, 4000, 4000, 0);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->numFrames, c.expectedFrames) << c.frames;
        EXPECT_EQ (! s->flacData.isEmpty(), c.expectCopy) << c.frames;
        if (c.expectCopy)
        {
            double flacRate = 0;
            EXPECT_EQ (decodeFlac (s->flacData, flacRate).getNumSamples(), c.frames);
            EXPECT_EQ (flacRate, 4000);
        }
    }
}

TEST (AnalyseSample, OverviewHas1400ColumnsEvenForEightFrames)
{
    juce::AudioBuffer<float> source (2, 8);
    const float left[] = { 0.5f, -0.25f, 0.1f, 0.0f, -0.8f, 0.3f, 0.2f, -0.1f };
    const float right[] = { 0.1f, 0.05f, -0.3f, 0.2f, -0.2f, 0.1f, 0.0f, 0.4f };
    for (int i = 0; i < 8; ++i)
    {
        source.setSample (0, i, left[i]);
        source.setSample (1, i, right[i]);
    }
    auto s = tier::analyseSample (source, "tiny", false, 48000, 48000, 0);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->overviewMin.size(), 1400u);
    for (int k = 0; k < 1400; ++k)
    {
        const int frame = k * 8 / 1400; // each column covers exactly one frame here
        const float mono = (left[frame] + right[frame]) * 0.5f;
        EXPECT_EQ (s->overviewMin[(size_t) k], std::min (0.0f, mono)) << k;
        EXPECT_EQ (s->overviewMax[(size_t) k], std::max (0.0f, mono)) << k;
    }
}

TEST (AnalyseSample, OverviewColumnsCoverTheirFrames)
{
    auto source = noise (1, 14007, 0.9f, 5);
    auto s = tier::analyseSample (source, "cols", false, 48000, 48000, 0);
    ASSERT_NE (s, nullptr);
    const std::int64_t n = s->numFrames;
    for (int k : { 0, 1, 699, 1398, 1399 })
    {
        const std::int64_t from = k * n / 1400, to = std::min (n, std::max (from + 1, (k + 1) * n / 1400));
        float lo = 0, hi = 0;
        for (auto i = from; i < to; ++i)
        {
            lo = std::min (lo, s->left[(size_t) i]);
            hi = std::max (hi, s->left[(size_t) i]);
        }
        EXPECT_EQ (s->overviewMin[(size_t) k], lo) << k;
        EXPECT_EQ (s->overviewMax[(size_t) k], hi) << k;
    }
}

TEST (AnalyseSample, OnsetsAndHitEndsFollowTheHits)
{
    // Three decaying noise bursts, then a tone that holds to the end: the bursts end some tens of
    // milliseconds after they start, the held tone only at the end of the sample.
    const double rate = 48000;
    const int n = (int) (2.0 * rate);
    const int starts[] = { 0, (int) (0.4 * rate), (int) (0.8 * rate), (int) (1.2 * rate) };
    juce::AudioBuffer<float> source (1, n);
    source.clear();
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int b = 0; b < 3; ++b)
        for (int i = starts[b]; i < starts[b] + (int) (0.2 * rate); ++i)
            source.setSample (0, i, 0.8f * dist (rng) * (float) std::exp (-(i - starts[b]) / (0.01 * rate)));
    for (int i = starts[3]; i < n; ++i)
        source.setSample (0, i, 0.5f * (float) std::sin (2 * pi * 220 * (i - starts[3]) / rate));

    auto s = tier::analyseSample (source, "hits", false, rate, rate, 0);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->onsets.size(), 4u);
    EXPECT_EQ (s->onsets[0], 0); // the detector places the very first onset before frame 0
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (s->onsets[k], starts[k], 0.008 * rate) << k;
        EXPECT_GE (s->onsetStrength[k], 0.1f);
        EXPECT_LE (s->onsetStrength[k], 1.0f);
    }
    for (size_t k = 0; k < 3; ++k)
    {
        const double length = (s->hitEnds[k] - s->onsets[k]) / rate;
        EXPECT_GT (length, 0.03) << k;
        EXPECT_LT (length, 0.2) << k;
    }
    EXPECT_EQ (s->hitEnds[3], s->numFrames);
}

// An onset's strength is its hit's level against the loud hits before it (a guide clip made from
// the sample takes it as each note's velocity): the same burst at 0, 0, -6 and -12 dB half a
// second apart reads 1, 1 and the level over what is left of the loud ones after 2.5 s decay.
TEST (AnalyseSample, OnsetStrengthsFollowTheHitsLevels)
{
    const double rate = 48000;
    const int n = (int) (2.2 * rate);
    const float levels[] = { 0.8f, 0.8f, 0.4f, 0.2f };
    juce::AudioBuffer<float> source (1, n);
    source.clear();
    for (int b = 0; b < 4; ++b)
    {
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        const int start = (int) ((0.1 + 0.5 * b) * rate);
        for (int i = 0; i < (int) (0.2 * rate); ++i)
            source.setSample (0, start + i, levels[b] * dist (rng) * (float) std::exp (-i / (0.01 * rate)));
    }

    auto s = tier::analyseSample (source, "accents", false, rate, rate, 0);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->onsetStrength.size(), 4u);
    const double keep = std::exp (-0.5 / 2.5);
    const double expected[] = { 1.0, 1.0, 0.5 / keep, 0.25 / (keep * keep) };
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR (s->onsetStrength[k], expected[k], 0.02) << k;
}

TEST (AnalyseSample, HitEndsStopAtTheNextOnset)
{
    // Every 100 ms a hit: a rising tone that still sounds when the next hit comes, then a loud
    // click that dies away. A tone never falls below a fifth of its maximum, so it ends at the
    // next onset; a click ends after its first 30 ms, well before the next tone starts.
    const double rate = 44100;
    const int spacing = (int) (0.1 * rate);
    const int hits = 8;
    const int n = hits * spacing;
    juce::AudioBuffer<float> source (1, n);
    source.clear();
    for (int h = 0; h < hits; ++h)
    {
        const int start = h * spacing;
        if (h % 2 == 1)
            for (int j = 0; j < 80; ++j)
                source.setSample (0, start + j, (j % 2 ? -1.0f : 1.0f));
        else
            for (int j = 0; j < spacing; ++j)
                source.setSample (0, start + j, (0.15f + 0.15f * (float) j / spacing) * (float) std::sin (2 * pi * 330 * j / rate));
    }
    auto s = tier::analyseSample (source, "clicks", false, rate, rate, 0);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->onsets.size(), (size_t) hits);
    for (size_t k = 0; k < s->onsets.size(); ++k)
    {
        const auto next = k + 1 < s->onsets.size() ? s->onsets[k + 1] : s->numFrames;
        EXPECT_NEAR (s->onsets[k], (double) k * spacing, 0.008 * rate) << k;
        if (k % 2 == 1)
        {
            EXPECT_GT (s->hitEnds[k], s->onsets[k] + 0.03 * rate) << k;
            EXPECT_LT (s->hitEnds[k], next) << k;
        }
        else
        {
            EXPECT_EQ (s->hitEnds[k], next) << k;
        }
    }
}

TEST (AnalyseSample, HitEndsMatchTheEnvelopeRuleOnBusyMaterial)
{
    // A reference computed the plain way, from the detector's envelope stored for every frame:
    // scan each hit from its onset up to the next, keeping the running maximum; the end is the first
    // frame past 30 ms below a fifth of it, else the next onset.
    const double rate = 32000;
    const int n = (int) (3.0 * rate);
    juce::AudioBuffer<float> source (1, n);
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::uniform_int_distribution<int> gap ((int) (0.03 * rate), (int) (0.25 * rate));
    source.clear();
    for (int start = 0; start < n; start += gap (rng))
    {
        const float level = 0.1f + 0.8f * std::abs (dist (rng));
        const double decay = 0.005 + 0.1 * std::abs (dist (rng));
        for (int i = start; i < n; ++i)
            source.addSample (0, i, level * dist (rng) * (float) std::exp (-(i - start) / (decay * rate)));
    }

    auto s = tier::analyseSample (source, "busy", false, rate, rate, 0);
    ASSERT_NE (s, nullptr);

    tier::OnsetDetector detector;
    tier::prepareOnsetDetector (detector, rate);
    std::vector<float> env ((size_t) n);
    std::vector<std::int32_t> onsets;
    for (int i = 0; i < n; ++i)
    {
        std::int64_t at = 0;
        float strength = 0;
        if (tier::detectOnset (detector, i, at, strength, source.getSample (0, i), 0.6f))
            onsets.push_back ((std::int32_t) std::max<std::int64_t> (at, 0));
        env[(size_t) i] = detector.envelope;
    }
    std::vector<std::int32_t> ends;
    for (size_t k = 0; k < onsets.size(); ++k)
    {
        const std::int32_t next = k + 1 < onsets.size() ? onsets[k + 1] : n;
        std::int32_t end = next;
        float runningMax = 0;
        for (std::int32_t j = onsets[k]; j < next; ++j)
        {
            runningMax = std::max (runningMax, env[(size_t) j]);
            if (j > onsets[k] + 0.03 * rate && env[(size_t) j] < 0.2f * runningMax)
            {
                end = j;
                break;
            }
        }
        ends.push_back (end);
    }

    ASSERT_GE (onsets.size(), 8u);
    EXPECT_EQ (s->onsets, onsets);
    EXPECT_EQ (s->hitEnds, ends);
    const auto endsAtNext = std::count_if (ends.begin(), ends.end() - 1, [&] (std::int32_t e)
                                           { return std::find (onsets.begin(), onsets.end(), e) != onsets.end(); });
    EXPECT_GT (endsAtNext, 0); // the material exercises both kinds of end
    EXPECT_LT (endsAtNext, (long) ends.size() - 1);
}

TEST (AnalyseSample, OnlyTonalSoundsWhoseLevelSurvivesKeepTheirFormants)
{
    // Held in place under a moved pitch, the envelope of a pure tone or of a tone of three
    // partials loses the partials themselves; a voice's formants lie over dense partials.
    constexpr double rate = 48000.0;
    const auto tone = [] (int partials)
    {
        juce::AudioBuffer<float> b (1, (int) rate);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            double v = 0.0;
            for (int h = 1; h <= partials; ++h)
                v += std::sin (6.283185307179586 * h * 261.63 * i / rate) / h;
            b.setSample (0, i, (float) (0.3 * v));
        }
        return b;
    };
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> audio;
        bool tonal, keeps;
    };
    const Case cases[] = {
        { "sine", tone (1), true, false },
        { "three partials", tone (3), true, false },
        { "Sub Hit", tier::synthBuiltin (5, rate, 120.0), true, false },
        { "Vox Ah", tier::synthBuiltin (10, rate, 120.0), true, true },
        { "Vox Phrase", tier::synthBuiltin (13, rate, 120.0), true, true },
        { "Top Loop (not tonal)", tier::synthBuiltin (12, rate, 120.0), false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = tier::analyseSample (c.audio, c.what, false, rate, rate, 120.0);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->tonal, c.tonal);
        EXPECT_EQ (s->keepsFormants, c.keeps);
    }

    // The same sound decides the same at any session rate, so that a song sounds alike at 44.1
    // and 48 kHz (Bass C1 read +5 dB at 44.1 kHz and +0.9 dB at 48 where the probe ran at the
    // session's rate).
    struct Builtin
    {
        int index;
        const char* name;
        bool keeps;
    };
    for (const Builtin b :
         { Builtin { 5, "Sub Hit", false }, Builtin { 9, "Bass C1", true }, Builtin { 13, "Vox Phrase", true } })
        for (const double sessionRate : { 44100.0, 88200.0, 176400.0 })
        {
            SCOPED_TRACE (testing::Message() << b.name << " at " << sessionRate);
            const auto s = tier::analyseSample (tier::synthBuiltin (b.index, sessionRate, 120.0), b.name, false,
                                                sessionRate, sessionRate, 120.0);
            ASSERT_NE (s, nullptr);
            EXPECT_EQ (s->keepsFormants, b.keeps);
        }
}
