#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tier
{
/** Second-order Butterworth low-pass (Q = 1/sqrt 2, the bilinear "cookbook" biquad) in transposed
    direct form II with double-precision state. Used by the offline analysis to band-limit the mono
    mix before decimating it for the pitch and key steps, and to smooth the signal the pitch marks
    are searched on. Plain value type; each analysis owns its own. Cutoff and rate in Hz. */
struct AnalysisLowPass
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    AnalysisLowPass (double cutoffHz, double rate)
    {
        const double w = 2.0 * 3.14159265358979323846 * cutoffHz / rate;
        const double cosW = std::cos (w);
        const double alpha = std::sin (w) / 1.41421356;
        const double norm = 1.0 + alpha;
        b0 = (1.0 - cosW) / 2.0 / norm;
        b2 = b0;
        b1 = (1.0 - cosW) / norm;
        a1 = -2.0 * cosW / norm;
        a2 = (1.0 - alpha) / norm;
    }

    void reset() noexcept { z1 = z2 = 0.0; }

    /** One sample through the section; the result is rounded to float as the stored signal is. */
    float process (float x) noexcept
    {
        const double in = x;
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return static_cast<float> (y);
    }
};

/** Runs `input` through two identical low-pass sections in cascade; the first section's output is
    rounded to float before it enters the second. Returns the filtered signal, same length. */
inline std::vector<float> lowPassTwice (const std::vector<float>& input, double cutoffHz, double rate)
{
    std::vector<float> out (input.size());
    AnalysisLowPass first (cutoffHz, rate), second (cutoffHz, rate);
    for (std::size_t i = 0; i < input.size(); ++i)
        out[i] = second.process (first.process (input[i]));
    return out;
}

/** Every `step`-th value of `input` starting with the first (values 0, step, 2 step, ...). */
inline std::vector<float> takeEvery (const std::vector<float>& input, int step)
{
    if (step < 1)
        step = 1;
    std::vector<float> out;
    out.reserve (input.size() / static_cast<std::size_t> (step) + 1);
    for (std::size_t i = 0; i < input.size(); i += static_cast<std::size_t> (step))
        out.push_back (input[i]);
    return out;
}

/** The two-section low-pass of lowPassTwice, keeping only every `step`-th output. */
inline std::vector<float> lowPassAndDecimate (const std::vector<float>& input, double cutoffHz, double rate, int step)
{
    if (step < 1)
        step = 1;
    std::vector<float> out;
    out.reserve (input.size() / static_cast<std::size_t> (step) + 1);
    AnalysisLowPass first (cutoffHz, rate), second (cutoffHz, rate);
    int phase = 0;
    for (const float x : input)
    {
        const float y = second.process (first.process (x));
        if (phase == 0)
            out.push_back (y);
        if (++phase == step)
            phase = 0;
    }
    return out;
}
} // namespace tier
