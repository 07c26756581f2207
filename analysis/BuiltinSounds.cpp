/*
 * Renders short drum, tonal, voice and loop sounds from oscillators, seeded noise and filters, as
 * mono samples. A request enters through synthBuiltin or one of the three mono functions, and
 * atRate has voiced() build the sound at the fixed voicing rate before converting it and setting
 * its exact length. The generators work in double precision, sample by sample, and set their level
 * before the result is narrowed to float. Oscillators, filters and noise are local objects that
 * carry state from one sample to the next, so each must be advanced once per sample and in order.
 * No mutable state outlives a call, and the noise seeds are fixed, so a sound repeats exactly.
 */
#include "analysis/BuiltinSounds.h"

#include "analysis/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tier
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = twoPi / 2.0;

using Signal = std::vector<double>;

// Every sound is made at this rate and converted to the session's: its noise, the closed hat's
// square partials and its peak normalisation all depend on the rate they are made at, so making
// them at one rate lets a session moved between rates hear the same sounds. The presets were
// voiced on what this rate makes, so a session at it gets those very samples.
constexpr double voicingRate = 48000.0;

// Lengths in seconds of the eleven sounds whose length does not follow the tempo (numbers 0 to 10),
// and in beats of the three that do (11 to 13).
constexpr double hitSeconds[] = { 0.07, 0.1, 0.28, 0.12, 0.07, 0.45, 0.55, 0.45, 1.5, 0.62, 2.2 };
constexpr double loopBeats[] = { 8.0, 4.0, 8.0 };

// The caller must pass a number from the table and a bpm above zero, since neither is checked
// here. Sound 12 at 120 bpm gives 4 beats * 60 / 120 = 2 seconds.
double soundSeconds (int sound, double bpm)
{
    if (sound < static_cast<int> (std::size (hitSeconds)))
        return hitSeconds[sound];
    return loopBeats[sound - static_cast<int> (std::size (hitSeconds))] * 60.0 / bpm;
}

std::size_t lengthFor (double seconds, double rate)
{
    // The floor of 16 is applied before the cast, so a very low rate still gives a usable buffer:
    // 0.07 s at 100 Hz would be 7 samples and becomes 16.
    return static_cast<std::size_t> (std::max (16.0, std::trunc (seconds * rate)));
}

// Equal temperament with note 69 at 440 Hz; fractions are allowed, which SawChord uses for
// detuning. Note 48 gives about 130.813 Hz.
double hz (double midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0);
}

/** White noise from a 48-bit linear congruential generator, one value in [-1, 1) per draw. */
struct Noise
{
    std::uint64_t state;

    double next() noexcept
    {
        // The state is never masked to 48 bits. Unsigned arithmetic wraps, and the higher bits of
        // a product cannot reach the lower ones, so the bits read below are the same as with a
        // mask.
        state = state * 25214903917ULL + 11ULL;
        // Takes bits 16 to 47, because the lowest bits of such a generator repeat with short
        // periods. Seed 11 gives 4232237 on the first draw, which maps to about -0.998.
        const auto u = static_cast<std::uint32_t> ((state >> 16) & 0xffffffffULL);
        return 2.0 * static_cast<double> (u) / 4294967296.0 - 1.0;
    }
};

/** One-pole low-pass whose cutoff (Hz, capped at 0.45 x rate) may change every sample. */
struct OnePole
{
    double y = 0.0;

    double lowPass (double x, double cutoff, double rate) noexcept
    {
        // The step towards the input is an exact exponential decay for the cutoff, so it stays
        // between 0 and 1 and cannot overshoot. A 5000 Hz cutoff at 48 kHz moves y about 48 % of
        // the way per sample.
        y += (x - y) * (1.0 - std::exp (-twoPi * std::min (0.45 * rate, cutoff) / rate));
        return y;
    }

    // Advances the same state as lowPass, so one object can serve only one of the two per sample.
    double highPass (double x, double cutoff, double rate) noexcept { return x - lowPass (x, cutoff, rate); }
};

/** Band-limited sawtooth (PolyBLEP), -1 .. 1. */
struct Saw
{
    double phase = 0.0;

    double next (double frequency, double rate) noexcept
    {
        const double d = frequency / rate;
        // One subtraction is enough to wrap only while the frequency stays below the rate.
        phase += d;
        if (phase >= 1.0)
            phase -= 1.0;
        double v = 2.0 * phase - 1.0;
        // Within one sample of the wrap, a parabola on each side rounds off the jump from 1 to -1,
        // which would otherwise alias. With d = 0.25 and phase 0.125, q is 0.5 and the plain value
        // -0.75 becomes -0.5.
        if (phase < d)
        {
            const double q = phase / d;
            v -= 2.0 * q - q * q - 1.0;
        }
        else if (phase > 1.0 - d)
        {
            const double q = (phase - 1.0) / d;
            v -= q * q + 2.0 * q + 1.0;
        }
        return v;
    }
};

// Plain two-level square with no smoothing at its edges, so its aliases are part of the closed
// hat's sound and change with the rate.
struct Square
{
    double phase = 0.0;

    double next (double frequency, double rate) noexcept
    {
        phase += frequency / rate;
        if (phase >= 1.0)
            phase -= 1.0;
        return phase < 0.5 ? 1.0 : -1.0;
    }
};

/** One pulse per period: 1 on the sample where the phase wraps, else 0. */
struct Glottis
{
    double phase = 0.0;

    double next (double frequency, double rate) noexcept
    {
        phase += frequency / rate;
        if (phase >= 1.0)
        {
            // Keeping the remainder instead of resetting to 0 holds the average pitch, though
            // pulses land on whole samples: 130.813 Hz at 48 kHz is a period of about 366.9
            // samples.
            phase -= 1.0;
            return 1.0;
        }
        return 0.0;
    }
};

/** Two-pole formant resonator at a centre frequency and bandwidth (Hz). */
struct Resonator
{
    double gain = 0.0, a1 = 0.0, a2 = 0.0;
    double y1 = 0.0, y2 = 0.0;

    // Replaces the coefficients but leaves y1 and y2 alone, so a retune in mid-sound lets the
    // ringing carry on. Until the first call the gain is 0 and the output silent.
    void tune (double frequency, double bandwidth, double rate) noexcept
    {
        // The pole radius stays below 1 for a positive bandwidth, which keeps the filter stable.
        // At 90 Hz and 48 kHz it is about 0.994, leaving an input gain near 0.006 to offset the
        // resonance.
        const double r = std::exp (-pi * bandwidth / rate);
        gain = 1.0 - r;
        a1 = 2.0 * r * std::cos (twoPi * frequency / rate);
        a2 = r * r;
    }

    double next (double x) noexcept
    {
        const double y = gain * x + a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

void normalise (Signal& s, double peakLevel)
{
    double peak = 0.0;
    for (const double v : s)
        peak = std::max (peak, std::abs (v));
    // A practically silent signal is left as it is, which avoids dividing by zero. Otherwise the
    // scale works both ways: a peak of 0.5 with a target of 0.7 multiplies by 1.4.
    if (peak > 1e-9)
        for (auto& v : s)
            v *= peakLevel / peak;
}

std::size_t fadeLength (const Signal& s, double seconds, double rate)
{
    // Capped at the signal's length, so that the index counted back from the end in fadeOut cannot
    // run below zero.
    return std::min (s.size(), static_cast<std::size_t> (seconds * rate));
}

void fadeIn (Signal& s, double seconds, double rate)
{
    const std::size_t n = fadeLength (s, seconds, rate);
    for (std::size_t i = 0; i < n; ++i)
        s[i] *= static_cast<double> (i) / static_cast<double> (n);
}

void fadeOut (Signal& s, double seconds, double rate)
{
    // Counts back from the end, so the very last sample becomes exactly 0. A length of zero skips
    // the loop and with it the division.
    const std::size_t m = fadeLength (s, seconds, rate);
    for (std::size_t k = 0; k < m; ++k)
        s[s.size() - 1 - k] *= static_cast<double> (k) / static_cast<double> (m);
}

// The level is set before the fade, so a peak inside the last fadeOutSeconds would end up below
// peakLevel. Sounds that need their level measured after the fades call the steps themselves.
void finish (Signal& s, double peakLevel, double fadeOutSeconds, double rate)
{
    normalise (s, peakLevel);
    fadeOut (s, fadeOutSeconds, rate);
}

std::vector<float> toFloat (const Signal& s)
{
    return std::vector<float> (s.begin(), s.end());
}

Signal clickPerc (double rate)
{
    Signal s (lengthFor (hitSeconds[0], rate));
    Noise noise { 11 };
    OnePole hp;
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The phase is accumulated because the frequency moves, from 1800 Hz at the start towards
        // 900 Hz; multiplying a changing frequency by t would give the wrong pitch.
        phase += twoPi * (900.0 + 900.0 * std::exp (-t / 0.004)) / rate;
        const double h = hp.highPass (noise.next(), 5000.0, rate);
        s[i] = std::sin (phase) * std::exp (-t / 0.012) + 0.35 * h * std::exp (-t / 0.004);
    }
    finish (s, 0.7, 0.004, rate);
    return s;
}

Signal rim (double rate)
{
    Signal s (lengthFor (hitSeconds[1], rate));
    Noise noise { 12 };
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        double v = (std::sin (twoPi * 820.0 * t) + 0.6 * std::sin (twoPi * 1730.0 * t)) * std::exp (-t / 0.018);
        // Noise is drawn only during the first 2 ms, about 96 samples at 48 kHz, as the attack of
        // the stick.
        if (t < 0.002)
            v += 0.5 * noise.next();
        s[i] = v;
    }
    finish (s, 0.7, 0.005, rate);
    return s;
}

Signal clap (double rate)
{
    Signal s (lengthFor (hitSeconds[2], rate));
    Noise noise { 13 };
    OnePole first, second;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double a = first.lowPass (noise.next(), 2600.0, rate);
        const double b = second.lowPass (a, 700.0, rate);
        // Three bursts start at 0, 9 and 18 ms and a longer tail at 27 ms. Each restarts at 1
        // after the previous one has fallen to exp (-2.25), about 0.11, which is heard as several
        // hands.
        double e;
        if (t < 0.009)
            e = std::exp (-t / 0.004);
        else if (t < 0.018)
            e = std::exp (-(t - 0.009) / 0.004);
        else if (t < 0.027)
            e = std::exp (-(t - 0.018) / 0.004);
        else
            e = std::exp (-(t - 0.027) / 0.06);
        // Subtracting the darker signal from the brighter one leaves a band roughly between 700
        // and 2600 Hz.
        s[i] = (a - b) * e;
    }
    finish (s, 0.7, 0.01, rate);
    return s;
}

Signal shaker (double rate)
{
    Signal s (lengthFor (hitSeconds[3], rate));
    Noise noise { 14 };
    OnePole hp;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double h = hp.highPass (noise.next(), 6000.0, rate);
        // Rises over 8 ms, then decays. The inner max holds the exponent at 0 during the rise;
        // without it the decay term would exceed 1 there.
        s[i] = h * std::min (t / 0.008, 1.0) * std::exp (-std::max (t - 0.008, 0.0) / 0.035);
    }
    finish (s, 0.6, 0.006, rate);
    return s;
}

Signal closedHat (double rate)
{
    static constexpr double partials[] = { 2050.0, 3105.0, 4170.0, 5320.0, 6540.0, 8210.0 };
    Signal s (lengthFor (hitSeconds[4], rate));
    Noise noise { 15 };
    Square squares[6];
    OnePole hp;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        double metal = 0.0;
        for (int k = 0; k < 6; ++k)
            metal += squares[k].next (partials[k], rate);
        const double x = 0.7 * noise.next() + metal / 6.0;
        s[i] = hp.highPass (x, 7000.0, rate) * std::exp (-t / 0.016);
    }
    finish (s, 0.6, 0.004, rate);
    return s;
}

Signal subHit (double rate)
{
    Signal s (lengthFor (hitSeconds[5], rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Starts at 2.4 times the base, about 157 Hz, and settles on 65.406 Hz within a few dozen
        // milliseconds.
        phase += twoPi * 65.406 * (1.0 + 1.4 * std::exp (-t / 0.012)) / rate;
        s[i] = std::sin (phase) * std::min (t / 0.0015, 1.0) * std::exp (-t / 0.14);
    }
    finish (s, 0.75, 0.02, rate);
    return s;
}

Signal pluck (double rate)
{
    Signal s (lengthFor (hitSeconds[6], rate));
    Saw saw;
    OnePole lp;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The cutoff falls from 6780 Hz towards 280 Hz, so the tone darkens as it decays.
        const double v = lp.lowPass (saw.next (130.813, rate), 280.0 + 6500.0 * std::exp (-t / 0.07), rate);
        s[i] = v * std::min (t / 0.001, 1.0) * std::exp (-t / 0.17);
    }
    finish (s, 0.7, 0.02, rate);
    return s;
}

// Eight detuned saws, two per note (the given spread in semitones below and above), times 0.125.
struct SawChord
{
    Saw saws[8];
    double frequencies[8] {};

    SawChord (const int (&notes)[4], double spread)
    {
        for (int k = 0; k < 4; ++k)
        {
            // With note 48 and a spread of 0.06 the pair lies at about 130.36 and 131.27 Hz and
            // beats a little under once per second. All the saws start in phase and drift apart
            // from there.
            frequencies[2 * k] = hz (notes[k] - spread);
            frequencies[2 * k + 1] = hz (notes[k] + spread);
        }
    }

    double next (double rate) noexcept
    {
        double sum = 0.0;
        for (int k = 0; k < 8; ++k)
            sum += saws[k].next (frequencies[k], rate);
        return sum * 0.125;
    }
};

Signal stab (double rate)
{
    static constexpr int notes[4] = { 48, 51, 55, 60 };
    Signal s (lengthFor (hitSeconds[7], rate));
    SawChord chord (notes, 0.06);
    OnePole lp;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double v = lp.lowPass (chord.next (rate), 550.0 + 5200.0 * std::exp (-t / 0.1), rate);
        s[i] = v * std::min (t / 0.002, 1.0) * std::exp (-t / 0.15);
    }
    finish (s, 0.7, 0.02, rate);
    return s;
}

Signal bell (double rate)
{
    Signal s (lengthFor (hitSeconds[8], rate));
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double index = 3.2 * std::exp (-t / 0.28);
        // Phase modulation: the modulator runs at about 3.5 times the carrier, and this
        // non-integer ratio gives the inharmonic partials of a bell. As the index fades, a plain
        // sine remains.
        const double v = std::sin (twoPi * 261.626 * t + index * std::sin (twoPi * 915.689 * t));
        s[i] = v * std::min (t / 0.002, 1.0) * std::exp (-t / 0.42);
    }
    finish (s, 0.65, 0.05, rate);
    return s;
}

Signal bass (double rate)
{
    Signal s (lengthFor (hitSeconds[9], rate));
    Saw saw;
    OnePole lp;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double body = lp.lowPass (saw.next (65.406, rate), 240.0 + 900.0 * std::exp (-t / 0.09), rate);
        // The sine bypasses the low-pass, so the fundamental keeps its weight while the saw above
        // it darkens.
        s[i] = (0.5 * std::sin (twoPi * 65.406 * t) + body) * std::min (t / 0.002, 1.0) * std::exp (-t / 0.3);
    }
    finish (s, 0.75, 0.03, rate);
    return s;
}

/** The three formants of a sung vowel, summed with the weights 1, 0.6 and 0.3. */
struct Vowel
{
    Resonator formants[3];

    void tune (double f1, double f2, double rate)
    {
        formants[0].tune (f1, 90.0, rate);
        formants[1].tune (f2, 110.0, rate);
        formants[2].tune (2600.0, 160.0, rate);
    }

    double next (double x) noexcept
    {
        return formants[0].next (x) + 0.6 * formants[1].next (x) + 0.3 * formants[2].next (x);
    }
};

Signal voxAh (double rate)
{
    Signal s (lengthFor (hitSeconds[10], rate));
    Glottis glottis;
    Vowel vowel;
    vowel.tune (700.0, 1220.0, rate);
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Vibrato of 0.015 octave, 18 cents each way, 5.5 times a second.
        const double frequency = 130.813 * std::pow (2.0, 0.015 * std::sin (twoPi * 5.5 * t));
        s[i] = vowel.next (glottis.next (frequency, rate));
    }
    fadeIn (s, 0.03, rate);
    fadeOut (s, 0.12, rate);
    // Comes after the fades, so the final peak is 0.6 wherever the loudest sample lies.
    normalise (s, 0.6);
    return s;
}

Signal pad (double rate, double bpm)
{
    static constexpr int notes[4] = { 48, 51, 55, 58 };
    Signal s (lengthFor (soundSeconds (11, bpm), rate));
    SawChord chord (notes, 0.09);
    OnePole first, second;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // One sweep takes 480 / bpm seconds, the eight beats of the loop, so the cutoff ends where
        // it began, at 1500 Hz, after passing 2200 and 800 Hz.
        const double cutoff = 1500.0 + 700.0 * std::sin (twoPi * t * bpm / 480.0);
        s[i] = second.lowPass (first.lowPass (chord.next (rate), cutoff, rate), cutoff, rate);
    }
    fadeIn (s, 0.02, rate);
    fadeOut (s, 0.02, rate);
    normalise (s, 0.55);
    return s;
}

// Mixes into what is already there. A hit reaching past the end is cut off and does not wrap round
// to the start.
void addAt (Signal& loop, std::size_t start, const Signal& hit, double gain)
{
    for (std::size_t i = 0; i < hit.size() && start + i < loop.size(); ++i)
        loop[start + i] += gain * hit[i];
}

Signal topLoop (double rate, double bpm)
{
    Signal s (lengthFor (soundSeconds (12, bpm), rate));
    // Assembled from the very samples the Shaker, Closed Hat and Rim sounds are made of.
    const std::vector<float> shakerFloat = toFloat (shaker (rate)), hatFloat = toFloat (closedHat (rate)),
                             rimFloat = toFloat (rim (rate));
    // Going through float and back drops the extra double digits, so the loop is mixed from the
    // same values that the single sounds hand out.
    const Signal shakerHit (shakerFloat.begin(), shakerFloat.end());
    const Signal hatHit (hatFloat.begin(), hatFloat.end());
    const Signal rimHit (rimFloat.begin(), rimFloat.end());
    for (int step = 0; step < 16; ++step)
    {
        // Steps are sixteenth notes: at 120 bpm and 48 kHz step 3 starts at 0.5 * 3 * 0.25 * 48000
        // = 18000.
        const auto start = static_cast<std::size_t> ((60.0 / bpm) * step * 0.25 * rate);
        const double shakerGain = step % 2 == 1 ? 0.28 : (step % 4 == 0 ? 0.40 : 0.55);
        addAt (s, start, shakerHit, shakerGain);
        if (step % 4 == 2)
            addAt (s, start, hatHit, 0.8);
        if (step == 3 || step == 6 || step == 11 || step == 14)
            addAt (s, start, rimHit, 0.5);
    }
    // Steps 6 and 14 stack all three hits, so the level can only be set once the whole bar is
    // mixed.
    normalise (s, 0.6);
    return s;
}

Signal voxPhrase (double rate, double bpm)
{
    static constexpr int notes[8] = { 48, 51, 55, 53, 51, 50, 48, 48 };
    Signal s (lengthFor (soundSeconds (13, bpm), rate));
    const double beat = 60.0 / bpm;
    // Per-sample share of the remaining distance to the target pitch, for an 18 ms time constant:
    // about 0.00116 at 48 kHz. The pitch therefore slides between notes.
    const double glide = 1.0 - std::exp (-1.0 / (0.018 * rate));
    Glottis glottis;
    Vowel vowel;
    double sung = 130.813;
    int tunedBeat = -1;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The upper limit keeps a rounded-up t / beat from reading past the eight notes.
        const int b = std::min (7, static_cast<int> (std::floor (t / beat)));
        if (b != tunedBeat)
        {
            // Each beat opens with its vowel: "ah" on even beats, "oh" on odd ones.
            if (b % 2 == 0)
                vowel.tune (700.0, 1220.0, rate);
            else
                vowel.tune (480.0, 900.0, rate);
            tunedBeat = b;
        }

        const double target = hz (notes[b]) * std::pow (2.0, 0.0116667 * std::sin (twoPi * 5.3 * t));
        sung += (target - sung) * glide;

        // Beats 6 and 7 carry the same note and are sung as one, two beats long, so its level
        // stays up while the vowel changes at beat 7.
        const int noteBeat = std::min (b, 6);
        const double noteStart = noteBeat * beat;
        const double noteLength = noteBeat == 6 ? 2.0 * beat : 0.82 * beat;
        const double sinceStart = t - noteStart;
        const double untilEnd = noteStart + noteLength - t;
        // Rises over 20 ms and falls over 50 ms. Shorter notes last 0.82 beat, and in the gap
        // after them untilEnd is negative, so the outer max makes it silence instead of an
        // inverted signal.
        const double level = std::max (0.0, std::min ({ 1.0, sinceStart / 0.02, untilEnd / 0.05 }));

        s[i] = level * vowel.next (glottis.next (sung, rate));
    }
    normalise (s, 0.6);
    return s;
}

// Sound number `sound` as made at the voicing rate, in single precision as it is handed out.
std::vector<float> voiced (int sound, double bpm)
{
    const double rate = voicingRate;
    switch (sound)
    {
    case 0:
        return toFloat (clickPerc (rate));
    case 1:
        return toFloat (rim (rate));
    case 2:
        return toFloat (clap (rate));
    case 3:
        return toFloat (shaker (rate));
    case 4:
        return toFloat (closedHat (rate));
    case 5:
        return toFloat (subHit (rate));
    case 6:
        return toFloat (pluck (rate));
    case 7:
        return toFloat (stab (rate));
    case 8:
        return toFloat (bell (rate));
    case 9:
        return toFloat (bass (rate));
    case 10:
        return toFloat (voxAh (rate));
    case 11:
        return toFloat (pad (rate, bpm));
    case 12:
        return toFloat (topLoop (rate, bpm));
    default:
        return toFloat (voxPhrase (rate, bpm));
    }
}

// Refuses NaN and infinity as well as zero and below, before the rate reaches a division or a cast
// to a length.
bool usableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

// Sound number `sound` at `rate`: the voiced samples converted with the sample converter, then
// brought to the sound's own length at that rate, so a loop built on the tempo stays exactly as
// long as its bars there. The conversion can come out a few frames short of it (the voiced length
// was truncated at the voicing rate); those frames hold the last one.
std::vector<float> atRate (int sound, double rate, double bpm)
{
    const auto made = voiced (sound, bpm);
    std::vector<float> out;
    resampleSinc (made.data(), static_cast<int> (made.size()), out, voicingRate, rate);
    const float last = out.empty() ? 0.0f : out.back();
    // Trims or extends as needed. Sound 12 at 70 bpm has 164571 voiced samples, which cover 658284
    // at 192 kHz, while the length there is 658285; the missing sample repeats the last one.
    out.resize (lengthFor (soundSeconds (sound, bpm), rate), last);
    return out;
}
} // namespace

std::vector<float> synthRim (double rate)
{
    // The 120 is a mere filler: this sound has a fixed length and ignores the tempo.
    return usableRate (rate) ? atRate (1, rate, 120.0) : std::vector<float>();
}
std::vector<float> synthShaker (double rate)
{
    return usableRate (rate) ? atRate (3, rate, 120.0) : std::vector<float>();
}
std::vector<float> synthClosedHat (double rate)
{
    return usableRate (rate) ? atRate (4, rate, 120.0) : std::vector<float>();
}

juce::AudioBuffer<float> synthBuiltin (int sound, double rate, double bpm)
{
    if (sound < 0 || sound >= numBuiltinSounds || !usableRate (rate))
        return {};
    // The finite test comes first because clamp would hand a NaN straight through. An infinite
    // tempo also becomes 120, while zero or a negative one becomes 60, so later divisions by bpm
    // are well defined.
    const double tempo = std::clamp (std::isfinite (bpm) ? bpm : 120.0, 60.0, 200.0);

    const auto s = atRate (sound, rate, tempo);
    juce::AudioBuffer<float> buffer (2, static_cast<int> (s.size()));
    for (int ch = 0; ch < 2; ++ch)
        std::copy (s.begin(), s.end(), buffer.getWritePointer (ch));
    return buffer;
}
} // namespace tier
