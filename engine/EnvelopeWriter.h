#pragma once

#include "engine/EnvelopeHistory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tier
{
/** Writes one display envelope over a run of samples: one cell per 1/48 beat, holding the
    largest level since the song position entered it (entering a cell clears it). The cell index is
    worked out only when the position crosses into another step, and a cell is stored when it is
    left and when the writer goes out of scope, which also publishes the newest step. The index of
    the cell being filled lives with the caller (-1 none), so a run continues where the previous
    one stopped. Audio thread. */
class EnvelopeWriter
{
public:
    EnvelopeWriter (EnvelopeHistory& historyToWrite, std::int32_t& currentCell) noexcept
        : history (historyToWrite)
        , current (currentCell)
    {
        if (current >= 0)
            cellMax = history.cells[(std::size_t) current].load (std::memory_order_relaxed);
    }

    ~EnvelopeWriter()
    {
        store();
        // Only once its cell is stored does a step count as written for the readers.
        if (std::isfinite (lastStep))
            history.newestStep.store (lastStep, std::memory_order_release);
    }

    EnvelopeWriter (const EnvelopeWriter&) = delete;
    EnvelopeWriter& operator= (const EnvelopeWriter&) = delete;

    void add (double beat, float level) noexcept
    {
        const double x = beat * EnvelopeHistory::cellsPerBeat;
        if (!(x >= lastStep && x < lastStep + 1.0))
        {
            lastStep = std::floor (x);
            const int c = EnvelopeHistory::cellOfStep (lastStep);
            if (c != current)
            {
                store();
                current = c;
                cellMax = 0.0f;
            }
        }
        cellMax = std::max (cellMax, level);
    }

private:
    void store() noexcept
    {
        if (current >= 0)
            history.cells[(std::size_t) current].store (cellMax, std::memory_order_relaxed);
    }

    EnvelopeHistory& history;
    std::int32_t& current;
    float cellMax = 0.0f;
    double lastStep = std::numeric_limits<double>::quiet_NaN();
};
} // namespace tier
