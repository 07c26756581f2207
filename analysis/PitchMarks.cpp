/*
 * Lays marks over a signal in two passes. The first walks outwards from one anchor peak in each
 * voiced run, a period at a time, matching the waveform around the last mark against candidate
 * positions on a decimated copy and then on the filtered signal. The second merges those marks
 * with evenly spaced fillers into two parallel output vectors. The constructor prepares both
 * signal copies, and the pitch track supplies the run limits and the expected period at each step.
 * Very short inputs bypass all this and get fillers only.
 */
#include "analysis/PitchMarks.h"

#include "analysis/PitchTrack.h"
#include "dsp/AnalysisFilters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tier
{
namespace
{
constexpr int shortSampleFrames = 64;
constexpr double fillerSeconds = 0.005;

// Dot product of a[aStart ..] and b[bStart ..] over `length` samples, and the energy of the b run;
// samples outside either signal count as 0.
struct WindowMatch
{
    double dot = 0.0;
    double energy = 0.0;
};

WindowMatch matchWindows (const std::vector<float>& a, long aStart, const std::vector<float>& b, long bStart,
                          long length)
{
    WindowMatch r;
    const long bSize = static_cast<long> (b.size());
    const long aSize = static_cast<long> (a.size());
    // The loop is cut to the part of the window inside b: with bStart -3 it begins at j = 3. The a
    // index is tested per sample instead, because b's energy must count even where a has no
    // partner.
    const long bFrom = std::max (0L, -bStart);
    const long bTo = std::min (length, bSize - bStart);
    for (long j = bFrom; j < bTo; ++j)
    {
        const double v = b[static_cast<std::size_t> (bStart + j)];
        r.energy += v * v;
        const long ai = aStart + j;
        if (ai >= 0 && ai < aSize)
            r.dot += v * a[static_cast<std::size_t> (ai)];
    }
    return r;
}

/** The working state of one mark placement: the smoothed signal, its decimated copy and the track. */
class MarkPlacer
{
public:
    MarkPlacer (const std::vector<float>& mono, double rateHz, int hop, const std::vector<float>& pitch)
        : rate (rateHz)
        , pitchHop (std::max (1, hop))
        , framePitch (pitch)
        , numFrames (static_cast<long> (mono.size()))
        , step (PitchTrackLayout::forRate (rateHz).markStep)
        , filtered (mono)
    {
        // Zero-phase smoothing: one low-pass forward, then the same backward over the result.
        AnalysisLowPass lp (std::min (0.45 * rate, 1000.0), rate);
        for (auto& v : filtered)
            v = lp.process (v);
        // The backward pass starts from a cleared filter, not from the state left by the forward
        // pass.
        lp.reset();
        for (auto it = filtered.rbegin(); it != filtered.rend(); ++it)
            *it = lp.process (*it);

        // The extra entry covers the tail, and its read position is held to the last frame: 100
        // frames at step 4 give 26 entries, the last one read from frame 99.
        decimated.resize (static_cast<std::size_t> (numFrames / step + 1));
        for (std::size_t k = 0; k < decimated.size(); ++k)
            decimated[k] = filtered[static_cast<std::size_t> (std::min (static_cast<long> (k) * step, numFrames - 1))];
    }

    void place (std::vector<std::int32_t>& marks, std::vector<std::uint8_t>& voiced)
    {
        out = &marks;
        outVoiced = &voiced;
        const std::vector<long> found = findVoicedMarks();

        const double filler = rate * fillerSeconds;
        long last = 0;
        // Frame 0 is written as a filler whatever was found. A found mark at 0 is therefore not
        // added again, and the loop below starts with the second one.
        append (0, 0);
        if (!found.empty() && found.front() >= 1)
        {
            fillEvenly (0, found.front(), filler);
            append (found.front(), 1);
            last = found.front();
        }
        for (std::size_t i = 1; i < found.size(); ++i)
        {
            const long v = found[i];
            if (v <= last)
                continue;
            // A gap above 1.6 periods counts as a break between voiced stretches and is filled;
            // with a period of 200 frames that means more than 320. Where the track has no pitch
            // the period falls back to 1 frame.
            const double period = std::max (1.0, periodAt (v));
            if (static_cast<double> (v - found[i - 1]) > 1.6 * period)
                fillEvenly (last, v, filler);
            append (v, 1);
            last = v;
        }
        // The closing mark is left out when the last voiced mark already sits on the final frame,
        // so that frame is not listed twice.
        if (last < numFrames - 1)
        {
            fillEvenly (last, numFrames - 1, filler);
            append (numFrames - 1, 0);
        }
    }

private:
    const double rate;
    const int pitchHop;
    // Held by reference, so the track must outlive the placer.
    const std::vector<float>& framePitch;
    const long numFrames;
    const int step;
    std::vector<float> filtered;
    std::vector<float> decimated;
    // Set at the start of place; append may only be called after that.
    std::vector<std::int32_t>* out = nullptr;
    std::vector<std::uint8_t>* outVoiced = nullptr;

    // Both vectors grow together here, which keeps each flag at the index of its mark.
    void append (long frame, std::uint8_t isVoiced)
    {
        out->push_back (static_cast<std::int32_t> (frame));
        outVoiced->push_back (isVoiced);
    }

    // Adds only the points strictly between a and b, since the caller writes the ends. The spacing
    // is adjusted to divide the gap evenly: 0 to 1000 with a period of 240 rounds to 4 parts,
    // giving 250, 500 and 750. A gap under one and a half periods gets nothing.
    void fillEvenly (long a, long b, double period)
    {
        const long n = std::lround (static_cast<double> (b - a) / period);
        if (n < 2)
            return;
        for (long i = 1; i < n; ++i)
            append (a + std::lround (static_cast<double> (i) * static_cast<double> (b - a) / static_cast<double> (n)),
                    0);
    }

    // Period in frames of the pitch frame nearest to frame t, 0 where that frame is unvoiced.
    double periodAt (long t) const
    {
        const long nFrames = static_cast<long> (framePitch.size());
        if (nFrames == 0)
            return 0.0;
        // Pitch frame f is centred on f * pitchHop, so half a hop is added before dividing: with a
        // hop of 240, t = 119 gives frame 0 and t = 120 gives frame 1. The negative branch rounds
        // down, where plain integer division would round towards zero.
        const long num = pitchHop / 2 + t;
        long f = num >= 0 ? num / pitchHop : -((-num + pitchHop - 1) / pitchHop);
        f = std::clamp (f, 0L, nFrames - 1);
        const double p = framePitch[static_cast<std::size_t> (f)];
        if (p <= 0.0)
            return 0.0;
        // MIDI note 69 is 440 Hz, 12 notes to the octave: pitch 57 is 220 Hz, about 218 frames at
        // 48 kHz.
        return rate / (440.0 * std::pow (2.0, (p - 69.0) / 12.0));
    }

    // The mark one period T after (dir +1) or before (dir -1) the mark prev: a coarse search on the
    // decimated signal weighted towards the expected distance, refined on the full-rate signal.
    long findPitchMark (long prev, int dir, double period) const
    {
        // The next mark may lie 0.8 to 1.25 periods away, so a period of 200 frames searches
        // distances of 160 to 250.
        const long near = static_cast<long> (0.8 * period);
        const long far = static_cast<long> (1.25 * period);
        const long lo = dir > 0 ? prev + near : prev - far;
        const long hi = dir > 0 ? prev + far : prev - near;
        long best = prev + dir * std::lround (period);

        // The coarse window spans about one period in decimated samples: period 200 at step 4
        // gives h = 25 and 51 samples. The minimum of 2 keeps at least 5 samples for very short
        // periods.
        const long h = std::max (2L, static_cast<long> (period / (2.0 * step)));
        const long coarseLength = 2 * h + 1;
        const long refStart = prev / step - h;
        const double expected = static_cast<double> (prev) + dir * period;
        double bestScore = -1e18;
        for (long m = lo; m <= hi; m += step)
        {
            const WindowMatch w = matchWindows (decimated, refStart, decimated, m / step - h, coarseLength);
            // The weight loses 0.15 per period of deviation, so a candidate at 1.25 periods keeps
            // 0.9625 of its score. This mostly decides between near-equal matches.
            const double weight = 1.0 - 0.15 * std::abs (static_cast<double> (m) - expected) / period;
            // Only the candidate's energy is divided out, because the reference window is the same
            // for every candidate. The small constant avoids a division by zero on silence.
            const double score = w.dot / std::sqrt (1e-12 + w.energy) * weight;
            if (score > bestScore)
            {
                bestScore = score;
                best = m;
            }
        }

        const long r = std::clamp (static_cast<long> (period * 0.5), 8L, 600L);
        const long fineLength = 2 * r + 1;
        long result = best;
        double bestFine = -1e18;
        // Coarse candidates are one step apart, so a step either way covers the frames between
        // them. The result can fall outside the signal; findVoicedMarks checks for that.
        for (long c = best - step; c <= best + step; ++c)
        {
            const WindowMatch w = matchWindows (filtered, prev - r, filtered, c - r, fineLength);
            const double score = w.dot / std::sqrt (1e-12 + w.energy);
            if (score > bestFine)
            {
                bestFine = score;
                result = c;
            }
        }
        return result;
    }

    // Marks of every voiced run, ascending, each more than 4 frames after the one before.
    std::vector<long> findVoicedMarks() const
    {
        std::vector<long> all;
        std::vector<long> run;
        const long nFrames = static_cast<long> (framePitch.size());
        const long halfHop = pitchHop / 2;
        for (long f = 0; f < nFrames;)
        {
            if (framePitch[static_cast<std::size_t> (f)] < 0.0f)
            {
                ++f;
                continue;
            }
            const long f0 = f;
            while (f < nFrames && framePitch[static_cast<std::size_t> (f)] >= 0.0f)
                ++f;
            // The run reaches half a hop before its first frame's centre and ends, exclusively,
            // half a hop after its last: frames 10 to 19 with a hop of 240 cover 2280 to 4680.
            const long a = std::max (0L, f0 * pitchHop - halfHop);
            const long b = std::min (numFrames, f * pitchHop - halfHop);
            const long mid = (a + b) / 2;
            const double t0 = periodAt (mid);
            // Too short a run gets no marks of its own, and place covers the stretch with fillers.
            // An empty or reversed range also ends here, before findAnchor could scan it.
            if (t0 <= 0.0 || static_cast<double> (b - a) < 2.5 * t0)
                continue;

            run.clear();
            // The anchor must stay first in run until the sort, because both walks start from
            // run.front().
            run.push_back (findAnchor (a, b, mid));
            double t = t0;
            for (long m = run.front();;)
            {
                // The period follows the track from mark to mark; where the nearest frame has no
                // pitch, the last known period is kept.
                if (const double here = periodAt (m); here > 0.0)
                    t = here;
                if (static_cast<double> (m) + t >= static_cast<double> (b))
                    break;
                const long n = findPitchMark (m, +1, t);
                // Each step must advance by more than 2 frames, which guarantees that the walk
                // ends.
                if (n <= m + 2 || n >= numFrames)
                    break;
                run.push_back (n);
                m = n;
            }
            // The forward walk leaves t at the period of the run's end, so the backward walk
            // starts again from the middle's.
            t = t0;
            for (long m = run.front();;)
            {
                if (const double here = periodAt (m); here > 0.0)
                    t = here;
                if (static_cast<double> (m) - t < static_cast<double> (a))
                    break;
                const long n = findPitchMark (m, -1, t);
                if (n >= m - 2 || n < 0)
                    break;
                run.push_back (n);
                m = n;
            }
            // Backward marks were appended in descending order after the forward ones. Sorting
            // must come before the merge, which compares each mark only with the last one kept.
            std::sort (run.begin(), run.end());
            // A search can step slightly past its run's limits, so marks of neighbouring runs may
            // meet or cross; the earlier run's marks win.
            for (const long mark : run)
                if (all.empty() || mark > all.back() + 4)
                    all.push_back (mark);
        }
        return all;
    }

    // The strongest peak of the run's middle half, on the waveform's dominant polarity.
    long findAnchor (long a, long b, long mid) const
    {
        float highest = 0.0f, lowest = 0.0f;
        for (long i = a; i < b; ++i)
        {
            highest = std::max (highest, filtered[static_cast<std::size_t> (i)]);
            lowest = std::max (lowest, -filtered[static_cast<std::size_t> (i)]);
        }
        // Following the larger swing keeps the anchor on a prominent extreme even when the
        // waveform's strongest peaks point downwards.
        const float sign = highest >= lowest ? 1.0f : -1.0f;
        // Leaving out a quarter at each end gives both walks room: for 2280 to 4680, q is 600 and
        // frames 2880 to 4079 are searched.
        const long q = (b - a) / 4;
        long anchor = mid;
        float best = -1e9f;
        for (long i = a + q; i <= b - q - 1; ++i)
        {
            const float v = sign * filtered[static_cast<std::size_t> (i)];
            if (v > best)
            {
                best = v;
                anchor = i;
            }
        }
        return anchor;
    }
};
} // namespace

void placePitchMarks (const std::vector<float>& mono, double rate, int pitchHop, const std::vector<float>& framePitch,
                      std::vector<std::int32_t>& marks, std::vector<std::uint8_t>& voiced)
{
    marks.clear();
    voiced.clear();
    const long n = static_cast<long> (mono.size());
    // An empty signal leaves both vectors empty. The spacing is at least 8 frames, so the loop
    // advances at any rate; at 48 kHz it is 240 and only frame 0 is marked.
    if (n < shortSampleFrames)
    {
        const long s = std::max (8L, static_cast<long> (rate * fillerSeconds));
        for (long m = 0; m < n; m += s)
        {
            marks.push_back (static_cast<std::int32_t> (m));
            voiced.push_back (0);
        }
        return;
    }
    MarkPlacer (mono, rate, pitchHop, framePitch).place (marks, voiced);
}
} // namespace tier
