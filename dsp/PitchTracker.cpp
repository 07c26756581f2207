#include "dsp/PitchTracker.h"

#include "dsp/SincDot.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tier
{
namespace
{
constexpr int ringMask = PitchTracker::ringSize - 1;
constexpr std::int64_t historyMask = PitchTracker::historySize - 1;

double usableRate (double rate)
{
    return (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0;
}

/** Squared difference of two equally long runs. Squares are summed in float across 32 partial
    sums (four 8-float vectors), so the loop needs no float-to-double conversion and, where FMA
    is available, one subtract and one fused multiply-add per 8 samples; each partial sum holds
    only n / 32 non-negative terms, so the result stays within float rounding of an all-double
    sum. The partials are added in double in a fixed order. */
TIER_ALWAYS_INLINE double squaredDifference (const float* a, const float* b, int n) noexcept
{
    constexpr int lanes = 32;
    float sums[lanes] = {};
    int j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        for (int k = 0; k < lanes; ++k)
        {
            const float d = a[j + k] - b[j + k];
            sums[k] += d * d;
        }
    }
    for (int k = 0; j < n; ++j, ++k)
    {
        const float d = a[j] - b[j];
        sums[k] += d * d;
    }
    double wide[8];
    for (int k = 0; k < 8; ++k)
        wide[k] = (static_cast<double> (sums[k]) + static_cast<double> (sums[k + 8]))
            + (static_cast<double> (sums[k + 16]) + static_cast<double> (sums[k + 24]));
    return ((wide[0] + wide[1]) + (wide[2] + wide[3])) + ((wide[4] + wide[5]) + (wide[6] + wide[7]));
}

/** Difference function with the window centred in the frame for every lag, normalised by its
    cumulative mean, into cmnd[0 .. maxLag]. */
TIER_ALWAYS_INLINE void fillNormalisedDifference (PitchTracker& t, int firstLag, int lastLag) noexcept
{
    const int maxLag = t.maxLag;
    const int w = t.window;
    if (firstLag <= 1)
    {
        t.cmnd[0] = 1.0f;
        t.running = 0.0;
        firstLag = 1;
    }
    double running = t.running;
    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        const int offset = (maxLag - lag) / 2;
        const double d = squaredDifference (t.frame + offset, t.frame + offset + lag, w);
        running += d;
        t.cmnd[lag] = running > 0.0 ? static_cast<float> (d * lag / running) : 1.0f;
    }
    t.running = running;
}

// The difference function is nearly all of the tracker's cost: on x86-64 an AVX2/FMA copy is
// built beside the baseline one and chosen once at load time.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
__attribute__ ((target ("avx2,fma"))) void fillNormalisedDifferenceAvx2 (PitchTracker& t, int firstLag,
                                                                         int lastLag) noexcept
{
    fillNormalisedDifference (t, firstLag, lastLag);
}

void fillNormalisedDifferencePlain (PitchTracker& t, int firstLag, int lastLag) noexcept
{
    fillNormalisedDifference (t, firstLag, lastLag);
}

const bool cpuHasAvx2 = sincdot::detectAvx2Fma();

void computeNormalisedDifference (PitchTracker& t, int firstLag, int lastLag) noexcept
{
    if (cpuHasAvx2)
        fillNormalisedDifferenceAvx2 (t, firstLag, lastLag);
    else
        fillNormalisedDifferencePlain (t, firstLag, lastLag);
}
#else
void computeNormalisedDifference (PitchTracker& t, int firstLag, int lastLag) noexcept
{
    fillNormalisedDifference (t, firstLag, lastLag);
}
#endif

void failAnalysis (PitchTracker& t)
{
    t.pitch = -1.0f;
    t.confidence = 0.0f;
    t.medianCount = 0;
}

/** Writes the current pitch into the history up to the hop index of the analysed window's centre. */
void writeHistory (PitchTracker& t, std::int64_t position)
{
    const std::int64_t numerator = position - static_cast<std::int64_t> (t.decimation) * (t.window / 2 + t.maxLag / 2);
    const std::int64_t h = numerator < 0 ? 0 : numerator / (static_cast<std::int64_t> (t.decimation) * t.hop);

    if (t.historyPos < 0 || h - t.historyPos > PitchTracker::historyReach)
        t.history[h & historyMask] = t.pitch; // too far from the last entry: the gap stays as it was
    else
        for (std::int64_t k = t.historyPos + 1; k <= h; ++k)
            t.history[k & historyMask] = t.pitch;

    t.historyPos = std::max (t.historyPos, h);
}
} // namespace

PitchTracker::PitchTracker()
{
    preparePitchTracker (*this, 48000.0);
}

void preparePitchTracker (PitchTracker& t, double rate)
{
    rate = usableRate (rate);
    // Bounded so that the lag range and the decimated rate stay meaningful at any rate.
    const double decimation = std::min (static_cast<double> (std::lround (rate / 11025.0)), 1.0e6);
    t.decimation = decimation < 2.0 ? 1 : static_cast<std::int32_t> (decimation);
    t.decRate = rate / t.decimation;
    t.maxLag = static_cast<std::int32_t> (std::min (500.0, std::trunc (t.decRate / 45.0)));
    t.minLag = static_cast<std::int32_t> (std::min (500.0, std::trunc (t.decRate / 1300.0)));
    if (t.minLag < 3)
        t.minLag = 2;
    t.window = 512;
    t.hop = 128;

    std::fill (std::begin (t.chroma), std::end (t.chroma), 0.0f);
    std::fill (std::begin (t.ring), std::end (t.ring), 0.0f);
    std::fill (std::begin (t.cmnd), std::end (t.cmnd), 0.0f);
    std::fill (std::begin (t.frame), std::end (t.frame), 0.0f);
    std::fill (std::begin (t.history), std::end (t.history), -1.0f);
    std::fill (std::begin (t.medianRing), std::end (t.medianRing), -1.0f);
    t.ringPos = 0;
    t.hopCount = 0;
    t.decimCount = 0;
    t.decimSum = 0.0f;
    t.medianCount = 0;
    t.historyPos = -1;
    t.pitch = -1.0f;
    t.confidence = 0.0f;
}

namespace
{
/** Starts the analysis of the newest window + maxLag samples: copies them (the ring moves on) and
    decides whether there is anything to analyse. Returns false when the analysis is already over. */
bool beginAnalysis (PitchTracker& t, std::int64_t position)
{
    const int n = t.window + t.maxLag;
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float v = t.ring[(t.ringPos - n + i) & ringMask];
        t.frame[i] = v;
        energy += static_cast<double> (v) * v;
    }
    t.analysedPosition = position;
    t.analysedRms = std::sqrt (energy / n);
    t.nextLag = 1;
    if (!(t.analysedRms > 0.004))
    {
        failAnalysis (t);
        writeHistory (t, position);
        t.nextLag = 0;
        return false;
    }
    return true;
}

void finishAnalysis (PitchTracker& t);

/** Computes the next share of the lags; the last share finishes the analysis. */
void continueAnalysis (PitchTracker& t, int lags)
{
    const int last = std::min (t.maxLag, t.nextLag + lags - 1);
    computeNormalisedDifference (t, t.nextLag, last);
    t.nextLag = last + 1;
    if (t.nextLag > t.maxLag)
    {
        t.nextLag = 0;
        finishAnalysis (t);
    }
}
} // namespace

void pushPitchSample (PitchTracker& t, float sample, std::int64_t position)
{
    t.decimSum += std::isfinite (sample) ? sample : 0.0f;
    if (++t.decimCount < t.decimation)
        return;

    t.ring[t.ringPos] = t.decimSum / static_cast<float> (t.decimation);
    t.ringPos = (t.ringPos + 1) & ringMask;
    t.decimSum = 0.0f;
    t.decimCount = 0;

    // The difference function is spread over the hop in equal shares, a share every so many
    // decimated samples, so that no host block, however small, carries a whole analysis.
    if (t.nextLag > 0 && t.hopCount % PitchTracker::shareSpacing == 0)
        continueAnalysis (t, (t.maxLag + PitchTracker::analysisShares - 1) / PitchTracker::analysisShares);

    if (++t.hopCount >= t.hop)
    {
        t.hopCount = 0;
        if (t.nextLag > 0) // the last analysis has not finished (cannot happen at the set spacing)
            continueAnalysis (t, t.maxLag);
        beginAnalysis (t, position);
    }
}

void analysePitchHop (PitchTracker& t, std::int64_t position)
{
    if (t.nextLag > 0)
        continueAnalysis (t, t.maxLag);
    if (beginAnalysis (t, position))
        continueAnalysis (t, t.maxLag);
}

namespace
{
/** Whether the newest steadyAnalyses notes found in a row lie within steadySemitones of each other. */
bool heldSteady (const PitchTracker& t)
{
    if (t.medianCount < PitchTracker::steadyAnalyses)
        return false;
    float low = t.medianRing[(t.medianCount - 1) % PitchTracker::medianSize], high = low;
    for (int k = 1; k < PitchTracker::steadyAnalyses; ++k)
    {
        const float note = t.medianRing[(t.medianCount - 1 - k) % PitchTracker::medianSize];
        low = std::min (low, note);
        high = std::max (high, note);
    }
    return high - low <= PitchTracker::steadySemitones;
}

void finishAnalysis (PitchTracker& t)
{
    const int maxLag = t.maxLag;
    const std::int64_t position = t.analysedPosition;
    const double rms = t.analysedRms;
    const auto finish = [&t, position] { writeHistory (t, position); };

    // The first dip below the absolute threshold, followed to its bottom; else the global minimum.
    int tau = 0;
    for (int lag = t.minLag; lag < maxLag; ++lag)
    {
        if (t.cmnd[lag] < 0.15f)
        {
            tau = lag;
            while (tau + 1 < maxLag && t.cmnd[tau + 1] < t.cmnd[tau])
                ++tau;
            break;
        }
    }
    if (tau == 0)
    {
        float best = 0.0f;
        for (int lag = t.minLag; lag < maxLag; ++lag)
        {
            if (tau == 0 || t.cmnd[lag] < best)
            {
                best = t.cmnd[lag];
                tau = lag;
            }
        }
    }

    if (!(tau > 0 && t.cmnd[tau] < 0.35f))
    {
        failAnalysis (t);
        return finish();
    }

    double refined = tau;
    if (tau != 1 && tau < maxLag - 1)
    {
        const double a = t.cmnd[tau - 1];
        const double b = t.cmnd[tau + 1];
        const double den = a + b - 2.0 * t.cmnd[tau];
        if (std::abs (den) > 1e-9)
            refined = tau + (a - b) * 0.5 / den;
    }

    const double frequency = t.decRate / refined;
    if (!(frequency > 30.0 && frequency < 2000.0))
    {
        failAnalysis (t);
        return finish();
    }

    const float note = static_cast<float> (12.0 * std::log2 (frequency / 440.0) + 69.0);
    const float conf = 1.0f - t.cmnd[tau];

    t.medianRing[t.medianCount % PitchTracker::medianSize] = note;
    t.medianCount += 1;
    if (t.medianCount > 1000000000) // a tone held for months: wrap without changing the ring slot order
        t.medianCount = PitchTracker::medianSize + t.medianCount % PitchTracker::medianSize;
    const int count = std::min<int> (t.medianCount, PitchTracker::medianSize);
    float sorted[PitchTracker::medianSize];
    for (int i = 0; i < count; ++i) // insertion sort of at most five values
    {
        int j = i;
        for (; j > 0 && sorted[j - 1] > t.medianRing[i]; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = t.medianRing[i];
    }
    const float median = sorted[count / 2];

    t.pitch = median;
    t.confidence = conf;
    // Only a note the source holds names a pitch class for the key. A drum's body glides and dies
    // within a few analyses, and a kick's thump below the lag range is read at the longest lag, where
    // the search ran out before the dip's bottom: its "pitch" is where the range ends, not a note.
    if (conf > 0.75f && tau < maxLag - 1 && heldSteady (t))
    {
        const long pitchClass = ((std::lround (median) % 12) + 12) % 12;
        t.chroma[pitchClass] += static_cast<float> (rms);
    }
    finish();
}
} // namespace

float pitchAt (const PitchTracker& t, std::int64_t position)
{
    if (position < 0 || t.historyPos < 0)
        return -1.0f;
    const std::int64_t k = std::min (position / (static_cast<std::int64_t> (t.decimation) * t.hop), t.historyPos);
    if (t.historyPos - k > PitchTracker::historyReach)
        return -1.0f;
    return t.history[k & historyMask];
}
} // namespace tier
