#include "processor/ServiceTimer.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace tier
{
struct ServiceTimer::Tick : juce::Timer
{
    std::mutex mutex; // held for a whole pass
    std::function<void()> pass; // empty once stopped

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (pass)
            pass();
    }
};

ServiceTimer::ServiceTimer (std::function<void()> pass, int intervalMs)
    : tick (std::make_shared<Tick>())
{
    tick->pass = std::move (pass);
    tick->startTimer (intervalMs);
}

ServiceTimer::~ServiceTimer()
{
    tick->stopTimer();
    {
        const std::lock_guard<std::mutex> lock (tick->mutex);
        tick->pass = nullptr;
    }

    // On the message thread no tick can be in flight. Elsewhere the message thread may have taken
    // this tick from the timer queue and released the queue's lock before calling it: the tick
    // then lives until that call is over, since the message posted here runs after it. When the
    // message cannot be posted (no message manager, or one shutting down), nothing dispatches
    // ticks any more and the tick goes with the message's lambda here.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        return;
    juce::MessageManager::callAsync ([keep = std::move (tick)] { juce::ignoreUnused (keep); });
}
} // namespace tier
