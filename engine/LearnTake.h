#pragma once

#include "engine/PlaybackModes.h"
#include "engine/SwungStep.h"

#include <atomic>
#include <cstdint>

namespace tier
{
/** Moves a LEARN take on at the start of song step `step` (steps counted from the song's start) of
    a pattern of `length` steps: an armed take starts recording at the pattern's first step and
    remembers that step in `takeStartStep`; a recording take ends once a whole pattern has passed,
    handing the take to the message thread through `takeDone`. Call it once per step, whenever the
    step changes, including the first step after the transport starts.

    Audio thread. Lock- and allocation-free; `state` and `takeDone` change by atomic exchange
    because the message thread arms takes concurrently. */
void advanceLearnTake (std::atomic<LearnState>& state, std::atomic<bool>& takeDone, std::int64_t& takeStartStep,
                       std::int64_t step, int length) noexcept;

/** Follows the pattern grid sample by sample for the LEARN take window: finds where a new step
    begins and moves the take on there. Audio thread only, except reset() (preparing thread). */
class LearnTakeWindow
{
public:
    /** Back to the prepared state: no step seen, no take started. */
    void reset() noexcept
    {
        lastStep = -1;
        takeStart = -1;
        span = {};
    }

    /** The transport stopped: the grid is found afresh at the next start. */
    void transportStopped() noexcept
    {
        lastStep = -1;
        span = {};
    }

    /** Once per input sample while the transport plays on the TIERS page with a snapshot. */
    void follow (double beat, double beatsPerStep, double swing, int length, std::atomic<LearnState>& state,
                 std::atomic<bool>& takeDone) noexcept;

    /** The song step the latest take started at (-1 before any take). */
    std::int64_t startStep() const noexcept { return takeStart; }

private:
    std::int64_t lastStep = -1;
    std::int64_t takeStart = -1;
    SwungStepSpan span; // where lastStep sounds
};
} // namespace tier
