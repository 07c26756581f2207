#pragma once

// Measurements for listening through a render: the fundamental of a steady tone, the energy of one
// frequency over time, and where two alternating tones hand over. All computed from the signal
// alone (plain time-domain arithmetic), so they stay independent of the code under test.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tiertest
{
/** Fundamental in Hz of a steady periodic stretch x[from .. from + count) whose pitch lies within a
    semitone of nearHz: the normalised autocorrelation's best lag in that range, refined by a
    parabola through its neighbours. 0 when the stretch is silent or too short. */
inline double measureHz (const std::vector<float>& x, std::size_t from, std::size_t count, double rate, double nearHz)
{
    const auto lagLo = (std::size_t) std::floor (rate / (nearHz * 1.06));
    const auto lagHi = (std::size_t) std::ceil (rate / (nearHz / 1.06));
    if (from + count + lagHi + 1 > x.size() || lagLo < 2)
        return 0.0;
    auto corr = [&] (std::size_t lag)
    {
        double s = 0.0, e0 = 0.0, e1 = 0.0;
        for (std::size_t i = from; i < from + count; ++i)
        {
            s += (double) x[i] * x[i + lag];
            e0 += (double) x[i] * x[i];
            e1 += (double) x[i + lag] * x[i + lag];
        }
        return e0 > 0.0 && e1 > 0.0 ? s / std::sqrt (e0 * e1) : 0.0;
    };
    std::size_t best = lagLo;
    double bestValue = -2.0;
    for (std::size_t lag = lagLo; lag <= lagHi; ++lag)
        if (const double c = corr (lag); c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    if (bestValue <= 0.0)
        return 0.0;
    const double a = corr (best - 1), b = bestValue, c = corr (best + 1);
    const double den = a - 2.0 * b + c;
    const double offset = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
    return rate / ((double) best + offset);
}

inline double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

/** Power of the component at hz, per frame: the signal mixed down by hz and smoothed by two
    one-pole low-passes in a row, each with a time constant of smoothFrames (about 2 x smoothFrames
    of delay; neighbours 100 Hz away are some 20 dB down at the default). */
inline std::vector<double> bandPower (const std::vector<float>& x, double rate, double hz, double smoothFrames = 240.0)
{
    std::vector<double> power (x.size());
    const double a = std::exp (-1.0 / smoothFrames);
    const double w = 6.283185307179586476925286766559 * hz / rate;
    double re1 = 0.0, im1 = 0.0, re2 = 0.0, im2 = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double phase = std::fmod (w * (double) i, 6.283185307179586476925286766559);
        re1 = a * re1 + (1.0 - a) * x[i] * std::cos (phase);
        im1 = a * im1 + (1.0 - a) * x[i] * std::sin (phase);
        re2 = a * re2 + (1.0 - a) * re1;
        im2 = a * im2 + (1.0 - a) * im1;
        power[i] = re2 * re2 + im2 * im2;
    }
    return power;
}

/** Root mean square of x[from .. from + count). */
inline double rms (const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double s = 0.0;
    const std::size_t to = std::min (x.size(), from + count);
    for (std::size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return to > from ? std::sqrt (s / (double) (to - from)) : 0.0;
}

/** First samples of the sounds in x: where |x| passes `threshold` after 20 ms below it. */
inline std::vector<long> soundStarts (const std::vector<float>& x, double rate, float threshold = 0.02f)
{
    std::vector<long> starts;
    const long gap = (long) (0.02 * rate);
    long quiet = gap;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs (x[i]) > threshold)
        {
            if (quiet >= gap)
                starts.push_back ((long) i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return starts;
}
} // namespace tiertest
