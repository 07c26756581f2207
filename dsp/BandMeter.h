#pragma once

#include <cstdint>

namespace tier
{
/** Three-band energy meter that tells kick, snare and hat hits apart.

    Splits the signal into a low band (below 180 Hz), a mid band (300 Hz .. 3 kHz) and a high band
    (above 5 kHz) with cascaded one-pole filters, keeps a leaky sum of each band's squared signal
    (10 ms time constant) and stores the three sums in a 64-entry ring every ~2 ms. classifyBand
    compares the sums now with those from just before a hit's onset and names the band that rose.

    A plain record with no heap storage, used by one thread: the engine holds two on the audio
    thread. prepareBandMeter runs when the engine is prepared; updateBands and classifyBand are
    allocation- and lock-free. Energies are sums of squared sample values. */
struct BandMeter
{
    static constexpr int ringSize = 64; // power of two

    struct Entry
    {
        float low = 0.0f;
        float mid = 0.0f;
        float high = 0.0f;
    };

    BandMeter();

    Entry ring[ringSize] {};
    std::int32_t ringPos = 0;
    std::int32_t interval = 96; // samples between two ring entries
    std::int32_t counter = 0;
    std::int32_t span = 192; // samples looked back before an onset for the reference energies
    float lowA = 0.0f, lowB = 0.0f;
    float hpA = 0.0f, hpB = 0.0f;
    float midA = 0.0f, midB = 0.0f;
    float topA = 0.0f, topB = 0.0f;
    float coef180 = 0.0f, coef300 = 0.0f, coef3000 = 0.0f, coef5000 = 0.0f;
    double lowEnergy = 0.0, midEnergy = 0.0, highEnergy = 0.0;
    double smooth = 0.0;
};

/** Computes the coefficients, interval and span for the rate and clears every state. A rate that
    is not a positive finite number is taken as 48000 Hz. */
void prepareBandMeter (BandMeter& meter, double rate);

/** Feeds one sample. */
void updateBands (BandMeter& meter, float sample);

/** Band of a hit whose onset lies samplesSinceOnset samples back: 1 low (kick), 2 mid (snare),
    3 high (hat). Mid when no band's energy rose. */
int classifyBand (const BandMeter& meter, std::int64_t samplesSinceOnset);
} // namespace tier
