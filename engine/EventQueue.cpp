/*
 * Keeps the ring sorted by time by moving later events back one place until the new one fits, so
 * popping just advances the head.
 */
#include "engine/EventQueue.h"

namespace tier
{
bool EventQueue::insert (const EngineEvent& event) noexcept
{
    if (count >= capacity)
        return false;

    int i = count;
    while (i > 0)
    {
        const EngineEvent& before = slots[(head + i - 1) & mask];
        // Stopping at an equal time puts a new event at 20 behind one already queued at 20.
        if (before.time <= event.time)
            break;
        slots[(head + i) & mask] = before;
        --i;
    }
    slots[(head + i) & mask] = event;
    slots[(head + i) & mask].sequence = nextSequence++;
    ++count;
    return true;
}

EngineEvent EventQueue::popFront() noexcept
{
    EngineEvent e = slots[head];
    head = (head + 1) & mask;
    --count;
    return e;
}
} // namespace tier
