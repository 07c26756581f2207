#pragma once

#include <cstdint>

// Test-only counter of heap allocations and frees made by the calling thread.
// The test binary replaces the global operator new and delete (and, outside sanitizer builds, the C
// allocation functions malloc, calloc, realloc, posix_memalign, aligned_alloc and free); a
// ScopedAllocationCount switches counting on for the current thread only, so other threads never
// disturb it.
namespace tiertest
{
struct AllocationCounts
{
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
};

class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    AllocationCounts counts() const;

private:
    AllocationCounts start;
};
} // namespace tiertest
