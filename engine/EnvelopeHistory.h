#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tier
{
/** A display history of one level (the track's or the output's): the largest level in each 1/48
    beat of the song over the last 256 beats, and the newest of those steps written.

    256 beats hold the longest cycle a view shows, sixteen bars of 16/4, so that no two bars of one
    cycle share a cell (a longer cycle shows nothing where the history falls short, never another
    bar's level). The audio thread writes it through an EnvelopeWriter, which publishes the newest
    step with release ordering after its cell; the editor reads it with peakOver from the message
    thread (a cell read while it is written shows the older or the newer level, either of which is
    fine on screen). Its size is fixed, so nothing is allocated once it exists. About 48 KB. */
struct EnvelopeHistory
{
    static constexpr int cellsPerBeat = 48;
    static constexpr int beats = 256;
    static constexpr int cellCount = cellsPerBeat * beats;

    std::array<std::atomic<float>, cellCount> cells;
    // floor(beat x 48) of the newest step written, NaN before the first.
    std::atomic<double> newestStep { std::numeric_limits<double>::quiet_NaN() };

    EnvelopeHistory() { clear(); }

    /** Empties the history. [preparing thread] */
    void clear() noexcept
    {
        for (auto& c : cells)
            c.store (0.0f, std::memory_order_relaxed);
        newestStep.store (std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    }

    /** The cell (0..cellCount - 1) of the 1/48-beat step f = floor(beat x 48). */
    static int cellOfStep (double f) noexcept
    {
        if (!(std::abs (f) < 9.0e18))
            return 0;
        auto cell = (std::int64_t) f % cellCount;
        if (cell < 0)
            cell += cellCount;
        return (int) cell;
    }

    /** The largest level over the steps from..to (both included) of a view that shows one cycle of
        cycleSteps steps: a step the song has not reached yet this time round shows the same step
        of the cycle before, as a loop's bars look the same each time round, and a step the
        history does not hold (never written, or written over since) shows nothing. */
    float peakOver (double from, double to, double cycleSteps) const noexcept
    {
        const double newest = newestStep.load (std::memory_order_acquire);
        if (!std::isfinite (newest) || !std::isfinite (from) || !(to >= from))
            return 0.0f;
        const double oldest = newest - cellCount + 1.0;
        // A span longer than the history reads each cell once.
        const int count = (int) std::min (to - from + 1.0, (double) cellCount);
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            double step = from + i;
            if (step > newest && cycleSteps > 0.0)
                step -= cycleSteps;
            if (step >= oldest && step <= newest)
                peak = std::max (peak, cells[(std::size_t) cellOfStep (step)].load (std::memory_order_relaxed));
        }
        return peak;
    }
};
} // namespace tier
