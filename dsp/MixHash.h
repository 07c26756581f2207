#pragma once

#include <cstdint>

namespace tier
{
/** The engine's deterministic 32-bit hash (wrapping unsigned arithmetic), keyed by song position or
    hit count and the user's seed, so that identical passes over the song repeat exactly. Pure. */
inline std::uint32_t mixHashStart (std::uint32_t a, std::uint32_t seed) noexcept
{
    return (a * 0x85EBCA77u + 0xC1CF3FC3u) ^ (seed * 0x9E3779B1u);
}

inline std::uint32_t mixHashFinish (std::uint32_t h) noexcept
{
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h;
}

/** Hash of a and seed with a third input b and its constant k. */
inline std::uint32_t mixHash (std::uint32_t a, std::uint32_t seed, std::uint32_t b, std::uint32_t k) noexcept
{
    return mixHashFinish ((b * 0xC2B2AE3Du + k) ^ mixHashStart (a, seed));
}

/** Hash of a and seed alone. */
inline std::uint32_t mixHash (std::uint32_t a, std::uint32_t seed) noexcept
{
    return mixHashFinish (mixHashStart (a, seed) ^ 0x0AD5B16Au);
}

/** A hash as a value in [0, 1]. */
inline double hashUnit (std::uint32_t h) noexcept
{
    return (double) ((h & 0xFFFFFFu) ^ (h >> 15)) / 16777215.0;
}

/** A hash folded for picking among a few choices with a modulo. */
inline std::uint32_t hashFold (std::uint32_t h) noexcept
{
    return h ^ (h >> 15);
}
} // namespace tier
