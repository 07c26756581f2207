#pragma once

#include "engine/EngineTelemetry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tier
{
/** Writes one display envelope over a run of samples: one cell per 1/48 beat over 16 beats,
    holding the largest level since the song position entered it (entering a cell clears it).
    The cell index is worked out only when the position crosses into another step, and a cell is
    stored when it is left and when the writer goes out of scope. The index of the cell being
    filled lives with the caller (-1 none), so a run continues where the previous one stopped.
    Audio thread. */
class EnvelopeWriter
{
public:
    EnvelopeWriter (EngineTelemetry::Envelope& cellsToWrite, std::int32_t& currentCell) noexcept
        : cells (cellsToWrite)
        , current (currentCell)
    {
        if (current >= 0)
            cellMax = cells[(std::size_t) current].load (std::memory_order_relaxed);
    }

    ~EnvelopeWriter() { store(); }

    EnvelopeWriter (const EnvelopeWriter&) = delete;
    EnvelopeWriter& operator= (const EnvelopeWriter&) = delete;

    void add (double beat, float level) noexcept
    {
        const double x = beat * 48.0;
        if (!(x >= lastStep && x < lastStep + 1.0))
        {
            lastStep = std::floor (x);
            const int c = cellOfStep (lastStep);
            if (c != current)
            {
                store();
                current = c;
                cellMax = 0.0f;
            }
        }
        cellMax = std::max (cellMax, level);
    }

    /** Display cell (0..767) of the 1/48-beat step f = floor(beat x 48); readers of the envelopes
        find a beat's cell with it too. */
    static int cellOfStep (double f) noexcept
    {
        if (!(std::abs (f) < 9.0e18))
            return 0;
        auto cell = (std::int64_t) f % EngineTelemetry::envelopeCells;
        if (cell < 0)
            cell += EngineTelemetry::envelopeCells;
        return (int) cell;
    }

private:
    void store() noexcept
    {
        if (current >= 0)
            cells[(std::size_t) current].store (cellMax, std::memory_order_relaxed);
    }

    EngineTelemetry::Envelope& cells;
    std::int32_t& current;
    float cellMax = 0.0f;
    double lastStep = std::numeric_limits<double>::quiet_NaN();
};
} // namespace tier
