#include "dsp/KeyEstimate.h"

#include <cmath>

namespace tier
{
namespace
{
struct ProfileRow
{
    float minor;
    float major;
};

/** The Krumhansl-Kessler key profiles (probe-tone ratings by scale degree from the tonic), each
    with its own mean subtracted so that a correlation with them is a Pearson correlation. Built at
    compile time, so the audio thread never meets a first-use guard. */
struct KeyProfiles
{
    ProfileRow rows[12] {};
    float minorEnergy = 0.0f;
    float majorEnergy = 0.0f;
};

constexpr KeyProfiles makeProfiles()
{
    const float major[12] = { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
    const float minor[12] = { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };
    float majorMean = 0.0f, minorMean = 0.0f;
    for (int j = 0; j < 12; ++j)
    {
        majorMean += major[j];
        minorMean += minor[j];
    }
    majorMean /= 12.0f;
    minorMean /= 12.0f;

    KeyProfiles p;
    for (int j = 0; j < 12; ++j)
    {
        p.rows[j] = { minor[j] - minorMean, major[j] - majorMean };
        p.minorEnergy += p.rows[j].minor * p.rows[j].minor;
        p.majorEnergy += p.rows[j].major * p.rows[j].major;
    }
    return p;
}

constexpr KeyProfiles profiles = makeProfiles();
} // namespace

int estimateKey (const float chroma[12], float* score)
{
    float total = 0.0f;
    for (int i = 0; i < 12; ++i)
        total += chroma[i];
    if (! (total >= 0.000001f))
    {
        if (score != nullptr)
            *score = 0.0f;
        return -1;
    }

    const float mean = total / 12.0f;
    float centred[12];
    for (int i = 0; i < 12; ++i)
        centred[i] = chroma[i] - mean;

    const KeyProfiles& p = profiles;
    int bestKey = -1;
    float bestR = -1.0e9f;
    for (int key = 0; key < 24; ++key)
    {
        const int tonic = key % 12;
        const bool major = key < 12;
        float dot = 0.0f, chromaEnergy = 0.0f;
        for (int j = 0; j < 12; ++j)
        {
            const float c = centred[(tonic + j) % 12];
            dot += c * (major ? p.rows[j].major : p.rows[j].minor);
            chromaEnergy += c * c;
        }
        const float r = dot / std::sqrt ((major ? p.majorEnergy : p.minorEnergy) * chromaEnergy + 1e-12f);
        if (r > bestR)
        {
            bestR = r;
            bestKey = key;
        }
    }

    if (score != nullptr)
        *score = bestKey < 0 ? 0.0f : bestR;
    return bestKey;
}
} // namespace tier
