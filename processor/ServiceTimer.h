#pragma once

#include <functional>
#include <memory>

namespace tier
{
/** The message thread's periodic tick that runs a processor's service pass, made safe to stop
    from any thread a host deletes a plug-in on.

    juce::Timer::stopTimer, called off the message thread, neither waits for a callback that is
    running there nor for one the message thread has already taken from the timer queue and is
    about to call, so a processor that stopped its own timer and went on to destroy itself could
    still be serviced. Here every tick runs the pass under a lock; stopping (the destructor)
    detaches the pass under that lock, so it waits for a pass under way and no pass starts after it
    returns. When stopped off the message thread, the juce::Timer object itself is deleted on the
    message thread, after any tick already taken.

    Construct and destroy on any thread; the pass runs on the message thread only, never twice at
    once. Destroying from inside the pass is not allowed (it would wait for itself). */
class ServiceTimer
{
public:
    ServiceTimer (std::function<void()> pass, int intervalMs);
    ~ServiceTimer();

    ServiceTimer (const ServiceTimer&) = delete;
    ServiceTimer& operator= (const ServiceTimer&) = delete;

private:
    struct Tick;
    std::shared_ptr<Tick> tick;
};
} // namespace tier
