#pragma once

#include <cstdint>

// Test-only counter of the locks the calling thread takes or tries to take.
// The test binary puts its own pthread mutex, read-write lock, spin lock and semaphore wait
// functions in front of the C library's (which they then call), so every std::mutex,
// juce::CriticalSection, juce::WaitableEvent and the like that goes through pthreads is seen;
// a ScopedLockCount switches counting on for the current thread only. Locks built on bare atomics
// (juce::SpinLock) are not pthread calls and are not seen.
namespace tiertest
{
class ScopedLockCount
{
public:
    ScopedLockCount();
    ~ScopedLockCount();

    /** Lock and wait calls this thread made since the count began, try-locks included. */
    std::int64_t locks() const;

private:
    std::int64_t start;
};
} // namespace tiertest
