// The service module: what happens before and after the service is installed, and at its start
// and stop. Milestones and configuration problems go to the system log; everything the running
// collector reports goes to its log file.
#pragma once

#include <memory>
#include <string>

#include "app/TCollector.h"
#include "config/NFAppConfiguration.h"
#include "platform/EventLog.h"
#include "platform/TServiceManager.h"

namespace tallowmere {

class TsvcTallowmere {
  public:
    // Milestones and configuration problems go to EventLog.
    TsvcTallowmere(const TServiceManager& Manager, TEventLog EventLog);
    TsvcTallowmere(const TsvcTallowmere&) = delete;
    TsvcTallowmere& operator=(const TsvcTallowmere&) = delete;

    void ServiceBeforeInstall();
    void ServiceAfterInstall();
    // Loads NetFlow.ini from AppFolders() and starts the collector; an unreadable or refused
    // file leaves the service running without one, a refused source is left out.
    void ServiceStart();
    // SIGHUP: reads NetFlow.ini again and applies it to the running collector (or starts one
    // when the start found no usable file). A file that cannot be read, or with any value
    // refused, leaves the running configuration in place, and says so in the system log and
    // the collector's log.
    void ServiceReload();
    // Raises StopRequested, stops receivers and router, frees the configuration.
    void ServiceStop();

    bool InstError() const { return FInstError; }
    const std::string& IniPath() const { return FIniPath; }
    // The collector of the current start, or null when nothing was started.
    TCollector* Collector() const { return FCollector.get(); }

  private:
    void Information(const std::string& Message) const;
    void Error(const std::string& Message) const;
    void CreateWorkingThreads();
    // NetFlow.ini read afresh, with its problems reported; null when it cannot be read or is
    // refused: as a whole, or, when Whole is true (a reload), for any of its values.
    std::unique_ptr<TNFAppConfiguration> LoadConfiguration(bool Whole);

    const TServiceManager& FManager;
    const TEventLog FEventLog;
    std::unique_ptr<TCollector> FCollector;  // holds Logger, Writer and Receivers
    bool FInstError = false;
    std::string FIniPath;
};

// The configuration's messages as one line: the entries of ErrorMsg joined with "; ".
std::string OneLineErrors(const std::string& ErrorMsg);

}  // namespace tallowmere
