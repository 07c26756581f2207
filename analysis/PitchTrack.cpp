#include "analysis/PitchTrack.h"

#include "dsp/AnalysisFilters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tier
{
PitchTrackLayout PitchTrackLayout::forRate (double rate)
{
    PitchTrackLayout l;
    l.decimation = std::max (1L, std::lround (rate / 12000.0));
    l.decRate = rate / l.decimation;
    l.hopDec = std::max (1L, std::lround (l.decRate * 0.005));
    l.pitchHop = l.decimation * l.hopDec;
    l.window = static_cast<int> (std::lround (l.decRate * 0.025));
    l.maxLag = std::min (static_cast<int> (l.decRate / 50.0), 420);
    l.minLag = std::max (2, static_cast<int> (l.decRate / 1100.0));
    l.markStep = std::max (1, static_cast<int> (rate / 12000.0));
    return l;
}

void PitchCandidates::offer (float lag, float value) noexcept
{
    if (count < capacity)
    {
        entries[static_cast<std::size_t> (count++)] = { lag, value };
        return;
    }
    // Entry 0 holds the shortest lag and stays; the weakest of the others may give way.
    std::size_t weakest = 1;
    for (std::size_t i = 2; i < entries.size(); ++i)
        if (entries[i].value > entries[weakest].value)
            weakest = i;
    if (entries[weakest].value > value)
        entries[weakest] = { lag, value };
}

namespace
{
constexpr float candidateThreshold = 0.6f;
// How much rougher than the best candidate a repeat below the searched lags may be and still count
// as the frame's period.
constexpr double shortPeriodMargin = 0.05;
constexpr double costCap = 1e9;
constexpr int minimumRunFrames = 5;

// Sum of squared differences of two runs of n samples; four partial sums keep the loop pipelined.
double squaredDifference (const float* a, const float* b, int n) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const double d0 = a[j] - b[j];
        const double d1 = a[j + 1] - b[j + 1];
        const double d2 = a[j + 2] - b[j + 2];
        const double d3 = a[j + 3] - b[j + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; j < n; ++j)
    {
        const double d = a[j] - b[j];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

// Copies `length` decimated samples from `start` on into `window`; samples outside the signal are 0.
void readFrame (const std::vector<float>& x, long start, int length, float* window) noexcept
{
    const long n = static_cast<long> (x.size());
    for (int i = 0; i < length; ++i)
    {
        const long k = start + i;
        window[i] = (k >= 0 && k < n) ? x[static_cast<std::size_t> (k)] : 0.0f;
    }
}

// Sum of squared differences between y[start + i] and y[start + i + shift] for i < length, with
// samples outside the signal counting as 0.
double shiftedDifference (const std::vector<float>& y, long start, long shift, long length) noexcept
{
    const long n = static_cast<long> (y.size());
    if (start >= 0 && start + length + shift <= n)
        return squaredDifference (y.data() + start, y.data() + start + shift, static_cast<int> (length));
    double sum = 0.0;
    for (long i = 0; i < length; ++i)
    {
        const long a = start + i, b = a + shift;
        const double va = (a >= 0 && a < n) ? y[static_cast<std::size_t> (a)] : 0.0;
        const double vb = (b >= 0 && b < n) ? y[static_cast<std::size_t> (b)] : 0.0;
        sum += (va - vb) * (va - vb);
    }
    return sum;
}

/** One pitch frame: its decimated window and where it sits in the band-limited full-rate signal. */
struct FrameView
{
    const float* window; // L decimated samples
    const std::vector<float>& full; // band-limited signal before decimation
    long centre; // the frame's centre, full-rate frames
};

// A dip of the normalised difference at a fractional lag (decimated samples) and its depth there.
struct Dip
{
    double lag;
    double depth;
};

// The dip whose bottom is the integer lag tau (1 <= tau <= maxLag), refined between its neighbours.
// Its depth is measured again at the refined lag on the full-rate signal: at high notes the period
// falls between two decimated lags, and the integer-lag value of the fundamental's dip is then much
// shallower than that of some multiple of the period that happens to land on a whole lag, which
// would make the path choose an octave below the note.
Dip measureDip (const FrameView& frame, const PitchTrackLayout& l, const std::vector<double>& diff,
                const std::vector<double>& meanDiff, int tau)
{
    const double prev = diff[static_cast<std::size_t> (tau - 1)];
    const double here = diff[static_cast<std::size_t> (tau)];
    const double next = diff[static_cast<std::size_t> (tau + 1)];
    const double den = prev + next - 2.0 * here;
    const double offset = std::abs (den) > 1e-9 ? 0.5 * (prev - next) / den : 0.0;
    const double lag = tau + offset;

    double depth = here;
    const double mean = meanDiff[static_cast<std::size_t> (tau)];
    if (l.decimation > 1 && mean > 0.0)
    {
        const long fullWindow = static_cast<long> (l.window) * l.decimation;
        const long shift = std::lround (lag * l.decimation);
        const double d = shiftedDifference (frame.full, frame.centre - (fullWindow + shift) / 2, shift, fullWindow);
        depth = std::min (here, d / l.decimation / mean);
    }
    return { lag, depth };
}

// The depth of a dip below the searched lags, found at the integer lag tau. There a period spans
// only a few decimated samples, and even the full-rate shift nearest the refined lag can miss the
// bottom by enough to make a clean tone look rough; the full-rate difference at the two shifts
// beside it places the bottom between them.
double shortDipDepth (const FrameView& frame, const PitchTrackLayout& l, const std::vector<double>& diff,
                      const std::vector<double>& meanDiff, int tau)
{
    const Dip dip = measureDip (frame, l, diff, meanDiff, tau);
    const double mean = meanDiff[static_cast<std::size_t> (tau)];
    if (l.decimation <= 1 || !(mean > 0.0))
        return dip.depth;
    const long fullWindow = static_cast<long> (l.window) * l.decimation;
    const long shift = std::lround (dip.lag * l.decimation);
    const auto at
        = [&] (long s) { return shiftedDifference (frame.full, frame.centre - (fullWindow + s) / 2, s, fullWindow); };
    const double a = at (shift - 1), b = at (shift), c = at (shift + 1);
    const double den = a + c - 2.0 * b;
    const double bottom = den > 0.0 ? std::max (0.0, b - (a - c) * (a - c) / (8.0 * den)) : b;
    return std::min (dip.depth, bottom / l.decimation / mean);
}

// The normalised difference d'(0 .. maxLag + 1) of one frame and its dips under the threshold.
// A frame that repeats at a lag below the searched range as well as at every candidate (within
// shortPeriodMargin) holds a tone too high to name: its candidates would all be multiples of its
// period, an octave or more below the note, so it keeps none and the frame is unvoiced.
void findCandidates (const FrameView& frame, const PitchTrackLayout& l, std::vector<double>& diff,
                     std::vector<double>& meanDiff, PitchCandidates& out)
{
    const float* s = frame.window;
    const int maxLag = l.maxLag;
    diff[0] = 1.0;
    double running = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const int c = (maxLag - tau) / 2;
        const double d = squaredDifference (s + c, s + c + tau, l.window);
        running += d;
        meanDiff[static_cast<std::size_t> (tau)] = running / tau;
        diff[static_cast<std::size_t> (tau)] = running > 0.0 ? d * tau / running : 1.0;
    }
    diff[static_cast<std::size_t> (maxLag + 1)] = 1.0;

    const auto isDip = [&diff] (int tau)
    {
        const double here = diff[static_cast<std::size_t> (tau)];
        return here < candidateThreshold && here < diff[static_cast<std::size_t> (tau - 1)]
            && here <= diff[static_cast<std::size_t> (tau + 1)];
    };

    out.count = 0;
    float deepest = 1.0f;
    for (int tau = l.minLag + 1; tau <= maxLag - 1; ++tau)
    {
        if (!isDip (tau))
            continue;
        const Dip dip = measureDip (frame, l, diff, meanDiff, tau);
        out.offer (static_cast<float> (dip.lag), static_cast<float> (dip.depth));
        deepest = std::min (deepest, static_cast<float> (dip.depth));
    }
    if (out.count == 0)
        return;

    for (int tau = 2; tau <= l.minLag; ++tau)
        if (isDip (tau) && shortDipDepth (frame, l, diff, meanDiff, tau) <= deepest + shortPeriodMargin)
        {
            out.count = 0;
            return;
        }
}

double midiFromLag (double decRate, double lag)
{
    return 69.0 + 12.0 * std::log2 ((decRate / lag) / 440.0);
}
} // namespace

void dropShortVoicedRuns (std::vector<float>& framePitch)
{
    const std::size_t n = framePitch.size();
    for (std::size_t f = 0; f < n;)
    {
        if (framePitch[f] < 0.0f)
        {
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < n && framePitch[end] >= 0.0f)
            ++end;
        if (end - f < static_cast<std::size_t> (minimumRunFrames))
            std::fill (framePitch.begin() + static_cast<std::ptrdiff_t> (f),
                       framePitch.begin() + static_cast<std::ptrdiff_t> (end), -1.0f);
        f = end;
    }
}

std::vector<float> trackPitch (const std::vector<float>& mono, double rate)
{
    const PitchTrackLayout l = PitchTrackLayout::forRate (rate);

    // Band-limit and decimate to about 12 kHz.
    const double cutoff = std::min (0.45 * rate, 0.42 * l.decRate);
    const std::vector<float> full = lowPassTwice (mono, cutoff, rate);
    const std::vector<float> x = takeEvery (full, l.decimation);
    const int decN = static_cast<int> (x.size());

    // Frames and their levels.
    const int nFrames = decN / l.hopDec + 1;
    std::vector<float> framePitch (static_cast<std::size_t> (nFrames), -1.0f);
    const int frameLength = l.window + l.maxLag;
    if (frameLength > decN || l.window < 1 || l.maxLag <= l.minLag + 1)
        return framePitch;

    std::vector<float> frame (static_cast<std::size_t> (frameLength));
    std::vector<float> frameRms (static_cast<std::size_t> (nFrames));
    float maxRms = 0.0f;
    for (int f = 0; f < nFrames; ++f)
    {
        readFrame (x, static_cast<long> (f) * l.hopDec - frameLength / 2, l.window, frame.data());
        double sum = 0.0;
        for (int j = 0; j < l.window; ++j)
            sum += static_cast<double> (frame[static_cast<std::size_t> (j)]) * frame[static_cast<std::size_t> (j)];
        const float rms = static_cast<float> (std::sqrt (sum / l.window));
        frameRms[static_cast<std::size_t> (f)] = rms;
        maxRms = std::max (maxRms, rms);
    }
    const float threshold = std::max (maxRms * 0.012f, 0.0001f);

    // Candidates. A frame below the silence threshold pays a penalty of 1 on every candidate,
    // which no path can recover from against the free unvoiced state, so its candidates are not
    // searched at all: the chosen path is the same.
    std::vector<PitchCandidates> candidates (static_cast<std::size_t> (nFrames));
    std::vector<double> diff (static_cast<std::size_t> (l.maxLag + 2));
    std::vector<double> meanDiff (diff.size());
    for (int f = 0; f < nFrames; ++f)
    {
        if (frameRms[static_cast<std::size_t> (f)] < threshold)
            continue;
        readFrame (x, static_cast<long> (f) * l.hopDec - frameLength / 2, frameLength, frame.data());
        const FrameView view { frame.data(), full, static_cast<long> (f) * l.pitchHop };
        findCandidates (view, l, diff, meanDiff, candidates[static_cast<std::size_t> (f)]);
    }

    // Minimum-cost path; state 0 is unvoiced, state j + 1 is candidate j.
    constexpr int states = PitchCandidates::capacity + 1;
    std::vector<std::uint8_t> back (static_cast<std::size_t> (nFrames) * states, 0);
    std::array<double, states> cost {}, nextCost {};
    const float minLag = static_cast<float> (l.minLag);

    auto localCost = [&] (const PitchCandidates::Candidate& c, float penalty)
    { return static_cast<double> (0.015f * std::log2 (c.lag / minLag) + c.value + penalty); };

    for (int f = 0; f < nFrames; ++f)
    {
        const auto& cands = candidates[static_cast<std::size_t> (f)];
        const bool loud = frameRms[static_cast<std::size_t> (f)] >= threshold;
        const double unvoiced = loud ? 0.22 : 0.0;
        const float penalty = loud ? 0.0f : 1.0f;
        std::uint8_t* bp = back.data() + static_cast<std::size_t> (f) * states;

        if (f == 0)
        {
            cost[0] = unvoiced;
            for (int j = 0; j < cands.count; ++j)
                cost[static_cast<std::size_t> (j + 1)]
                    = localCost (cands.entries[static_cast<std::size_t> (j)], penalty);
            continue;
        }

        const auto& prev = candidates[static_cast<std::size_t> (f - 1)];
        {
            double best = std::min (cost[0], costCap);
            std::uint8_t from = 0;
            for (int q = 0; q < prev.count; ++q)
            {
                const double v = cost[static_cast<std::size_t> (q + 1)] + 0.14;
                if (v < best)
                {
                    best = v;
                    from = static_cast<std::uint8_t> (q + 1);
                }
            }
            nextCost[0] = unvoiced + best;
            bp[0] = from;
        }
        for (int j = 0; j < cands.count; ++j)
        {
            const auto& c = cands.entries[static_cast<std::size_t> (j)];
            double best = std::min (cost[0] + 0.14, costCap);
            std::uint8_t from = 0;
            for (int q = 0; q < prev.count; ++q)
            {
                const float prevLag = prev.entries[static_cast<std::size_t> (q)].lag;
                const double jump = std::min (1.5, 1.2 * std::abs (std::log2 (static_cast<double> (prevLag) / c.lag)));
                const double v = cost[static_cast<std::size_t> (q + 1)] + jump;
                if (v < best)
                {
                    best = v;
                    from = static_cast<std::uint8_t> (q + 1);
                }
            }
            nextCost[static_cast<std::size_t> (j + 1)] = localCost (c, penalty) + best;
            bp[j + 1] = from;
        }
        cost = nextCost;
    }

    const auto& lastCands = candidates[static_cast<std::size_t> (nFrames - 1)];
    int state = 0;
    double bestEnd = cost[0];
    for (int j = 0; j < lastCands.count; ++j)
        if (cost[static_cast<std::size_t> (j + 1)] < bestEnd)
        {
            bestEnd = cost[static_cast<std::size_t> (j + 1)];
            state = j + 1;
        }
    if (bestEnd >= costCap)
        state = 0;

    for (int f = nFrames - 1; f >= 0; --f)
    {
        if (state > 0)
        {
            const float lag
                = candidates[static_cast<std::size_t> (f)].entries[static_cast<std::size_t> (state - 1)].lag;
            framePitch[static_cast<std::size_t> (f)] = static_cast<float> (midiFromLag (l.decRate, lag));
        }
        state = back[static_cast<std::size_t> (f) * states + static_cast<std::size_t> (state)];
    }

    // Voiced runs too short to be a note are dropped.
    dropShortVoicedRuns (framePitch);
    return framePitch;
}
} // namespace tier
