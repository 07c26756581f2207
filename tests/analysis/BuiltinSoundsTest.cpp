#include "analysis/BuiltinSounds.h"
#include "analysis/AnalyseSample.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Peak level after normalisation and fade-out length (seconds, 0 for none) of each sound.
struct Expected
{
    double peak;
    double fadeOutSeconds;
};
constexpr Expected expected[tier::numBuiltinSounds] = {
    { 0.7, 0.004 }, { 0.7, 0.005 }, { 0.7, 0.01 },  { 0.6, 0.006 }, { 0.6, 0.004 }, { 0.75, 0.02 }, { 0.7, 0.02 },
    { 0.7, 0.02 },  { 0.65, 0.05 }, { 0.75, 0.03 }, { 0.6, 0.12 },  { 0.55, 0.02 }, { 0.6, 0.0 },   { 0.6, 0.0 },
};

std::vector<float> channel (const juce::AudioBuffer<float>& b, int ch)
{
    return std::vector<float> (b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples());
}

// Energy (sum of squares over the rate, so seconds times level squared) of a sound in frequency
// bands, from one zero-padded FFT of the whole sound; the same signal at two rates gives the same
// figures in the bands both rates hold.
struct Spectrum
{
    std::vector<float> power; // |X(k)|^2 over the positive bins
    double rate = 0.0, binHz = 0.0, scale = 0.0;

    Spectrum (const std::vector<float>& x, double sampleRate)
        : rate (sampleRate)
    {
        int order = 1;
        while ((1u << order) < x.size())
            ++order;
        const auto size = static_cast<std::size_t> (1u << order);
        juce::dsp::FFT fft (order);
        std::vector<float> work (2 * size, 0.0f);
        std::copy (x.begin(), x.end(), work.begin());
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        power.resize (size / 2);
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] = work[k] * work[k];
        binHz = rate / static_cast<double> (size);
        scale = 2.0 / (static_cast<double> (size) * rate);
    }

    double energy (double lowHz, double highHz) const
    {
        double sum = 0.0;
        for (std::size_t k = 1; k < power.size(); ++k)
        {
            const double f = static_cast<double> (k) * binHz;
            if (f >= lowHz && f < highHz)
                sum += power[k];
        }
        return sum * scale;
    }
};

// A ratio of energies in decibels.
double decibels (double energyRatio)
{
    return 10.0 * std::log10 (std::max (energyRatio, 1e-30));
}

float peakOf (const std::vector<float>& v)
{
    float p = 0.0f;
    for (const float x : v)
        p = std::max (p, std::abs (x));
    return p;
}
} // namespace

TEST (BuiltinSounds, TableRows)
{
    const struct
    {
        const char* name;
        const char* category;
        bool tempoSynced;
    } rows[] = {
        { "Click Perc", "PERC", false },
        { "Rim", "PERC", false },
        { "Clap", "PERC", false },
        { "Shaker", "PERC", false },
        { "Closed Hat", "PERC", false },
        { "Sub Hit C1", "TONAL", false },
        { "Pluck C2", "TONAL", false },
        { "Stab Cm", "TONAL", false },
        { "Bell C3", "TONAL", false },
        { "Bass C1", "TONAL", false },
        { "Vox Ah C2", "VOICE", false },
        { "Pad Cm (2 bars)", "LOOPS", true },
        { "Top Loop (1 bar)", "LOOPS", true },
        { "Vox Phrase (2 bars)", "VOICE", true },
    };
    ASSERT_EQ (tier::builtinSounds.size(), std::size (rows));
    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        EXPECT_STREQ (tier::builtinSounds[i].name, rows[i].name) << i;
        EXPECT_STREQ (tier::builtinSounds[i].category, rows[i].category) << i;
        EXPECT_EQ (tier::builtinSounds[i].tempoSynced, rows[i].tempoSynced) << i;
    }
}

TEST (BuiltinSounds, LengthsAtOneRateAndTempo)
{
    // Durations times 48000, truncated; the tempo-synced ones at 120 BPM: two bars, one bar, two bars.
    const int lengths[tier::numBuiltinSounds]
        = { 3360, 4800, 13440, 5760, 3360, 21600, 26400, 21600, 72000, 29760, 105600, 192000, 96000, 192000 };
    for (int i = 0; i < tier::numBuiltinSounds; ++i)
    {
        const auto b = tier::synthBuiltin (i, 48000.0, 120.0);
        EXPECT_EQ (b.getNumChannels(), 2) << i;
        EXPECT_EQ (b.getNumSamples(), lengths[i]) << tier::builtinSounds[static_cast<std::size_t> (i)].name;
    }
    // The tempo is clamped to 60 .. 200 BPM and moves only the tempo-synced sounds.
    EXPECT_EQ (tier::synthBuiltin (11, 48000.0, 40.0).getNumSamples(), 384000);
    EXPECT_EQ (tier::synthBuiltin (11, 48000.0, 240.0).getNumSamples(), 115200);
    EXPECT_EQ (tier::synthBuiltin (12, 48000.0, 200.0).getNumSamples(), 57600);
    EXPECT_EQ (tier::synthBuiltin (13, 48000.0, 90.0).getNumSamples(), 256000);
    EXPECT_EQ (tier::synthBuiltin (8, 48000.0, 60.0).getNumSamples(), 72000);
    EXPECT_EQ (tier::synthBuiltin (0, 44100.0, 120.0).getNumSamples(), 3087);
    // Out of the table: nothing.
    EXPECT_EQ (tier::synthBuiltin (14, 48000.0, 120.0).getNumSamples(), 0);
    EXPECT_EQ (tier::synthBuiltin (-1, 48000.0, 120.0).getNumSamples(), 0);
}

TEST (BuiltinSounds, LevelFadesChannelsAndDeterminism)
{
    // The sounds are normalised and faded at 48 kHz; at another rate the conversion moves the
    // peak a little and leaves the last sample within its ripple of zero.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (int i = 0; i < tier::numBuiltinSounds; ++i)
        {
            SCOPED_TRACE (std::string (tier::builtinSounds[static_cast<std::size_t> (i)].name) + " at "
                          + std::to_string (rate));
            const auto a = tier::synthBuiltin (i, rate, 133.0);
            const auto b = tier::synthBuiltin (i, rate, 133.0);
            const auto left = channel (a, 0);
            ASSERT_EQ (left, channel (a, 1));
            ASSERT_EQ (b.getNumSamples(), a.getNumSamples());
            EXPECT_EQ (std::memcmp (left.data(), b.getReadPointer (0), left.size() * sizeof (float)), 0);

            const bool voicedHere = rate == 48000.0;
            if (voicedHere)
                EXPECT_NEAR (peakOf (left), expected[i].peak, 1e-6);
            else
                EXPECT_NEAR (20.0 * std::log10 (peakOf (left) / expected[i].peak), 0.0, 1.0);
            for (const float v : left)
                ASSERT_TRUE (std::isfinite (v));
            if (expected[i].fadeOutSeconds > 0.0)
            {
                const double ripple = voicedHere ? 0.0 : 1e-3;
                EXPECT_LE (std::abs (left.back()), ripple);
                // The fade-out is linear towards that zero: the sample before the last is at most
                // one fade step of the peak.
                const double step = 1.0 / std::trunc (expected[i].fadeOutSeconds * rate);
                EXPECT_LE (std::abs (left[left.size() - 2]), expected[i].peak * step + 1e-6 + ripple);
            }
        }
}

TEST (BuiltinSounds, SameSoundAndLengthAtEverySessionRate)
{
    // Each sound against what it is at 48 kHz, in the bands a rate holds: the whole level from 20 Hz
    // (to 20 kHz or short of the rate's edge) and each octave up to 10 kHz that carries more than a
    // ten-thousandth of the sound's whole energy. 133 BPM gives the loops lengths that are no whole
    // number of samples.
    const double bpm = 133.0;
    const double seconds[tier::numBuiltinSounds]
        = { 0.07, 0.1, 0.28, 0.12, 0.07, 0.45, 0.55, 0.45, 1.5, 0.62, 2.2, 480.0 / bpm, 240.0 / bpm, 480.0 / bpm };
    for (int i = 0; i < tier::numBuiltinSounds; ++i)
    {
        const auto reference = channel (tier::synthBuiltin (i, 48000.0, bpm), 0);
        const Spectrum at48 (reference, 48000.0);
        const double everything = at48.energy (0.0, 24000.0);
        for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (std::string (tier::builtinSounds[static_cast<std::size_t> (i)].name) + " at "
                          + std::to_string (rate));
            const auto sound = channel (tier::synthBuiltin (i, rate, bpm), 0);
            if (i == 1 || i == 3 || i == 4)
            {
                const auto part = i == 1 ? tier::synthRim : i == 3 ? tier::synthShaker : tier::synthClosedHat;
                EXPECT_EQ (sound, part (rate));
            }
            EXPECT_EQ (sound.size(), static_cast<std::size_t> (std::trunc (seconds[i] * rate)));
            EXPECT_NEAR (static_cast<double> (sound.size()) / rate, static_cast<double> (reference.size()) / 48000.0,
                         1.0 / std::min (rate, 48000.0));

            const Spectrum here (sound, rate);
            const double top = std::min (20000.0, 0.4 * rate);
            const double whole = at48.energy (20.0, top);
            EXPECT_NEAR (decibels (here.energy (20.0, top) / whole), 0.0, 0.5) << "20 Hz to " << top;
            for (double high = 10000.0; high > 30.0; high /= 2.0)
            {
                const double band = at48.energy (high / 2.0, std::min (high, top));
                if (band > 1e-4 * everything)
                {
                    EXPECT_NEAR (decibels (here.energy (high / 2.0, std::min (high, top)) / band), 0.0, 1.5)
                        << high / 2.0 << " to " << high << " Hz";
                }
            }
        }
    }
}

TEST (BuiltinSounds, RimHoldsNoiseOnlyInItsFirstTwoMilliseconds)
{
    // After 2 ms the Rim is exactly its two decaying partials, scaled by one normalisation factor.
    const double rate = 48000.0;
    const auto rim = tier::synthRim (rate);
    ASSERT_EQ (rim.size(), 4800u);
    EXPECT_EQ (channel (tier::synthBuiltin (1, rate, 120.0), 0), rim);
    const auto tonal = [&] (std::size_t i)
    {
        const double t = static_cast<double> (i) / rate;
        return (std::sin (2.0 * M_PI * 820.0 * t) + 0.6 * std::sin (2.0 * M_PI * 1730.0 * t)) * std::exp (-t / 0.018);
    };
    const std::size_t noiseEnd = 96, fadeStart = rim.size() - 240;
    double scale = 0.0;
    for (std::size_t i = noiseEnd; i < fadeStart; ++i)
        if (std::abs (tonal (i)) > 0.2)
        {
            scale = rim[i] / tonal (i);
            break;
        }
    ASSERT_GT (scale, 0.0);
    double tonalResidual = 0.0, noiseResidual = 0.0;
    for (std::size_t i = noiseEnd; i < fadeStart; ++i)
        tonalResidual = std::max (tonalResidual, std::abs (rim[i] - scale * tonal (i)));
    for (std::size_t i = 0; i < noiseEnd; ++i)
        noiseResidual = std::max (noiseResidual, std::abs (rim[i] - scale * tonal (i)));
    EXPECT_LT (tonalResidual, 1e-5);
    EXPECT_GT (noiseResidual, 0.05);
}

TEST (BuiltinSounds, TopLoopIsAssembledFromTheHits)
{
    // Rebuild the loop from the three hits on the sixteenth grid and compare up to the common scale.
    const double rate = 48000.0;
    const auto shaker = tier::synthShaker (rate), hat = tier::synthClosedHat (rate), rim = tier::synthRim (rate);
    for (const double bpm : { 120.0, 200.0 })
    {
        SCOPED_TRACE (bpm);
        const auto loop = channel (tier::synthBuiltin (12, rate, bpm), 0);
        std::vector<double> sum (loop.size(), 0.0);
        const auto add = [&] (const std::vector<float>& hit, std::size_t at, double gain)
        {
            for (std::size_t i = 0; i < hit.size() && at + i < sum.size(); ++i)
                sum[at + i] += gain * hit[i];
        };
        for (int step = 0; step < 16; ++step)
        {
            const auto at = static_cast<std::size_t> (60.0 / bpm * step * 0.25 * rate);
            add (shaker, at, step % 2 == 1 ? 0.28 : (step % 4 == 0 ? 0.4 : 0.55));
            if (step == 2 || step == 6 || step == 10 || step == 14)
                add (hat, at, 0.8);
            if (step == 3 || step == 6 || step == 11 || step == 14)
                add (rim, at, 0.5);
        }
        double peak = 0.0;
        for (const double v : sum)
            peak = std::max (peak, std::abs (v));
        for (std::size_t i = 0; i < loop.size(); ++i)
            ASSERT_NEAR (loop[i], sum[i] * 0.6 / peak, 1e-6) << "frame " << i;
        if (bpm == 200.0)
        {
            // The last shaker starts at 1.125 s and would run to 1.245 s: it is cut at 1.2 s.
            EXPECT_EQ (loop.size(), 57600u);
            EXPECT_NE (loop.back(), 0.0f);
        }
    }
}

TEST (BuiltinSounds, VoxPhraseSingsItsNotesWithGaps)
{
    // At 120 BPM each beat is 0.5 s; the notes on beats 0 to 5 stop after 0.82 beat, leaving silence.
    const double rate = 48000.0;
    const auto buffer = tier::synthBuiltin (13, rate, 120.0);
    const auto voice = channel (buffer, 0);
    for (int beat = 0; beat < 6; ++beat)
        for (std::size_t i = static_cast<std::size_t> ((beat + 0.821) * 0.5 * rate);
             i < static_cast<std::size_t> ((beat + 1) * 0.5 * rate); ++i)
            ASSERT_EQ (voice[i], 0.0f) << "beat " << beat << " frame " << i;

    const auto s = tier::analyseSample (buffer, "Vox Phrase (2 bars)", false, rate, rate, 120.0);
    ASSERT_NE (s, nullptr);
    const int notes[8] = { 48, 51, 55, 53, 51, 50, 48, 48 };
    for (int beat = 0; beat < 7; ++beat)
    {
        std::vector<float> pitches;
        for (std::size_t f = 0; f < s->framePitch.size(); ++f)
        {
            const double t = static_cast<double> (f) * s->pitchHop / rate;
            if (t > beat * 0.5 + 0.1 && t < beat * 0.5 + 0.35 && s->framePitch[f] >= 0.0f)
                pitches.push_back (s->framePitch[f]);
        }
        ASSERT_GT (pitches.size(), 30u) << "beat " << beat;
        std::nth_element (pitches.begin(), pitches.begin() + static_cast<std::ptrdiff_t> (pitches.size() / 2),
                          pitches.end());
        EXPECT_NEAR (pitches[pitches.size() / 2], notes[beat], 0.3) << "beat " << beat;
    }
}

TEST (BuiltinSounds, RootNotesOfThePitchedSounds)
{
    // Analysed at 48 kHz as the sample cache analyses them. The Bell is frequency-modulated with a
    // 3.5 : 1 ratio (915.689 / 261.626), so its waveform repeats at 130.813 Hz: its period, and so
    // its root note, is C2 (48), an octave below the C3 of its name.
    const double rate = 48000.0;
    const struct
    {
        int sound;
        float root;
    } cases[] = { { 5, 36.0f }, { 6, 48.0f }, { 8, 48.0f }, { 9, 36.0f }, { 10, 48.0f } };
    for (const auto& c : cases)
    {
        const auto* name = tier::builtinSounds[static_cast<std::size_t> (c.sound)].name;
        const auto s = tier::analyseSample (tier::synthBuiltin (c.sound, rate, 120.0), name, false, rate, rate, 120.0);
        ASSERT_NE (s, nullptr);
        EXPECT_NEAR (s->rootNote, c.root, 0.1f) << name;
        EXPECT_TRUE (s->tonal) << name;
    }
}
