// Every wait for one of the collector's locks is bounded: a thread that cannot get a lock within
// this time gives up what it was doing instead of hanging.
#pragma once

#include <chrono>
#include <mutex>

namespace tallowmere {

inline constexpr std::chrono::seconds LockWait{10};

// The uncontended case takes the lock without reading the clock.
inline bool LockWithinWait(std::timed_mutex& lock) {
    return lock.try_lock() || lock.try_lock_for(LockWait);
}

}  // namespace tallowmere
