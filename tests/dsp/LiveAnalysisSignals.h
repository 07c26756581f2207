#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Synthetic guide material for the live analysis tests: tones, clicks and noise bursts with
// known start positions.
namespace tiertest::signals
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** Deterministic white noise in -1..1 (a 32-bit LCG), so failures reproduce. */
struct Noise
{
    std::uint32_t state = 12345u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<double> (state) / 2147483648.0 - 1.0);
    }
};

inline std::vector<float> silence (double seconds, double rate)
{
    return std::vector<float> (static_cast<size_t> (seconds * rate), 0.0f);
}

/** Adds a sine of the given frequency and amplitude from startSample for seconds. */
inline void addSine (std::vector<float>& out, double rate, std::int64_t startSample, double seconds, double hz,
                     float amplitude)
{
    const auto length = static_cast<std::int64_t> (seconds * rate);
    for (std::int64_t i = 0; i < length && startSample + i < static_cast<std::int64_t> (out.size()); ++i)
        out[static_cast<size_t> (startSample + i)] +=
            amplitude * static_cast<float> (std::sin (twoPi * hz * static_cast<double> (i) / rate));
}

/** Adds a click: white noise with an exponential decay (time constant decayMs), like a stick hit. */
inline void addClick (std::vector<float>& out, double rate, std::int64_t startSample, float amplitude,
                      double decayMs = 3.0, std::uint32_t seed = 1u)
{
    Noise noise { seed };
    const auto length = static_cast<std::int64_t> (decayMs * 8.0 * 0.001 * rate);
    for (std::int64_t i = 0; i < length && startSample + i < static_cast<std::int64_t> (out.size()); ++i)
        out[static_cast<size_t> (startSample + i)] +=
            amplitude * noise.next() * static_cast<float> (std::exp (-static_cast<double> (i) / (decayMs * 0.001 * rate)));
}

/** Adds a tone burst: a sine with a 1 ms rise and an exponential decay (time constant decayMs). */
inline void addToneBurst (std::vector<float>& out, double rate, std::int64_t startSample, double hz, float amplitude,
                          double decayMs)
{
    const auto length = static_cast<std::int64_t> (decayMs * 8.0 * 0.001 * rate);
    const double rise = 0.001 * rate;
    for (std::int64_t i = 0; i < length && startSample + i < static_cast<std::int64_t> (out.size()); ++i)
    {
        const double t = static_cast<double> (i);
        const double envelope = std::min (1.0, t / rise) * std::exp (-t / (decayMs * 0.001 * rate));
        out[static_cast<size_t> (startSample + i)] +=
            amplitude * static_cast<float> (envelope * std::sin (twoPi * hz * t / rate));
    }
}
} // namespace tiertest::signals
