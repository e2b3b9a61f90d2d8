// The database connection test of the settings window: one attempt at a time on a thread of its
// own, so that the window stays responsive for the whole login time-out; the result goes to the
// log.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "logging/TLogger.h"

namespace tallowmere {

class TConnectionTest {
  public:
    explicit TConnectionTest(TLogger& ALogger) : FLogger(ALogger) {}
    // Waits for an attempt still running (at most the login time-out).
    ~TConnectionTest();
    TConnectionTest(const TConnectionTest&) = delete;
    TConnectionTest& operator=(const TConnectionTest&) = delete;

    // Starts an attempt unless one runs (false then). OnDone is called on the attempt's thread
    // after its line has been logged.
    bool Start(std::string ConnectionString, std::function<void()> OnDone);
    bool Running() const { return FRunning; }

    static constexpr int LoginTimeoutSeconds = 30;

  private:
    void Execute(const std::string& ConnectionString, const std::function<void()>& OnDone);

    TLogger& FLogger;
    std::atomic<bool> FRunning{false};
    std::thread FThread;
};

}  // namespace tallowmere
