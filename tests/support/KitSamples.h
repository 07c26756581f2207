#pragma once

// Recorded drums for the tests that listen to a real kit: Hydrogen's GMRockKit (Debian's
// hydrogen-data, installed by scripts/install-deps.sh), read without any audio library.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tiertest
{
inline const std::string kitFolder = "/usr/share/hydrogen/data/drumkits/GMRockKit/";

/** A 16-bit PCM WAV file's samples as mono floats (empty when it is not one); its rate in rate. */
inline std::vector<float> readWav16 (const std::string& path, double& rate)
{
    std::vector<float> out;
    FILE* f = std::fopen (path.c_str(), "rb");
    if (f == nullptr)
        return out;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
        bytes.insert (bytes.end(), buffer, buffer + n);
    std::fclose (f);
    const auto u16 = [&] (size_t at) { return static_cast<unsigned> (bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&] (size_t at) { return u16 (at) | u16 (at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0
        || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return out;
    unsigned channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const size_t size = u32 (at + 4), body = at + 8;
        if (std::memcmp (bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size())
        {
            channels = u16 (body + 2);
            rate = u32 (body + 4);
            bits = u16 (body + 14);
        }
        else if (std::memcmp (bytes.data() + at, "data", 4) == 0 && channels > 0 && bits == 16)
        {
            const size_t frames = std::min (size, bytes.size() - body) / (2 * channels);
            for (size_t i = 0; i < frames; ++i)
            {
                float sum = 0.0f;
                for (unsigned c = 0; c < channels; ++c)
                    sum += static_cast<float> (static_cast<std::int16_t> (u16 (body + 2 * (i * channels + c))))
                        / 32768.0f;
                out.push_back (sum / static_cast<float> (channels));
            }
        }
        at = body + size + (size & 1);
    }
    return out;
}
} // namespace tiertest
