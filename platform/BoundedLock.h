// Every wait for one of the collector's locks is bounded: a thread that cannot get a lock within
// this time gives up what it was doing instead of hanging.
#pragma once

#include <chrono>
#include <mutex>
#include <shared_mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tallowmere {

inline constexpr std::chrono::seconds LockWait{10};

// The collector's locks are held for microseconds, while a thread put to sleep on one may wait
// milliseconds to run again once it is free (long enough to fill a writer's pending buffer at a
// few million rows a second): a contended lock is tried again for a few microseconds before the
// thread sleeps. The uncontended case takes the lock without reading the clock.
inline bool LockWithinWait(std::timed_mutex& lock) {
    constexpr int SpinTries = 2000;
    for (int i = 0; i < SpinTries; ++i) {
        if (lock.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    return lock.try_lock_for(LockWait);
}

// The same for a lock that many threads may hold at once for reading, and one for changing.
inline bool LockWithinWait(std::shared_timed_mutex& lock) {
    constexpr int SpinTries = 2000;
    for (int i = 0; i < SpinTries; ++i) {
        if (lock.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    return lock.try_lock_for(LockWait);
}

inline bool LockSharedWithinWait(std::shared_timed_mutex& lock) {
    constexpr int SpinTries = 2000;
    for (int i = 0; i < SpinTries; ++i) {
        if (lock.try_lock_shared()) return true;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    return lock.try_lock_shared_for(LockWait);
}

}  // namespace tallowmere
