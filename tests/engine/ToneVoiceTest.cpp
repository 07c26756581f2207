#include "engine/ToneVoice.h"

#include "analysis/PitchAnalysis.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int rate = 48000;
constexpr int period = 200; // frames: 240 Hz at 48 kHz

/** A periodic sample (a 240 Hz pulse with a smooth, decaying spectrum, like a voice) with one
    voiced pitch mark per period on its peaks and a pitch track at its true pitch, both built here
    the way the analysis would mark them. */
std::shared_ptr<tier::SampleData> periodicSample (int frames, int markCount = -1, bool voiced = true)
{
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->left.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double ph = 2.0 * pi * i / period;
        double x = 0.0;
        for (int k = 1; k <= 24; ++k)
            x += std::pow (0.8, k - 1) * std::cos (k * ph);
        s->left[(size_t) i] = (float) (0.2 * x);
    }
    s->right = s->left;
    for (int m = 0; m < frames; m += period)
    {
        if (markCount >= 0 && (int) s->pitchMarks.size() >= markCount)
            break;
        s->pitchMarks.push_back (m);
        s->markVoiced.push_back (voiced ? 1 : 0);
    }
    const float note = (float) (69.0 + 12.0 * std::log2 (240.0 / 440.0));
    s->pitchHop = 240;
    s->framePitch.assign ((size_t) (frames / 240 + 1), voiced ? note : -1.0f);
    s->rootNote = note;
    return s;
}

struct Rendered
{
    std::vector<float> left;
    int length = 0; // frames up to the end of the last audible output
};

Rendered renderAll (tier::ToneVoice& v, double stretch, float semitones, float target, float tune, float formant,
                    int maxFrames)
{
    Rendered out;
    std::vector<float> r;
    float bl[256], br[256];
    while ((int) out.left.size() < maxFrames && !tier::toneVoiceFinished (v))
    {
        tier::renderToneVoice (v, bl, br, 256, stretch, semitones, target, tune, formant);
        out.left.insert (out.left.end(), bl, bl + 256);
    }
    for (int i = (int) out.left.size() - 1; i >= 0; --i)
        if (std::abs (out.left[(size_t) i]) > 1e-4f)
        {
            out.length = i + 1;
            break;
        }
    return out;
}

/** Fundamental frequency in Hz between two frames: the shortest lag whose normalised
    autocorrelation comes within 5 % of the best one (so an octave below is never chosen). */
double frequency (const std::vector<float>& x, int from, int to)
{
    const int minLag = 20, maxLag = 1000;
    std::vector<double> nacf ((size_t) maxLag + 1, 0.0);
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = from; i + lag < to; ++i)
        {
            xy += (double) x[(size_t) i] * x[(size_t) (i + lag)];
            xx += (double) x[(size_t) i] * x[(size_t) i];
            yy += (double) x[(size_t) (i + lag)] * x[(size_t) (i + lag)];
        }
        nacf[(size_t) lag] = xy / std::sqrt (xx * yy + 1e-30);
        best = std::max (best, nacf[(size_t) lag]);
    }
    for (int lag = minLag + 1; lag < maxLag; ++lag)
        if (nacf[(size_t) lag] >= 0.95 * best && nacf[(size_t) lag] >= nacf[(size_t) lag - 1]
            && nacf[(size_t) lag] >= nacf[(size_t) lag + 1])
        {
            // parabolic refinement of the peak
            const double a = nacf[(size_t) lag - 1], b = nacf[(size_t) lag], c = nacf[(size_t) lag + 1];
            const double d = a - 2.0 * b + c;
            const double offset = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return rate / ((double) lag + offset);
        }
    return 0.0;
}

/** A pure sine of `seconds` at `hz`, marked by the sample analysis itself (so the marks fall where
    a loaded sample's would: integer frames, periods alternating around a fractional length). */
std::shared_ptr<tier::SampleData> analysedSine (double hz, double seconds)
{
    auto s = std::make_shared<tier::SampleData>();
    const int frames = (int) (seconds * rate);
    s->rate = rate;
    s->numFrames = frames;
    s->left.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s->left[(size_t) i] = (float) (0.5 * std::sin (2.0 * pi * hz * i / rate));
    s->right = s->left;
    s->peak = 0.5f;
    tier::analysePitch (*s, s->left);
    return s;
}

/** Frequency of a sine-like signal from its rising zero crossings (interpolated), over a span. */
double crossingFrequency (const std::vector<float>& x, int from, int to)
{
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (int i = from + 1; i < to; ++i)
        if (x[(size_t) i - 1] < 0.0f && x[(size_t) i] >= 0.0f)
        {
            const double at = i - 1 + x[(size_t) i - 1] / (double) (x[(size_t) i - 1] - x[(size_t) i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++cycles;
        }
    return cycles > 0 ? rate * cycles / (last - first) : 0.0;
}

double rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / std::max (1, to - from));
}

struct ToneVoiceHolder
{
    std::unique_ptr<tier::ToneVoice> voice = std::make_unique<tier::ToneVoice>();
};
} // namespace

TEST (ToneVoice, ShiftsPitchAndStretchesTimeIndependently)
{
    // A 1 s periodic sample. Pitch comes from grain spacing, duration from the source advance.
    const auto s = periodicSample (rate);
    const float note = s->rootNote;
    struct Case
    {
        double stretch;
        float semitones;
        float target;
        float tune;
        double ratio; // expected output pitch over 240 Hz
        double seconds; // expected duration
    };
    const Case cases[] = {
        { 1.0, 12.0f, -1.0f, 0.0f, 2.0, 1.0 }, // an octave up, same length
        { 1.0, -12.0f, -1.0f, 0.0f, 0.5, 1.0 }, // an octave down, same length
        { 1.0, 7.0f, -1.0f, 0.0f, std::pow (2.0, 7.0 / 12.0), 1.0 }, // a fifth
        { 0.5, 0.0f, -1.0f, 0.0f, 1.0, 2.0 }, // twice as long, same pitch
        { 1.0, 0.0f, note + 10.0f, 0.5f, std::pow (2.0, 3.5 / 12.0), 1.0 }, // pull: 0.5 x clamp(10, 7)
        { 1.0, 0.0f, note - 3.0f, 1.0f, std::pow (2.0, -3.0 / 12.0), 1.0 },
    };
    for (const auto& c : cases)
    {
        ToneVoiceHolder h;
        tier::startToneVoice (*h.voice, s.get(), s->numFrames, 0.0, c.stretch);
        const auto out = renderAll (*h.voice, c.stretch, c.semitones, c.target, c.tune, 0.0f, 4 * rate);
        EXPECT_NEAR (out.length / (double) rate, c.seconds, 0.02) << c.semitones << " st, stretch " << c.stretch;
        const double f = frequency (out.left, out.length / 2 - 4000, out.length / 2 + 4000);
        EXPECT_NEAR (f / 240.0, c.ratio, c.ratio * 0.01) << c.semitones << " st, target " << c.target;
    }
}

TEST (ToneVoice, PureTonesKeepTheirLevelAndLandOnTheShiftedPitch)
{
    // A sine has no harmonics for the grain envelope to keep: only its own partial, which has to move
    // with the pitch (an octave up used to fall into the grain window's spectral null and vanish).
    for (const double hz : { 440.0, 55.0 })
    {
        const auto s = analysedSine (hz, 1.5);
        ASSERT_GE (s->pitchMarks.size(), 20u) << hz << " Hz";
        const double inLevel = rms (s->left, rate / 4, rate);
        for (const float semitones : { -12.0f, -7.0f, -5.0f, -1.0f, 1.0f, 3.0f, 7.0f, 12.0f })
        {
            ToneVoiceHolder h;
            tier::startToneVoice (*h.voice, s.get(), s->numFrames, 0.0, 1.0);
            const auto out = renderAll (*h.voice, 1.0, semitones, -1.0f, 0.0f, 0.0f, 3 * rate);
            ASSERT_GT (out.length, rate) << hz << " Hz, " << semitones << " st";
            const int from = rate / 4, to = rate;
            const double db = 20.0 * std::log10 (rms (out.left, from, to) / inLevel);
            EXPECT_NEAR (db, 0.0, 3.0) << hz << " Hz, " << semitones << " st";
            const double want = hz * std::pow (2.0, semitones / 12.0);
            const double cents = 1200.0 * std::log2 (crossingFrequency (out.left, from, to) / want);
            EXPECT_NEAR (cents, 0.0, 10.0) << hz << " Hz, " << semitones << " st";
        }
    }
}

TEST (ToneVoice, FewerThanFourMarksIsSilentAndNeverFinishesByItself)
{
    const auto s = periodicSample (rate / 4, 3);
    ASSERT_EQ (s->pitchMarks.size(), 3u);
    ToneVoiceHolder h;
    tier::startToneVoice (*h.voice, s.get(), s->numFrames, 0.0, 1.0);
    float l[256], r[256];
    for (int b = 0; b < 8; ++b)
    {
        std::fill (l, l + 256, 1.0f);
        std::fill (r, r + 256, 1.0f);
        tier::renderToneVoice (*h.voice, l, r, 256, 1.0, 0.0f, -1.0f, 0.0f, 0.0f);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (l[i], 0.0f);
            ASSERT_EQ (r[i], 0.0f);
        }
    }
    EXPECT_FALSE (tier::toneVoiceFinished (*h.voice));
    EXPECT_EQ (h.voice->outCount, 0); // nothing advances

    // Four marks are enough to play.
    const auto four = periodicSample (rate / 4, 4);
    tier::startToneVoice (*h.voice, four.get(), four->numFrames, 0.0, 1.0);
    tier::renderToneVoice (*h.voice, l, r, 256, 1.0, 0.0f, -1.0f, 0.0f, 0.0f);
    float peak = 0.0f;
    for (float x : l)
        peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.1f);
}

TEST (ToneVoice, FormantShiftKeepsPitchButReadsGrainContentFaster)
{
    // With formant +12 the grains carry the content read at double speed (the harmonics move up an
    // octave) while the grain spacing, and so the pitch, stays at 240 Hz.
    const auto s = periodicSample (rate);
    ToneVoiceHolder h;
    tier::startToneVoice (*h.voice, s.get(), s->numFrames, 0.0, 1.0);
    const auto out = renderAll (*h.voice, 1.0, 0.0f, -1.0f, 0.0f, 12.0f, 2 * rate);
    EXPECT_NEAR (out.length / (double) rate, 1.0, 0.02);

    // Energy at 240 Hz against 480 Hz, by correlation over the middle of the output.
    auto power = [&] (double hz)
    {
        double re = 0.0, im = 0.0;
        for (int i = rate / 4; i < rate * 3 / 4; ++i)
        {
            re += out.left[(size_t) i] * std::cos (2.0 * pi * hz * i / rate);
            im += out.left[(size_t) i] * std::sin (2.0 * pi * hz * i / rate);
        }
        return re * re + im * im;
    };
    const double repeat = power (240.0); // the period of the grain train stays
    const double content = power (480.0);
    EXPECT_GT (repeat, 0.0);
    EXPECT_GT (content, repeat); // the source's fundamental now sits an octave up
}

TEST (ToneVoice, UnvoicedMarkReusedAlternatesDirection)
{
    // Unvoiced marks at a slow stretch are reused for several grains: forward, backward, forward.
    const auto s = periodicSample (rate / 2, -1, false);
    ToneVoiceHolder h;
    tier::ToneVoice& v = *h.voice;
    tier::startToneVoice (v, s.get(), s->numFrames, 1000.0, 0.1);
    float l[1], r[1];
    int lastMark = -1;
    std::vector<int> flips;
    for (int i = 0; i < 4000 && flips.size() < 6; ++i)
    {
        const double before = v.lastWritten;
        tier::renderToneVoice (v, l, r, 1, 0.1, 0.0f, -1.0f, 0.0f, 0.0f);
        if (v.lastWritten != before)
        {
            if (v.lastMark == lastMark)
                flips.push_back (v.flip);
            else
                flips.clear();
            lastMark = v.lastMark;
        }
    }
    ASSERT_GE (flips.size(), 3u);
    for (size_t i = 1; i < flips.size(); ++i)
        EXPECT_NE (flips[i], flips[i - 1]);
}

TEST (ToneVoice, LoopingEngineNeverReachesItsEnd)
{
    const auto s = periodicSample (rate / 4);
    ToneVoiceHolder h;
    tier::startToneVoice (*h.voice, s.get(), INT_MAX, 0.0, 1.0);
    float l[256], r[256];
    for (int b = 0; b < 200; ++b)
    {
        tier::renderToneVoice (*h.voice, l, r, 256, 1.0, 0.0f, -1.0f, 0.0f, 0.0f);
        if (h.voice->sourcePos > 6000.0)
            tier::moveToneVoice (*h.voice, 100.0); // the loop wraps back
    }
    EXPECT_FALSE (tier::toneVoiceFinished (*h.voice));
    float peak = 0.0f;
    for (float x : l)
        peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.1f);
}
