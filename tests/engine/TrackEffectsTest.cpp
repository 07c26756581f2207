// The eleven track effects of the FILL page against test signals: where each one reads the track
// (a track whose left channel holds its own clock and whose right channel is 1 shows the read
// position and the fade of every output sample), what it does to a tone, and that none of them
// ever plays audio that was not yet written.
#include "engine/DelayedTrack.h"
#include "engine/FillEffectPlayer.h"
#include "engine/TrackEffect.h"
#include "engine/effects/ReNoteEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr std::int64_t lookahead = 3840;

enum Op
{
    stutter = 1,
    reverse,
    pitchRamp,
    octave,
    reNote,
    chop,
    tapeStop,
    gate,
    filter,
    halfTime,
    glitch
};

/** A guide that hears one fixed pitch and found one key. */
struct FixedGuide final : tier::TrackFxGuide
{
    float pitch = 60.0f;
    int key = -1;
    float pitchAt (std::int64_t) const noexcept override { return pitch; }
    int detectedKeyAt (std::int64_t) const noexcept override { return key; }
};

/** A delayed track written up to `frames` with signal(clock) on the left and right(clock) on the
    right. */
struct Track
{
    tier::DelayedTrack line;

    Track (std::int64_t frames, const std::function<float (std::int64_t)>& left,
           const std::function<float (std::int64_t)>& right, std::int64_t ring = 1 << 20)
    {
        EXPECT_TRUE (line.allocate (ring, ring));
        for (std::int64_t c = 0; c < frames; ++c)
            line.write (c, left (c), right (c));
    }
};

/** A delayed track whose left channel holds each sample's own clock and whose right holds 1,
    written as far as asked: each output sample tells where its read landed and how it was faded. */
struct ClockTrack
{
    tier::DelayedTrack line;
    std::int64_t written = 0;

    explicit ClockTrack (std::int64_t ring) { EXPECT_TRUE (line.allocate (ring, ring)); }

    void writeUpTo (std::int64_t end)
    {
        for (; written < end; ++written)
            line.write (written, (float) written, 1.0f);
    }
};

tier::TrackFxState segment (int op, float a, float b, std::int64_t start, std::int64_t length,
                            double samplesPerBeat = 24000.0, double beatsPerBar = 4.0, std::int64_t fillId = 0)
{
    tier::TrackFxState s;
    s.active = true;
    s.segment.op = (std::uint8_t) op;
    s.segment.a = a;
    s.segment.b = b;
    s.start = start;
    s.length = length;
    s.fillId = fillId;
    s.samplesPerBeat = samplesPerBeat;
    s.samplesPerBar = samplesPerBeat * beatsPerBar;
    return s;
}

/** Runs one effect on a segment from its start for `frames` samples, in spans of 256. */
void runEffect (const tier::DelayedTrack& track, tier::TrackFxState state, int frames, std::vector<float>& left,
                std::vector<float>& right, const tier::TrackFxGuide* guide = nullptr, double sampleRate = rate)
{
    auto effect = tier::makeTrackEffect (state.segment.op);
    effect->prepare (sampleRate);
    effect->reset (state);
    const tier::TrackFxInput input { track, lookahead, guide };
    left.assign ((size_t) frames, 0.0f);
    right.assign ((size_t) frames, 0.0f);
    for (int pos = 0; pos < frames; pos += 256)
        effect->process (input, state, state.start + pos, std::min (256, frames - pos), left.data() + pos,
                         right.data() + pos);
}

/** Frequency of a tone from the median period between its upward zero crossings over [from, to).
    A two-head pitch shifter sweeps the tone's phase where its heads cross over, which bends a few
    periods; the median ignores them. */
double frequencyOf (const std::vector<float>& x, size_t from, size_t to, double sampleRate = rate)
{
    std::vector<double> periods;
    double last = -1.0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (last >= 0.0)
                periods.push_back (at - last);
            last = at;
        }
    if (periods.empty())
        return 0.0;
    std::nth_element (periods.begin(), periods.begin() + (long) periods.size() / 2, periods.end());
    return sampleRate / periods[periods.size() / 2];
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

float sine (double hz, std::int64_t c)
{
    return (float) (0.5 * std::sin (2.0 * pi * hz * (double) c / rate));
}
} // namespace

//==================================================================================================
// Where each effect reads: expected position and fade of every sample, from the effect's musical
// description.

struct ReadCase
{
    std::string name;
    int op;
    float a, b;
    std::int64_t length;
    std::function<double (double L)> position; // read position relative to the segment start
    std::function<double (double L)> fade;
};

TEST (TrackEffectReads, EachEffectReadsWhereItsDescriptionSays)
{
    const std::int64_t S = 200000; // segment start
    const double fade15 = 0.0015 * rate, fade3 = 0.003 * rate, fade1 = 0.001 * rate;
    const auto edge = [] (double fromStart, double toEnd, double t)
    { return std::clamp (std::min (fromStart, toEnd) / t, 0.0, 1.0); };
    const double N = 6000.0, bar = 96000.0; // a sixteenth and a bar at 120 BPM

    const std::vector<ReadCase> cases {
        { "stutter repeats the first sixteenth", stutter, 1.0f, 0.0f, 24000,
          [] (double L) { return std::fmod (L, 6000.0); },
          [&] (double L)
          {
              const double o = std::fmod (L, 6000.0);
              return edge (o, 6000.0 - o, fade15);
          } },
        { "stutter raises each repeat by b, wrapping within the slice", stutter, 1.0f, 2.0f, 24000,
          [] (double L)
          {
              const double v = std::floor (L / 6000.0), o = L - v * 6000.0;
              const double x = std::pow (2.0, 2.0 * v / 12.0);
              return v == 0.0 ? o : std::fmod (x * o, 6000.0);
          },
          [&] (double L)
          {
              // A raised repeat also fades where it wraps round.
              const double v = std::floor (L / 6000.0), o = L - v * 6000.0;
              const double x = std::pow (2.0, 2.0 * v / 12.0), w = std::fmod (x * o, 6000.0);
              const double wrapFade = v == 0.0 ? 1.0 : edge (w / x, (6000.0 - w) / x, fade15);
              return std::min (edge (o, 6000.0 - o, fade15), wrapFade);
          } },
        { "stutter of a = 0 uses a 128th of a beat", stutter, 0.0f, 0.0f, 3000,
          [] (double L) { return std::fmod (L, 187.5); },
          [&] (double L)
          {
              const double o = std::fmod (L, 187.5);
              return edge (o, 187.5 - o, fade15);
          } },
        { "reverse plays backwards from the start", reverse, 0.0f, 0.0f, 20000, [] (double L) { return -L; },
          [&] (double L) { return edge (L, 20000.0 - L, fade3); } },
        { "reverse of a = 2 at double speed", reverse, 2.0f, 0.0f, 20000, [] (double L) { return -2.0 * L; },
          [&] (double L) { return edge (L, 20000.0 - L, fade3); } },
        { "chop order 2 plays the bar before backwards by sixteenths", chop, 2.0f, 0.0f, 96000,
          [&] (double L)
          {
              const double j = std::floor (L / N), g = L - j * N;
              return -bar + (15.0 - j) * N + g;
          },
          [&] (double L)
          {
              const double g = std::fmod (L, N);
              return edge (g, N - g, fade1);
          } },
        { "chop of a = -1 takes order 5", chop, -1.0f, 0.0f, 96000,
          [&] (double L)
          {
              const int order5[16] = { 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 13, 14, 15 };
              const double j = std::floor (L / N), g = L - j * N;
              return -bar + order5[(int) j] * N + g;
          },
          [&] (double L)
          {
              const double g = std::fmod (L, N);
              return edge (g, N - g, fade1);
          } },
        { "tape stop slows to a stop, fading over the last tenth", tapeStop, 0.0f, 0.0f, 48000,
          [] (double L)
          {
              const double p = L / 48000.0;
              return (p - 0.5 * p * p) * 48000.0;
          },
          [] (double L)
          {
              const double p = L / 48000.0;
              return p > 0.9 ? 10.0 * (1.0 - p) : 1.0;
          } },
        { "half time plays from the start at half speed", halfTime, 0.0f, 0.0f, 48000,
          [] (double L) { return 0.5 * L; }, [] (double) { return 1.0; } },
    };

    // Left holds the clock, right holds 1: left/right is where a sample was read, right its fade.
    const Track track (
        S + 100000 + lookahead, [] (std::int64_t c) { return (float) c; }, [] (std::int64_t) { return 1.0f; });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> l, r;
        runEffect (track.line, segment (c.op, c.a, c.b, S, c.length), (int) c.length, l, r);
        for (std::int64_t L = 0; L < c.length; ++L)
        {
            const double f = c.fade ((double) L);
            ASSERT_NEAR (r[(size_t) L], f, 1e-4) << L;
            if (f > 0.01)
            {
                ASSERT_NEAR (l[(size_t) L] / r[(size_t) L], (double) S + c.position ((double) L), 0.05) << L;
            }
        }
    }
}

TEST (TrackEffectReads, AReadOlderThanTheRingHoldsIsSilentNotNewerAudio)
{
    // Long fills that read far back (a slow tempo, a high rate): a reverse goes back a sample for
    // every sample it plays while the track runs on, a chop plays the bar before, a stutter holds
    // its slice. Once a read reaches further back than the ring holds, the ring has newer audio
    // there: the read must fade to silence instead, smoothly, though the track is written a host
    // block of 1024 at a time as the fill plays.
    const std::int64_t ring = 1 << 16, S = 3 * ring; // segment start, the ring long since round
    const double N = 6000.0, bar = 96000.0;
    struct Case
    {
        const char* name;
        int op;
        float a;
        std::int64_t length;
        std::function<double (double L)> position; // read position relative to the segment start
    };
    const Case cases[] = {
        { "reverse", reverse, 0.0f, 48000, [] (double L) { return -L; } },
        { "reverse at 1.5 times", reverse, 1.5f, 40000, [] (double L) { return -1.5 * L; } },
        { "chop order 2", chop, 2.0f, 96000,
          [&] (double L)
          {
              const double j = std::floor (L / N), g = L - j * N;
              return -bar + (15.0 - j) * N + g;
          } },
        { "stutter of a beat for two bars", stutter, 4.0f, 192000, [] (double L) { return std::fmod (L, 24000.0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockTrack clock (ring);
        const auto& track = clock.line;
        auto state = segment (c.op, c.a, 0.0f, S, c.length);
        auto effect = tier::makeTrackEffect (c.op);
        effect->prepare (rate);
        effect->reset (state);
        const tier::TrackFxInput input { track, lookahead, nullptr };
        float l[64], r[64];
        int heard = 0, silent = 0;
        float lastFade = 0.0f;
        for (std::int64_t L = 0; L < c.length; L += 64)
        {
            if (L % 1024 == 0)
                clock.writeUpTo (S + L + lookahead + 1024);
            std::fill_n (l, 64, 0.0f);
            std::fill_n (r, 64, 0.0f);
            effect->process (input, state, S + L, 64, l, r);
            for (int j = 0; j < 64; ++j)
            {
                const double at = (double) S + c.position ((double) (L + j));
                const double behind = (double) clock.written - at;
                // Left holds the clock and right 1: where a sample is heard it is the place asked
                // for, faded, never another.
                if (r[j] > 0.01f)
                {
                    ++heard;
                    ASSERT_NEAR (l[j] / r[j], at, 0.05) << L + j;
                    ASSERT_LT (behind, (double) ring) << L + j;
                }
                else if (behind > (double) ring)
                {
                    ++silent;
                }
                // No step in the fade larger than the effects' own 1 ms edges take.
                ASSERT_LT (std::abs (r[j] - lastFade), 0.025f) << L + j;
                lastFade = r[j];
            }
        }
        // Each case plays both what the ring holds and what it has lost.
        EXPECT_GT (heard, 1000);
        EXPECT_GT (silent, 1000);
    }
}

TEST (TrackEffectReads, GlitchPiecesEachPlayOneWayAndTheWaysVary)
{
    const std::int64_t S = 300000;
    const double K = 3000.0; // a thirty-second note at 120 BPM
    const Track track (
        S + 100000 + lookahead, [] (std::int64_t c) { return (float) c; }, [] (std::int64_t) { return 1.0f; });

    for (const std::int64_t fillId : { 0, 1, 2005 })
    {
        SCOPED_TRACE (fillId);
        std::vector<float> l, r;
        const int pieces = 32;
        runEffect (track.line, segment (glitch, 0.0f, 0.0f, S, (std::int64_t) (pieces * K), 24000.0, 4.0, fillId),
                   (int) (pieces * K), l, r);
        bool seen[5] = {};
        for (int v = 0; v < pieces; ++v)
        {
            const double start = S + v * K;
            const std::function<double (double)> ways[5] = {
                [&] (double o) { return start + o; },
                [&] (double o) { return S + (v / 2 * 2) * K + o; },
                [&] (double o) { return start + std::fmod (2.0 * o, K); },
                [&] (double o) { return start + 0.5 * o; },
                [&] (double o) { return start - o; },
            };
            // The way a piece plays holds for the whole piece (an odd piece that repeats the even
            // one before it reads the same as plain playing of that one, so compare the piece
            // against every way and keep those that fit everywhere).
            int fitting = 0, which = -1;
            for (int w = 0; w < 5; ++w)
            {
                bool fits = true;
                for (int o = 48; o < (int) K - 48 && fits; o += 7)
                {
                    const auto i = (size_t) (v * K + o);
                    fits = r[i] < 0.01 || std::abs (l[i] / r[i] - ways[w]((double) o)) < 0.05;
                }
                if (fits)
                {
                    ++fitting;
                    which = w;
                }
            }
            ASSERT_GE (fitting, 1) << "piece " << v;
            if (fitting == 1)
                seen[which] = true;
            // Every piece fades at its edges; a double-speed one also where it starts over.
            const bool doubleSpeed = fitting == 1 && which == 2;
            for (int o = 0; o < (int) K; o += 5)
            {
                const double wrapped = std::fmod (2.0 * o, K);
                const double expectedFade = std::clamp (std::min ({ (double) o, K - o, doubleSpeed ? 0.5 * wrapped : K,
                                                                    doubleSpeed ? 0.5 * (K - wrapped) : K })
                                                            / 48.0,
                                                        0.0, 1.0);
                ASSERT_NEAR (r[(size_t) (v * K + o)], expectedFade, 1e-4);
            }
        }
        int kinds = 0;
        for (bool s : seen)
            kinds += s ? 1 : 0;
        EXPECT_GE (kinds, 3);
    }
}

//==================================================================================================
// What the effects do to tones.

TEST (TrackEffectTones, PitchEffectsMoveATone)
{
    struct Case
    {
        std::string name;
        int op;
        float a, b;
        double inHz, outHz;
        std::int64_t length, measureFrom, measureTo; // measured over [from, to) samples into the segment
    };
    const std::vector<Case> cases {
        { "half time turns 1 kHz into 500 Hz", halfTime, 0, 0, 1000.0, 500.0, 48000, 4800, 48000 },
        { "pitch ramp 0 to -12 ends an octave down", pitchRamp, 0, -12, 1000.0, 500.0, 48000, 48000, 52800 },
        { "pitch ramp holding a fifth", pitchRamp, 7, 7, 1000.0, 1000.0 * std::pow (2.0, 7.0 / 12.0), 24000, 2400,
          24000 },
        { "octave up", octave, 12, 0, 500.0, 1000.0, 24000, 2400, 24000 },
        { "octave down", octave, -12, 0, 1000.0, 500.0, 24000, 2400, 24000 },
    };
    const std::int64_t S = 100000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Track track (
            S + c.length + 10000 + lookahead, [&] (std::int64_t t) { return sine (c.inHz, t); },
            [&] (std::int64_t t) { return sine (c.inHz, t); });
        std::vector<float> l, r;
        runEffect (track.line, segment (c.op, c.a, c.b, S, c.length), (int) c.measureTo, l, r);
        EXPECT_NEAR (frequencyOf (l, (size_t) c.measureFrom, (size_t) c.measureTo), c.outHz, c.outHz * 0.01);
        EXPECT_GT (rms (l, (size_t) c.measureFrom, (size_t) c.measureTo), 0.2);
    }
}

TEST (TrackEffectTones, TapeStopEndsSilentAfterFadingOverItsLastTenth)
{
    const std::int64_t S = 100000, length = 48000;
    const Track track (
        S + length + lookahead, [] (std::int64_t t) { return sine (440.0, t); },
        [] (std::int64_t t) { return sine (440.0, t); });
    std::vector<float> l, r;
    runEffect (track.line, segment (tapeStop, 0, 0, S, length), (int) length + 2000, l, r);
    EXPECT_GT (rms (l, 4800, 9600), 0.3); // full level while the tape still runs
    EXPECT_LT (rms (l, (size_t) length - 480, (size_t) length), 0.03);
    for (size_t i = (size_t) length; i < l.size(); ++i)
        ASSERT_EQ (l[i], 0.0f) << i;
}

TEST (TrackEffectTones, FilterEndsAtItsTargetCutoff)
{
    // A state-variable low-pass of resonance b = 0 passes its cutoff at half amplitude; well above
    // the cutoff a tone is all but gone, well below it passes whole.
    struct Case
    {
        std::string name;
        float a, b;
        double sampleRate, toneHz, endGain, gainTolerance;
    };
    const std::vector<Case> cases {
        { "at the target cutoff", 1000.0f, 0.0f, rate, 1000.0, 0.5, 0.03 },
        { "two octaves above the target", 1000.0f, 0.0f, rate, 4000.0, 0.05, 0.05 },
        { "below the target", 1000.0f, 0.0f, rate, 100.0, 1.0, 0.03 },
        { "a not positive means 400 Hz", 0.0f, 0.0f, rate, 400.0, 0.5, 0.03 },
        { "a below 80 Hz sweeps to 80 Hz", 50.0f, 0.0f, rate, 80.0, 0.5, 0.03 },
        { "a above 18 kHz stays at 18 kHz", 30000.0f, 0.0f, rate, 1000.0, 1.0, 0.03 },
        { "resonance raises the cutoff's level", 1000.0f, 1.0f, rate, 1000.0, 1.0 / 0.3, 0.2 },
        { "at 32 kHz the top is 14.4 kHz", 30000.0f, 0.0f, 32000.0, 14400.0, 0.5, 0.05 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::int64_t S = 50000, length = 24000, after = 24000;
        const auto tone = [&] (std::int64_t t)
        { return (float) (0.5 * std::sin (2.0 * pi * c.toneHz * (double) t / c.sampleRate)); };
        const Track track (S + length + after + lookahead, tone, tone);
        std::vector<float> l, r;
        runEffect (track.line, segment (filter, c.a, c.b, S, length), (int) (length + after), l, r, nullptr,
                   c.sampleRate);
        // Past the segment's end the cutoff holds at the target: measure the steady tone there.
        const double gain = rms (l, (size_t) (length + after / 2), (size_t) (length + after)) / (0.5 / std::sqrt (2.0));
        EXPECT_NEAR (gain, c.endGain, c.gainTolerance);
        for (float x : l)
            ASSERT_TRUE (std::isfinite (x));
    }
}

TEST (TrackEffectTones, FilterSweepsDownFromTheTop)
{
    // 4 kHz passes near the start of a sweep to 200 Hz and is gone by its end.
    const std::int64_t S = 50000, length = 96000;
    const Track track (
        S + length + lookahead, [] (std::int64_t t) { return sine (4000.0, t); },
        [] (std::int64_t t) { return sine (4000.0, t); });
    std::vector<float> l, r;
    runEffect (track.line, segment (filter, 200.0f, 0.0f, S, length), (int) length, l, r);
    EXPECT_GT (rms (l, 480, 2400), 0.3);
    EXPECT_LT (rms (l, (size_t) length - 4800, (size_t) length), 0.01);
}

TEST (TrackEffectTones, GateFollowsItsPatternWithSmoothEdges)
{
    const int patterns[4][16] = {
        { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 },
        { 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1 },
        { 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0 },
        { 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0 },
    };
    const std::int64_t S = 10000, N = 6000;
    const Track track (
        S + 16 * N + lookahead, [] (std::int64_t) { return 0.8f; }, [] (std::int64_t) { return 1.0f; });
    for (int pattern = 0; pattern < 4; ++pattern)
        for (const float a : { (float) pattern, (float) pattern + 4.0f, (float) pattern - 4.0f })
        {
            SCOPED_TRACE (a);
            std::vector<float> l, r;
            runEffect (track.line, segment (gate, a, 0.0f, S, 16 * N), (int) (16 * N), l, r);
            for (int step = 0; step < 16; ++step)
            {
                // Settled by the middle of each sixteenth.
                const auto mid = (size_t) (step * N + N / 2);
                EXPECT_NEAR (r[mid], (float) patterns[pattern][step], 1e-3) << step;
                EXPECT_NEAR (l[mid], 0.8f * (float) patterns[pattern][step], 1e-3) << step;
            }
        }

    // Pattern 0 shuts at the second sixteenth: 1.5 ms (72 samples) later the level is 1/e.
    std::vector<float> l, r;
    runEffect (track.line, segment (gate, 0.0f, 0.0f, S, 16 * N), (int) (2 * N), l, r);
    EXPECT_NEAR (r[(size_t) N + 71], std::exp (-1.0), 0.01);
    EXPECT_NEAR (r[(size_t) N - 1], 1.0, 1e-6);
}

//==================================================================================================
// RE-NOTE: the heard note plus the pattern's offset, snapped to the song's scale.

TEST (ReNote, SnapsToTheNearestDegreeAndMovesUpOnATie)
{
    struct Case
    {
        int pitchClass;
        bool major;
        int move;
    };
    // Classes counted from the tonic. Minor {0,2,3,5,7,8,10}, major {0,2,4,5,7,9,11}.
    const Case cases[] = {
        { 0, false, 0 }, { 1, false, 1 }, // between 0 and 2: up
        { 4, false, 1 }, // between 3 and 5: up
        { 6, false, 1 }, { 9, false, 1 }, { 11, false, 1 }, // 11 -> 12 (the tonic above)
        { 1, true, 1 },  { 3, true, 1 },  { 6, true, 1 },   { 8, true, 1 }, { 10, true, 1 }, { 11, true, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::ReNoteEffect::nearestDegreeMove (c.pitchClass, c.major), c.move)
            << c.pitchClass << (c.major ? " major" : " minor");

    // A heard pitch off its note is moved the exact distance to the target: 60.3 heard, C in
    // A minor wanted (offset 0), so 0.3 down; offset 3 aims at Eb, which moves up to E: 3.7 up.
    EXPECT_NEAR (tier::ReNoteEffect::shiftFor (0, 60.3f, 9, false), -0.3, 1e-5);
    EXPECT_NEAR (tier::ReNoteEffect::shiftFor (3, 60.3f, 9, false), 3.7, 1e-5);
    EXPECT_NEAR (tier::ReNoteEffect::shiftFor (-2, 59.6f, 9, false), -0.6, 1e-5); // heard as 60: Bb moves up to B (59)
}

TEST (ReNote, EachEighthPlaysItsTargetNote)
{
    // Heard C (60) with no detected key: A minor. Pattern 0's offsets 0, 2, 0, -2, 0, 3, 5, 7
    // aim at C, D, C, Bb, C, Eb, F, G; in A minor Bb moves up to B and Eb up to E.
    struct Case
    {
        std::string name;
        float heard;
        int key;
        float a, b;
        double moves[8];
    };
    const std::vector<Case> cases {
        { "no key: A minor", 60.0f, -1, 0.0f, 0.0f, { 0, 2, 0, -1, 0, 4, 5, 7 } },
        { "detected C major", 60.0f, 0, 0.0f, 0.0f, { 0, 2, 0, -1, 0, 4, 5, 7 } },
        { "detected C minor", 60.0f, 12, 0.0f, 0.0f, { 0, 2, 0, -2, 0, 3, 5, 7 } },
        { "tonic chosen by b (D), scale of the detected key (major)",
          60.0f,
          7,
          0.0f,
          3.0f,
          { 1, 2, 1, -1, 1, 4, 6, 7 } }, // D major: C -> C#, F -> F#
        { "pattern 7 by a = -1", 60.0f, -1, -1.0f, 0.0f, { -12, 0, -12, 0, -5, 0, -7, 0 } },
    };
    const std::int64_t S = 60000, eighth = 12000;
    const double toneHz = 1500.0;
    const Track track (
        S + 8 * eighth + lookahead, [&] (std::int64_t t) { return sine (toneHz, t); },
        [&] (std::int64_t t) { return sine (toneHz, t); });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FixedGuide guide;
        guide.pitch = c.heard;
        guide.key = c.key;
        std::vector<float> l, r;
        runEffect (track.line, segment (reNote, c.a, c.b, S, 8 * eighth), (int) (8 * eighth), l, r, &guide);
        for (int step = 0; step < 8; ++step)
        {
            const auto from = (size_t) (step * eighth + 3000), to = (size_t) ((step + 1) * eighth - 500);
            // Within a quarter of a semitone: the shifter's crossovers bend a pure tone's periods.
            EXPECT_NEAR (12.0 * std::log2 (frequencyOf (l, from, to) / toneHz), c.moves[step], 0.25)
                << "eighth " << step;
        }
    }
}

TEST (TrackEffectTones, NoEffectJumpsOnASteadyTone)
{
    // Wherever an effect moves its read position at once (a repeat wrapping round in its slice, a
    // double-speed piece starting over, the re-note shifter changing its ratio) it must fade, or a
    // steady tone clicks. A step between samples is bounded by the tone's own steepest step at the
    // fastest speed the effect reads, plus what a one-millisecond fade adds.
    constexpr double toneHz = 110.0, amp = 0.5;
    const double dryStep = amp * 2.0 * pi * toneHz / rate;
    const double fadeStep = amp / (0.001 * rate);
    const std::int64_t S = 200000, length = 96000; // a bar at 120 BPM
    const Track track (
        S + length + lookahead,
        [&] (std::int64_t t) { return (float) (amp * std::sin (2.0 * pi * toneHz * (double) t / rate)); },
        [&] (std::int64_t t) { return (float) (amp * std::sin (2.0 * pi * toneHz * (double) t / rate)); });
    struct Case
    {
        std::string name;
        int op;
        float a, b;
        double fastest; // the highest read speed the effect reaches
    };
    std::vector<Case> cases {
        { "stutter, each repeat 2 st higher", stutter, 1.0f, 2.0f, std::exp2 (30.0 / 12.0) },
        { "stutter, each repeat 5 st higher, short slices", stutter, 0.25f, 5.0f, 4.0 },
        { "stutter, lowered", stutter, 1.0f, -3.0f, 1.0 },
        { "reverse", reverse, 0.0f, 0.0f, 1.0 },
        { "pitch ramp", pitchRamp, 0.0f, 12.0f, 2.0 },
        { "octave", octave, 12.0f, 0.0f, 2.0 },
        { "chop", chop, 2.0f, 0.0f, 1.0 },
        { "tape stop", tapeStop, 0.0f, 0.0f, 1.0 },
        { "gate", gate, 1.0f, 0.0f, 1.0 },
        { "filter", filter, 400.0f, 0.5f, 1.0 },
        { "half time", halfTime, 0.0f, 0.0f, 1.0 },
    };
    for (int pattern = 0; pattern < 8; ++pattern)
        cases.push_back ({ "re-note pattern " + std::to_string (pattern), reNote, (float) pattern, 0.0f, 4.0 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FixedGuide guide;
        std::vector<float> l, r;
        runEffect (track.line, segment (c.op, c.a, c.b, S, length), (int) length, l, r, &guide);
        // The segment's first samples are left out: the output stage crossfades into a segment.
        double worst = 0.0;
        for (size_t i = 96; i < l.size(); ++i)
            worst = std::max (worst, (double) std::abs (l[i] - l[i - 1]));
        EXPECT_LE (worst, 1.2 * (dryStep * c.fastest + fadeStep));
    }
    // Glitch pieces are chosen by the fill's id: over sixteen fills every kind of piece plays.
    for (std::int64_t fillId = 0; fillId < 16; ++fillId)
    {
        SCOPED_TRACE ("glitch, fill " + std::to_string (fillId));
        std::vector<float> l, r;
        runEffect (track.line, segment (glitch, 0.0f, 0.0f, S, length, 24000.0, 4.0, fillId), (int) length, l, r);
        double worst = 0.0;
        for (size_t i = 1; i < l.size(); ++i)
            worst = std::max (worst, (double) std::abs (l[i] - l[i - 1]));
        EXPECT_LE (worst, 1.2 * (dryStep * 2.0 + fadeStep));
    }
}

//==================================================================================================
// The fill path: unknown ops, settings that are not numbers.

TEST (FillPath, UnknownOpsAndBrokenSettingsPlayTheTrack)
{
    const Track track (
        40000, [] (std::int64_t t) { return sine (300.0, t); }, [] (std::int64_t t) { return sine (310.0, t); });
    struct Case
    {
        int op;
        float a, b;
        bool dry;
    };
    const Case cases[] = { { 0, 0, 0, true },
                           { 12, 1, 1, true },
                           { 255, 3, 2, true },
                           { gate, NAN, 0, false },
                           { stutter, INFINITY, -INFINITY, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.op);
        tier::FillEffectPlayer player;
        player.prepare (rate);
        tier::EngineEvent e;
        e.kind = tier::EventKind::trackFx;
        e.fxOp = (std::uint8_t) c.op;
        e.fxA = c.a;
        e.fxB = c.b;
        e.fxLength = 24000;
        e.fxAmount = 1.0f;
        player.start (e, 10000);
        const tier::TrackFxInput input { track.line, lookahead, nullptr };
        std::vector<float> l (256), r (256);
        float largest = 0.0f;
        for (std::int64_t t = 10000; t < 34000; t += 256)
        {
            player.render (input, t, 256, l.data(), r.data());
            for (int j = 0; j < 256; ++j)
            {
                ASSERT_TRUE (std::isfinite (l[(size_t) j]) && std::isfinite (r[(size_t) j]));
                largest = std::max ({ largest, std::abs (l[(size_t) j] - track.line.left (t + j)),
                                      std::abs (r[(size_t) j] - track.line.right (t + j)) });
            }
        }
        EXPECT_EQ (largest < 1e-6f, c.dry) << largest;
    }
}

// Segments that start close together (a stop just after a fill begins, a fill relaid by a change of
// its length just before a boundary): each switch fades over its 5 ms however soon the next one
// comes, so no segment still sounding is cut off. On a steady tone no sample steps more than two
// and a half times as far as the tone itself does (an octave up reads it twice as fast).
TEST (FillPath, SwitchesCloserThanTheirFadeStillFade)
{
    constexpr double toneHz = 300.0, amp = 0.5;
    const double toneStep = amp * 2.0 * pi * toneHz / rate;
    const auto tone = [&] (std::int64_t t) { return (float) (amp * std::sin (2.0 * pi * toneHz * (double) t / rate)); };
    const std::int64_t S = 200000;
    const Track track (S + 30000 + lookahead, tone, tone);

    struct Effect
    {
        const char* name;
        int op;
        float a;
    };
    const Effect effects[]
        = { { "reverse", reverse, 1.0f }, { "octave +12", octave, 12.0f }, { "half time", halfTime, 0.0f } };
    // What follows the effect's start: the return to the dry track (a stop), or the same effect
    // relaid with another length and then the return to dry; a burst of a dozen switches on
    // successive samples fills more fades than a handful at once.
    enum Follow
    {
        stop,
        relaidThenStop,
        burst
    };
    struct Gap
    {
        int samples;
        Follow follow;
    };
    const Gap gaps[]
        = { { 1, stop },           { 60, stop },           { 120, stop },           { 239, stop },
            { 1, relaidThenStop }, { 60, relaidThenStop }, { 120, relaidThenStop }, { 239, relaidThenStop },
            { 1, burst } };

    for (const auto& fx : effects)
        for (const auto& gap : gaps)
        {
            const char* follows[] = { "stop", "relaid, then stop", "burst" };
            SCOPED_TRACE (testing::Message()
                          << fx.name << ", " << gap.samples << " samples apart, " << follows[gap.follow]);
            const auto event = [&] (int op, std::int64_t length, std::int64_t id)
            {
                tier::EngineEvent e;
                e.kind = tier::EventKind::trackFx;
                e.fxOp = (std::uint8_t) op;
                e.fxA = op == 0 ? 0.0f : fx.a;
                e.fxLength = length;
                e.fillId = id;
                e.fxAmount = 1.0f;
                return e;
            };
            std::vector<std::pair<std::int64_t, tier::EngineEvent>> starts;
            starts.push_back ({ S, event (fx.op, 24000, 1) });
            if (gap.follow == relaidThenStop)
                starts.push_back ({ S + gap.samples, event (fx.op, 12000, 2) });
            for (int k = 0; k < (gap.follow == burst ? 11 : 1); ++k)
            {
                const std::int64_t at = starts.back().first + gap.samples;
                starts.push_back ({ at, k % 2 == 0 ? event (0, 0, 0) : event (fx.op, 24000 - k, 3 + k) });
            }

            tier::FillEffectPlayer player;
            player.prepare (rate);
            const tier::TrackFxInput input { track.line, lookahead, nullptr };
            std::vector<float> out, l (256), r (256);
            size_t next = 0;
            for (std::int64_t t = S - 2000; t < S + 4000;)
            {
                while (next < starts.size() && starts[next].first == t)
                {
                    player.start (starts[next].second, t);
                    ++next;
                }
                const std::int64_t until = next < starts.size() ? starts[next].first : S + 4000;
                const int n = (int) std::min<std::int64_t> (256, until - t);
                player.render (input, t, n, l.data(), r.data());
                out.insert (out.end(), l.begin(), l.begin() + n);
                t += n;
            }
            ASSERT_EQ (next, starts.size());

            float worst = 0.0f;
            size_t worstAt = 0;
            for (size_t i = 1; i < out.size(); ++i)
                if (std::abs (out[i] - out[i - 1]) > worst)
                {
                    worst = std::abs (out[i] - out[i - 1]);
                    worstAt = i;
                }
            EXPECT_LE (worst, 2.5 * toneStep) << "at " << (std::int64_t) worstAt - 2000 << " from the first start";
            // After the last fade the track plays dry again.
            for (size_t i = out.size() - 1000; i < out.size(); ++i)
                ASSERT_NEAR (out[i], tone (S - 2000 + (std::int64_t) i), 1e-6f) << i;
        }
}

//==================================================================================================
// Nothing from the future: at render time t the track is written up to t plus the look-ahead; an
// effect reading beyond that would wrap the ring and play audio from long ago. The oldest audio an
// effect may play is the bar before its segment (CHOP's material; REVERSE here runs half a bar).

TEST (FillPath, NoEffectPlaysAudioFromBeforeTheBarBeforeItsSegmentOrNotYetWritten)
{
    struct Meter
    {
        std::string name;
        double bpm, beatsPerBar;
    };
    const Meter meters[] = { { "3/4 at 120", 120.0, 3.0 },
                             { "7/8 at 120", 120.0, 3.5 },
                             { "4/4 at 40", 40.0, 4.0 },
                             { "3/4 at 40", 40.0, 3.0 } };
    const std::int64_t ring = 1 << 21;

    for (const auto& m : meters)
    {
        SCOPED_TRACE (m.name);
        const double beat = rate * 60.0 / m.bpm, bar = beat * m.beatsPerBar;

        // The ring once round with its own clock, so that a read of an unwritten place finds a
        // clock a whole ring old.
        ClockTrack clock (ring);
        const auto& track = clock.line;
        const std::int64_t first = ring + 2 * (std::int64_t) bar;
        clock.writeUpTo (first + lookahead);

        // A fill that plays every effect with several settings, one segment after the other; a
        // segment lasts a bar (REVERSE half a bar, since it plays the track before its start).
        struct Seg
        {
            int op;
            float a, b;
        };
        std::vector<Seg> segs;
        for (int order = 0; order < 6; ++order)
            segs.push_back ({ chop, (float) order, 0 });
        for (int fill = 0; fill < 6; ++fill)
            segs.push_back ({ glitch, 0, (float) fill });
        segs.insert (segs.end(),
                     { { stutter, 1, 0 },
                       { stutter, 2, 7 },
                       { stutter, 4, 3 },
                       { reverse, 0, 0 },
                       { pitchRamp, 0, 12 },
                       { pitchRamp, 0, -12 },
                       { octave, 12, 0 },
                       { octave, -12, 0 },
                       { reNote, 2, 0 },
                       { tapeStop, 0, 0 },
                       { gate, 1, 0 },
                       { filter, 500, 0 },
                       { halfTime, 0, 0 } });

        tier::FillEffectPlayer player;
        player.prepare (rate);
        FixedGuide guide;
        const tier::TrackFxInput input { track, lookahead, &guide };
        std::int64_t t = first;
        std::vector<float> l (64), r (64);
        int fillId = 0;
        std::int64_t previousStart = t;
        for (const auto& s : segs)
        {
            SCOPED_TRACE (s.op);
            const auto length = (std::int64_t) (s.op == reverse ? 0.5 * bar : bar);
            tier::EngineEvent e;
            e.kind = tier::EventKind::trackFx;
            e.fxOp = (std::uint8_t) s.op;
            e.fxA = s.a;
            e.fxB = s.op == glitch ? 0.0f : s.b;
            e.fillId = s.op == glitch ? (std::int64_t) s.b * 1000 + 3 : fillId++;
            e.fxLength = length;
            e.fxAmount = 1.0f;
            e.samplesPerBeat = beat;
            e.samplesPerBar = bar;
            player.start (e, t);
            const std::int64_t segmentStart = t;
            for (const std::int64_t end = t + length; t < end; t += 64)
            {
                // The engine has taken in the input up to the look-ahead beyond this span's start.
                clock.writeUpTo (t + lookahead + 1);
                player.render (input, t, 64, l.data(), r.data());
                for (int j = 0; j < 64; ++j)
                {
                    if (r[(size_t) j] < 0.2f)
                        continue; // faded too far to tell where it was read
                    const double readAt = l[(size_t) j] / r[(size_t) j];
                    const std::int64_t now = t + j;
                    // While the previous segment fades out, its own bar counts.
                    const std::int64_t from = now - segmentStart <= 240 ? previousStart : segmentStart;
                    ASSERT_GE (readAt, (double) from - bar - 2.0) << "at " << now - segmentStart;
                    ASSERT_LE (readAt, (double) (now + lookahead) + 0.5) << "at " << now - segmentStart;
                }
            }
            previousStart = segmentStart;
        }
    }
}
