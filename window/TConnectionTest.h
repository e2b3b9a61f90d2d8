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

// The success message for a connection whose driver reports the engine DbmsName, version
// DbmsVersion: the engine message of the provider name, then what the driver told in brackets.
std::string ConnectionTestMessage(const std::string& DbmsName, const std::string& DbmsVersion);
// The engine message of a provider name ("Connected to ORACLE database engine", ...).
std::string EngineMessage(const std::string& ProviderName);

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
