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

namespace detail {

// The collector's locks are held for microseconds, while a thread put to sleep on one may wait
// milliseconds to run again once it is free (long enough to fill a writer's pending buffer at a
// few million rows a second): a contended lock is tried again for a few microseconds before the
// thread sleeps. The uncontended case takes the lock without reading the clock.
template <typename TTry, typename TTryFor>
bool SpinThenWait(TTry tryOnce, TTryFor tryWithinWait) {
    constexpr int SpinTries = 2000;
    for (int i = 0; i < SpinTries; ++i) {
        if (tryOnce()) return true;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    return tryWithinWait();
}

}  // namespace detail

// Takes the lock alone (a std::timed_mutex, or a std::shared_timed_mutex for changing what it
// guards); false when that took longer than LockWait.
template <typename TMutex>
bool LockWithinWait(TMutex& lock) {
    return detail::SpinThenWait([&] { return lock.try_lock(); },
                                [&] { return lock.try_lock_for(LockWait); });
}

// Takes a lock that many threads may hold at once, for reading.
inline bool LockSharedWithinWait(std::shared_timed_mutex& lock) {
    return detail::SpinThenWait([&] { return lock.try_lock_shared(); },
                                [&] { return lock.try_lock_shared_for(LockWait); });
}

}  // namespace tallowmere
