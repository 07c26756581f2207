#include "dsp/BandMeter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tier
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

double usableRate (double rate) { return (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0; }

float onePoleCoef (double hz, double rate) { return static_cast<float> (1.0 - std::exp (-twoPi * hz / rate)); }
} // namespace

BandMeter::BandMeter() { prepareBandMeter (*this, 48000.0); }

void prepareBandMeter (BandMeter& m, double rate)
{
    rate = usableRate (rate);
    m.coef180 = onePoleCoef (180.0, rate);
    m.coef300 = onePoleCoef (300.0, rate);
    m.coef3000 = onePoleCoef (3000.0, rate);
    m.coef5000 = onePoleCoef (5000.0, rate);
    m.smooth = std::exp (-1.0 / (0.01 * rate));

    m.interval = static_cast<std::int32_t> (std::min (std::trunc (0.002 * rate), 1.0e9));
    if (m.interval < 9)
        m.interval = 8;
    m.span = static_cast<std::int32_t> (std::min (std::trunc (0.004 * rate), 1.0e9));

    std::fill (std::begin (m.ring), std::end (m.ring), BandMeter::Entry {});
    m.ringPos = 0;
    m.counter = 0;
    m.lowA = m.lowB = 0.0f;
    m.hpA = m.hpB = 0.0f;
    m.midA = m.midB = 0.0f;
    m.topA = m.topB = 0.0f;
    m.lowEnergy = m.midEnergy = m.highEnergy = 0.0;
}

void updateBands (BandMeter& m, float x)
{
    if (! std::isfinite (x)) // one bad sample must not poison the recursive filters for good
        x = 0.0f;
    m.lowA += (x - m.lowA) * m.coef180;
    m.lowB += (m.lowA - m.lowB) * m.coef180;
    const float low = m.lowB;

    // Second-order high-pass at 300 Hz (the input minus its low-passed self, twice), then a
    // second-order low-pass at 3 kHz.
    m.hpA += (x - m.hpA) * m.coef300;
    const float hp1 = x - m.hpA;
    m.hpB += (hp1 - m.hpB) * m.coef300;
    const float hp2 = hp1 - m.hpB;
    m.midA += (hp2 - m.midA) * m.coef3000;
    m.midB += (m.midA - m.midB) * m.coef3000;
    const float mid = m.midB;

    m.topA += (x - m.topA) * m.coef5000;
    const float top1 = x - m.topA;
    m.topB += (top1 - m.topB) * m.coef5000;
    const float high = top1 - m.topB;

    m.lowEnergy = m.smooth * m.lowEnergy + static_cast<double> (low) * low;
    m.midEnergy = m.smooth * m.midEnergy + static_cast<double> (mid) * mid;
    m.highEnergy = m.smooth * m.highEnergy + static_cast<double> (high) * high;

    if (++m.counter >= m.interval)
    {
        m.counter = 0;
        m.ring[m.ringPos] = { static_cast<float> (m.lowEnergy), static_cast<float> (m.midEnergy),
                              static_cast<float> (m.highEnergy) };
        m.ringPos = (m.ringPos + 1) & (BandMeter::ringSize - 1);
    }
}

int classifyBand (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    // Anything further back than the ring reaches reads its oldest entry; the bound keeps d + span from overflowing.
    const std::int64_t d = std::min<std::int64_t> (std::max<std::int64_t> (samplesSinceOnset, 0), std::int64_t { 1 } << 40);
    const std::int64_t k = std::min<std::int64_t> ((d + m.span) / std::max (m.interval, 1), BandMeter::ringSize - 2);
    const auto& ref = m.ring[(m.ringPos - 1 - k) & (BandMeter::ringSize - 1)];

    const double dLow = std::max (0.0, m.lowEnergy - ref.low);
    const double dMid = std::max (0.0, m.midEnergy - ref.mid);
    const double dHigh = std::max (0.0, m.highEnergy - ref.high);
    const double total = dLow + dMid + dHigh;

    if (! (total >= 1e-14))
        return 2;
    if (dLow / total >= 0.5)
        return 1;
    if (dLow / total < 0.25 && dHigh / total >= 0.5)
        return 3;
    return 2;
}
} // namespace tier
