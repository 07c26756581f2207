#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::int64_t threadAllocations = 0;
thread_local std::int64_t threadFrees = 0;

void* countedAlloc (std::size_t size)
{
    if (counting)
        ++threadAllocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    if (counting)
        ++threadAllocations;
    auto alignment = static_cast<std::size_t> (align);
    auto rounded = ((size == 0 ? 1 : size) + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc (alignment, rounded))
        return p;
    throw std::bad_alloc();
}

void countedFree (void* p) noexcept
{
    if (p == nullptr)
        return;
    if (counting)
        ++threadFrees;
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void operator delete (void* p) noexcept { countedFree (p); }
void operator delete[] (void* p) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }

namespace tiertest
{
ScopedAllocationCount::ScopedAllocationCount()
{
    start = { threadAllocations, threadFrees };
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

AllocationCounts ScopedAllocationCount::counts() const
{
    return { threadAllocations - start.allocations, threadFrees - start.frees };
}
} // namespace tiertest
