#pragma once

#include "engine/PlaybackModes.h"
#include "engine/SwungStep.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace tier
{
/** Where a LEARN take stands: the song step it began on, the song step it has reached and how many
    steps have been played since it began. In a host loop the song steps go back at every pass, so
    the take measures its length in steps played rather than by song position. */
struct LearnTakePlace
{
    std::int64_t startStep = -1;
    std::int64_t step = -1;
    std::int64_t played = 0;
    // Where the song was, and how many steps had been played, when the host last jumped: a hit
    // played just before the jump is heard a little after it, and still belongs there.
    std::int64_t jumpedFrom = -1;
    std::int64_t playedAtJump = 0;
};

/** Moves a LEARN take on where song step `step` (steps counted from the song's start) of a pattern
    of `length` steps becomes the step a hit lands nearest, half a step before it sounds (see
    nearestStepPosition): an armed take starts recording at the pattern's first step; a recording
    take counts the steps played, a step forward as one (a jump forward as the steps it skips) and
    a jump back, such as a host loop's wrap, as one step on. Once a whole pattern's steps have been
    played the take holds no more hits, and it ends at the next step or at closeLearnTake, handing
    the take to the message thread through `takeDone`. An armed take starts only where `mayStart`
    allows (the TIERS page); a recording one moves on either way, so leaving the page does not hold
    its end back. A jump back onto the pattern step the take has already reached, as after a block
    that carried the song past a loop's end, plays no step. Call it once per step, whenever the
    step changes, including the first step after the transport starts.

    Audio thread. Lock- and allocation-free; `state` and `takeDone` change by atomic exchange
    because the message thread arms takes concurrently. */
void advanceLearnTake (std::atomic<LearnState>& state, std::atomic<bool>& takeDone, LearnTakePlace& take,
                       std::int64_t step, int length, bool mayStart = true) noexcept;

/** Ends a recording take that has played its whole pattern, handing it to the message thread
    through `takeDone`; any other take is left as it is. Audio thread, as advanceLearnTake. */
void closeLearnTake (std::atomic<LearnState>& state, std::atomic<bool>& takeDone, const LearnTakePlace& take,
                     int length) noexcept;

/** Follows the pattern grid sample by sample for the LEARN take window: finds where a new step
    becomes the nearest one and moves the take on there, so that the take holds the hits that land
    nearest its steps, from half a step before its first step to half a step before the next
    pattern's. Half a step after that it ends: an audio guide's hit on the last step is known a
    little after its onset. Audio thread only, except reset() (preparing thread). */
class LearnTakeWindow
{
public:
    /** Back to the prepared state: no step seen, no take started. */
    void reset() noexcept
    {
        lastStep = -1;
        take = {};
        closing = false;
        forgetSwing();
    }

    /** The transport stopped: the grid is found afresh at the next start. */
    void transportStopped() noexcept
    {
        lastStep = -1;
        closing = false;
        forgetSwing();
    }

    /** Once per input sample while the transport plays with a snapshot, on every page; an armed
        take starts only where `mayStart` allows. */
    void follow (double beat, double beatsPerStep, double swing, int length, std::atomic<LearnState>& state,
                 std::atomic<bool>& takeDone, bool mayStart) noexcept;

    /** The song step the latest take started at (-1 before any take). */
    std::int64_t startStep() const noexcept { return take.startStep; }

    /** Where the latest take stands. */
    const LearnTakePlace& place() const noexcept { return take; }

private:
    // A fresh grid has no step that a grown swing could take back.
    void forgetSwing() noexcept
    {
        lastSwing = 0.0;
        lastBeat = std::numeric_limits<double>::infinity();
    }

    std::int64_t lastStep = -1;
    double lastSwing = 0.0; // the swing lastStep was last seen under
    double lastBeat = std::numeric_limits<double>::infinity(); // the song beat of the latest sample
    LearnTakePlace take;
    bool closing = false; // the take has played its pattern and ends half a step on
};
} // namespace tier
