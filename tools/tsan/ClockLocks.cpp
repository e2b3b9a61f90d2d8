// Linked into every program of the ThreadSanitizer build only. libstdc++ bounds the waits of
// std::timed_mutex and std::shared_timed_mutex with pthread_mutex_clocklock and
// pthread_rwlock_clock{rd,wr}lock, which this ThreadSanitizer runtime does not intercept: it never
// sees those locks taken, reports their unlocks as unlocks of unlocked mutexes and misses the
// order they give. These definitions come first at link time and take the same locks through the
// intercepted pthread_*_timed* calls, with the deadline moved to the realtime clock.
#include <pthread.h>
#include <time.h>

namespace {

constexpr long NanosPerSecond = 1000000000L;

// The realtime instant that lies as far ahead as deadline does on clock.
timespec RealtimeDeadline(clockid_t clock, const timespec* deadline) {
    if (clock == CLOCK_REALTIME) return *deadline;
    timespec now{};
    timespec real{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long nanos = (deadline->tv_sec - now.tv_sec) * NanosPerSecond +
                      (deadline->tv_nsec - now.tv_nsec) + real.tv_nsec;
    if (nanos < 0) nanos = 0;
    real.tv_sec += static_cast<time_t>(nanos / NanosPerSecond);
    real.tv_nsec = static_cast<long>(nanos % NanosPerSecond);
    return real;
}

}  // namespace

extern "C" {

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) {
    const timespec real = RealtimeDeadline(clock, deadline);
    return pthread_mutex_timedlock(mutex, &real);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) {
    const timespec real = RealtimeDeadline(clock, deadline);
    return pthread_rwlock_timedrdlock(lock, &real);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) {
    const timespec real = RealtimeDeadline(clock, deadline);
    return pthread_rwlock_timedwrlock(lock, &real);
}

}  // extern "C"
