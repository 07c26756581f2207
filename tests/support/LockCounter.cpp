/*
 * Each function defined here stands in for a C library one of the same name: it adds to the
 * calling thread's total if counting is on, then jumps to the next definition through a table of
 * looked-up addresses. The table is shared by all threads, the flag and total are per thread.
 * ScopedLockCount raises the flag and reports how far the total has moved since its construction.
 */
#include "support/LockCounter.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{
thread_local bool counting = false;
thread_local std::int64_t threadLocks = 0;

// Runs before the forwarded call, so a lock that then blocks and a try-lock that fails both count.
void note() noexcept
{
    if (counting)
        ++threadLocks;
}

/** The functions counted here, in the order of their slots below. */
constexpr const char* forwardedNames[] = { "pthread_mutex_lock",
                                           "pthread_mutex_trylock",
                                           "pthread_mutex_timedlock",
                                           "pthread_rwlock_rdlock",
                                           "pthread_rwlock_wrlock",
                                           "pthread_rwlock_tryrdlock",
                                           "pthread_rwlock_trywrlock",
                                           "pthread_spin_lock",
                                           "pthread_spin_trylock",
                                           "sem_wait",
                                           "sem_trywait",
                                           "sem_timedwait" };
// Derived from the name list, so the address table and the lookup loop grow with it.
constexpr int forwardedCount = (int) (sizeof (forwardedNames) / sizeof (forwardedNames[0]));

// Constant-initialised: these functions can run before any constructor of this file.
std::atomic<void*> nextDefinitions[forwardedCount] {};

/** The next definition of a C library function after ours (the sanitizer runtime's or glibc's).
    Looking one up may allocate, so all are looked up before main (see below); only a call made
    earlier than that looks its own up here. */
void* next (int slot) noexcept
{
    // The acquire load pairs with the release store below. Two threads may both find null and look
    // the name up; they store the same address, so no lock is needed, and taking one here would
    // re-enter these functions.
    void* f = nextDefinitions[slot].load (std::memory_order_acquire);
    if (f == nullptr)
    {
        // RTLD_NEXT skips the definition in this binary; an ordinary lookup could find our own
        // function and forward to itself endlessly.
        f = ::dlsym (RTLD_NEXT, forwardedNames[slot]);
        // Without a real function to call, the lock could not be taken, and carrying on would let
        // callers run unprotected.
        if (f == nullptr)
            std::abort();
        nextDefinitions[slot].store (f, std::memory_order_release);
    }
    return f;
}

// The value is unused; its initialiser does the work, filling every slot during static
// initialisation so that later calls only load an address.
[[maybe_unused]] const bool lookedUpBeforeMain = []
{
    for (int slot = 0; slot < forwardedCount; ++slot)
        next (slot);
    return true;
}();
} // namespace

// The slot must be the name's index in forwardedNames, since nothing checks it: slot 9 must go
// with sem_wait. The parameter list serves twice, for the definition and for the pointer type the
// stored address is cast to. C linkage keeps the symbol name equal to the library's.
#define TIER_FORWARD(slot, ret, name, params, args)                                                                    \
    extern "C" ret name params noexcept                                                                                \
    {                                                                                                                  \
        note();                                                                                                        \
        return reinterpret_cast<ret (*) params> (next (slot)) args;                                                    \
    }

TIER_FORWARD (0, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
TIER_FORWARD (1, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TIER_FORWARD (2, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
TIER_FORWARD (3, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TIER_FORWARD (4, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TIER_FORWARD (5, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
TIER_FORWARD (6, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
TIER_FORWARD (7, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
TIER_FORWARD (8, int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
TIER_FORWARD (9, int, sem_wait, (sem_t * s), (s))
TIER_FORWARD (10, int, sem_trywait, (sem_t * s), (s))
TIER_FORWARD (11, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))

namespace tiertest
{
ScopedLockCount::ScopedLockCount()
    : start (threadLocks)
{
    // The starting total is already stored by now, so locks from earlier scopes are left out.
    counting = true;
}

ScopedLockCount::~ScopedLockCount()
{
    counting = false;
}

std::int64_t ScopedLockCount::locks() const
{
    return threadLocks - start;
}
} // namespace tiertest
