#pragma once

// Test material for the musical analysis: tones, chords and click loops computed from first
// principles, and a helper that fills a sample record the way the import pipeline does before the
// pitch, key and class steps run.

#include "analysis/SampleData.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tiertest
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline double noteHz (double midi)
{
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

enum class Timbre
{
    sine,
    saw, // all harmonics at 1/h
    square, // odd harmonics at 1/h
    flute, // a strong fundamental and three weak overtones
    strongSecond, // the fundamental and its second harmonic at the same level
};

inline double harmonicLevel (Timbre timbre, int h)
{
    switch (timbre)
    {
    case Timbre::sine:
        return h == 1 ? 1.0 : 0.0;
    case Timbre::saw:
        return 1.0 / h;
    case Timbre::square:
        return h % 2 == 1 ? 1.0 / h : 0.0;
    case Timbre::flute:
    {
        static constexpr double levels[] = { 1.0, 0.4, 0.15, 0.05 };
        return h <= 4 ? levels[h - 1] : 0.0;
    }
    case Timbre::strongSecond:
        return h <= 2 ? 1.0 : 0.0;
    }
    return 0.0;
}

/** Adds a steady harmonic tone (partials below 0.45 x rate, fixed phases) into `out` from frame
    `start` for `frames` frames, with 5 ms linear ramps at both ends. */
inline void addTone (std::vector<float>& out, double rate, double midi, Timbre timbre, double level, std::size_t start,
                     std::size_t frames)
{
    const double f = noteHz (midi);
    const std::size_t ramp = static_cast<std::size_t> (0.005 * rate);
    const std::size_t count = std::min (frames, out.size() > start ? out.size() - start : 0);
    std::vector<double> v (count, 0.0);
    for (int h = 1; h * f < 0.45 * rate && h < 64; ++h)
    {
        const double a = harmonicLevel (timbre, h);
        if (a <= 0.0)
            continue;
        // Each partial by a rotating phasor, renormalised now and then against drift.
        const double w = twoPi * h * f / rate;
        const double cw = std::cos (w), sw = std::sin (w);
        double re = std::cos (0.7 * h), im = std::sin (0.7 * h);
        for (std::size_t i = 0; i < count; ++i)
        {
            v[i] += a * im;
            const double r = re * cw - im * sw;
            im = re * sw + im * cw;
            re = r;
            if ((i & 1023) == 1023)
            {
                const double norm = 1.0 / std::sqrt (re * re + im * im);
                re *= norm;
                im *= norm;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        double env = 1.0;
        if (i < ramp)
            env = static_cast<double> (i) / static_cast<double> (ramp);
        else if (frames - i < ramp)
            env = static_cast<double> (frames - i) / static_cast<double> (ramp);
        out[start + i] += static_cast<float> (level * env * v[i]);
    }
}

inline std::vector<float> tone (double rate, double seconds, double midi, Timbre timbre, double level = 0.4)
{
    std::vector<float> out (static_cast<std::size_t> (seconds * rate));
    addTone (out, rate, midi, timbre, level, 0, out.size());
    return out;
}

/** A record holding `mono` as both channels at `rate`, with numFrames and peak set as the import
    pipeline sets them before the pitch step. */
inline tier::SampleData recordOf (const std::vector<float>& mono, double rate, const char* name = "test")
{
    tier::SampleData s;
    s.name = name;
    s.rate = rate;
    s.sourceRate = rate;
    s.left = mono;
    s.right = mono;
    s.numFrames = static_cast<std::int32_t> (mono.size());
    for (const float v : mono)
        s.peak = std::max (s.peak, std::abs (v));
    return s;
}
} // namespace tiertest
