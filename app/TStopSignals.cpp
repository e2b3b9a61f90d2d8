/*
 * Keeps three signals blocked for the object's lifetime, so one arriving early stays pending until
 * Wait takes it.
 */
#include "app/TStopSignals.h"

#include <pthread.h>

#include <cerrno>

namespace tallowmere {

TStopSignals::TStopSignals() {
    sigemptyset(&FStopSet);
    sigaddset(&FStopSet, SIGINT);
    sigaddset(&FStopSet, SIGTERM);
    sigaddset(&FStopSet, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &FStopSet, &FPrevious);
}

TStopSignals::~TStopSignals() {
    pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

int TStopSignals::Wait() {
    int signal = 0;
    // A nonzero result is an error number with no signal taken, so wait again.
    while (sigwait(&FStopSet, &signal) != 0) {
    }
    return signal;
}

}  // namespace tallowmere
