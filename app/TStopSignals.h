// Ctrl-C and SIGTERM (the stop) and SIGHUP (read the configuration again) for the service and
// the foreground run: the signals are blocked in every thread (the mask is inherited by the
// threads started afterwards) and taken synchronously by one waiting thread, so that the stop
// and the reload run as ordinary code on the main thread, not in a signal handler.
#pragma once

#include <signal.h>

namespace tallowmere {

class TStopSignals {
  public:
    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; call before any other thread
    // starts.
    TStopSignals();
    // Restores the previous mask.
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Waits for one of the signals and returns its number.
    int Wait();

  private:
    sigset_t FStopSet{};
    sigset_t FPrevious{};
};

}  // namespace tallowmere
