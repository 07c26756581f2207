#include "engine/LearnTake.h"

#include <cmath>

namespace tier
{
void advanceLearnTake (std::atomic<LearnState>& state, std::atomic<bool>& takeDone, LearnTakePlace& take,
                       std::int64_t step, int length, bool mayStart) noexcept
{
    if (length < 1)
        return;
    auto patternStep = [length] (std::int64_t s) { return ((s % length) + length) % length; };

    // Exchanges rather than stores: the message thread may re-arm between the load and the
    // change, and a compare-exchange keeps that new arming instead of overwriting it.
    auto current = state.load (std::memory_order_acquire);
    if (current == LearnState::recording && take.played >= length)
    {
        closeLearnTake (state, takeDone, take, length);
        return;
    }
    if (current == LearnState::armed && mayStart && patternStep (step) == 0)
    {
        take = { step, step, 0, -1, 0 };
        state.compare_exchange_strong (current, LearnState::recording, std::memory_order_acq_rel);
    }
    else if (current == LearnState::recording)
    {
        if (step != take.step + 1 && step != take.step)
        {
            take.jumpedFrom = take.step;
            take.playedAtJump = take.played;
        }
        if (step > take.step)
            take.played += step - take.step;
        else if (step < take.step && patternStep (step - take.step) != 0)
            take.played += 1;
        take.step = step;
    }
}

void closeLearnTake (std::atomic<LearnState>& state, std::atomic<bool>& takeDone, const LearnTakePlace& take,
                     int length) noexcept
{
    auto recording = LearnState::recording;
    if (take.played >= length && state.compare_exchange_strong (recording, LearnState::idle, std::memory_order_acq_rel))
        takeDone.exchange (true, std::memory_order_acq_rel);
}

void LearnTakeWindow::follow (double beat, double beatsPerStep, double swing, int length,
                              std::atomic<LearnState>& state, std::atomic<bool>& takeDone, bool mayStart) noexcept
{
    if (!std::isfinite (beat) || !(beatsPerStep > 0.0) || length < 1)
        return;
    if (!std::isfinite (swing))
        swing = 0.0;
    const double x = nearestStepPosition (beat, beatsPerStep, swing);
    const auto s = (std::int64_t) std::floor (x);
    // A swing turned up moves the grid of nearest steps back under a song that went on: the step
    // reached stays until the song is back in it, rather than going back one, which would count as
    // a loop's wrap and then count that step a second time.
    const bool swingGrew = s == lastStep - 1 && swing > lastSwing && beat >= lastBeat;
    lastBeat = beat;
    if (swingGrew)
        return;
    lastSwing = swing;
    if (s == lastStep)
    {
        if (closing && x - (double) s >= 0.5)
        {
            closeLearnTake (state, takeDone, take, length);
            closing = false;
        }
        return;
    }
    lastStep = s;
    advanceLearnTake (state, takeDone, take, s, length, mayStart);
    closing = take.played >= length && state.load (std::memory_order_acquire) == LearnState::recording;
}
} // namespace tier
