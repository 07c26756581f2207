/*
 * Heap calls land here first: each replacement adds to a per-thread total when that thread's flag
 * is on, then passes the request to the underlying allocator. The totals are never reset. A
 * ScopedAllocationCount notes them, raises the flag, and later reports the difference, so it must
 * be created and read on the thread being measured.
 */
#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// Libraries written in C or with their own allocators (Rubber Band's aligned buffers, for one) go
// through malloc and posix_memalign rather than operator new, so in a plain glibc build the C
// allocation functions are replaced too and count the same way. Sanitizer builds keep their own
// allocator: there only operator new and delete are counted.
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
 #define TIER_COUNT_C_ALLOCATIONS 1
// These glibc entry points reach the allocator directly. Calling malloc or free from the
// replacements below would lead back into the replacements themselves.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}
#else
 #define TIER_COUNT_C_ALLOCATIONS 0
#endif

namespace
{
thread_local bool counting = false;
thread_local std::int64_t threadAllocations = 0;
thread_local std::int64_t threadFrees = 0;

// Bypasses the replaced malloc, so one operator new adds one allocation rather than two.
void* rawAlloc (std::size_t size) noexcept
{
#if TIER_COUNT_C_ALLOCATIONS
    return __libc_malloc (size);
#else
    return std::malloc (size);
#endif
}

void rawFree (void* p) noexcept
{
#if TIER_COUNT_C_ALLOCATIONS
    __libc_free (p);
#else
    std::free (p);
#endif
}

void* countedAlloc (std::size_t size)
{
    // Counted before the request is made, so an attempt that ends in bad_alloc counts too.
    if (counting)
        ++threadAllocations;
    // malloc may return null for zero bytes, which would be mistaken for failure here, so a
    // zero-size new asks for one byte.
    if (void* p = rawAlloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    if (counting)
        ++threadAllocations;
    auto alignment = static_cast<std::size_t> (align);
    // Rounds up to a multiple of the alignment, as std::aligned_alloc expects: 20 bytes at
    // alignment 16 give 35 / 16 * 16 = 32, and 0 bytes give 16.
    auto rounded = ((size == 0 ? 1 : size) + alignment - 1) / alignment * alignment;
#if TIER_COUNT_C_ALLOCATIONS
    if (void* p = __libc_memalign (alignment, rounded))
        return p;
#else
    if (void* p = std::aligned_alloc (alignment, rounded))
        return p;
#endif
    throw std::bad_alloc();
}

void countedFree (void* p) noexcept
{
    // Deleting null is legal and releases nothing, so it adds no free.
    if (p == nullptr)
        return;
    if (counting)
        ++threadFrees;
    rawFree (p);
}

#if TIER_COUNT_C_ALLOCATIONS
// The argument has already been allocated when this runs; a null result still counts as an
// attempt.
void* countedC (void* p) noexcept
{
    if (counting)
        ++threadAllocations;
    return p;
}
#endif
} // namespace

#if TIER_COUNT_C_ALLOCATIONS
extern "C"
{
void* malloc (std::size_t size) { return countedC (__libc_malloc (size)); }
void* calloc (std::size_t count, std::size_t size) { return countedC (__libc_calloc (count, size)); }
// A realloc counts as one allocation and no free, even when the block moves.
void* realloc (void* p, std::size_t size) { return countedC (__libc_realloc (p, size)); }
void* memalign (std::size_t alignment, std::size_t size) { return countedC (__libc_memalign (alignment, size)); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { return countedC (__libc_memalign (alignment, size)); }
int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    // Rejects alignments below pointer size or not a power of two before anything is counted: 24 &
    // 23 is 16, so 24 gives EINVAL.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = countedC (__libc_memalign (alignment, size));
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void free (void* p)
{
    if (p != nullptr && counting)
        ++threadFrees;
    __libc_free (p);
}
}
#endif

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so the bad_alloc must be turned into null here.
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
    // The totals carry over from earlier scopes, so the starting point is kept: from 7 allocations
    // to 9 reads as 2.
    start = { threadAllocations, threadFrees };
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

AllocationCounts ScopedAllocationCount::counts() const
{
    return { threadAllocations - start.allocations, threadFrees - start.frees };
}
} // namespace tiertest
