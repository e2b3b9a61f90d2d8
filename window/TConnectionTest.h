// The database connection test of the settings window: one attempt at a time on a thread of its
// own, so that the window stays responsive for the whole login time-out; the result goes to the
// log.
#pragma once

#include <functional>
#include <string>

#include "logging/TLogger.h"
#include "window/TBackgroundJob.h"

namespace tallowmere {

// Its destruction waits for an attempt still running (at most the login time-out).
class TConnectionTest {
  public:
    explicit TConnectionTest(TLogger& ALogger) : FLogger(ALogger) {}

    // Starts an attempt unless one runs (false then). OnDone is called on the attempt's thread
    // after its line has been logged.
    bool Start(std::string ConnectionString, std::function<void()> OnDone);
    bool Running() const { return FJob.Running(); }
    bool WaitIdle(std::chrono::milliseconds Timeout) { return FJob.WaitIdle(Timeout); }

    static constexpr int LoginTimeoutSeconds = 30;

  private:
    void Execute(const std::string& ConnectionString);

    TLogger& FLogger;
    TBackgroundJob FJob;
};

}  // namespace tallowmere
