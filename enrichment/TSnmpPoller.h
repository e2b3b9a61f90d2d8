// The thread that asks exporters over SNMP (v2c or v3) for their interfaces' ifName, ifAlias,
// ifDescr and ifHighSpeed, and publishes the exporter table (the static table of the
// configuration merged with what the polls found) whole after each poll that changed it. A poll
// that gets no answer leaves what the exporter had (nothing, at first), counts a failure and is
// tried again after a back-off that doubles from 10 s up to the interval. An unknown interface
// index met by a lookup makes the exporter be asked again, at most once a minute (by default).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "enrichment/TEnrichmentSettings.h"
#include "enrichment/TExporterTable.h"
#include "enrichment/TProviderStats.h"
#include "enrichment/TSnapshot.h"

namespace tallowmere {

// One walk of the four IF-MIB columns; false (with why) when the exporter did not answer.
bool PollInterfaces(const TAddress& address, const TSnmpTarget& target, int timeoutSeconds,
                    std::vector<TInterfaceInfo>& interfaces, std::string& error);

class TSnmpPoller {
  public:
    using TLog = std::function<void(int severity, const std::string&)>;
    // Publishes the static table at once; polls on a thread of its own when any exporter is to
    // be polled.
    TSnmpPoller(const TEnrichmentSettings& settings, TSnapshot<TExporterTable>& table,
                TProviderStats& stats, TLog log);
    ~TSnmpPoller();
    TSnmpPoller(const TSnmpPoller&) = delete;
    TSnmpPoller& operator=(const TSnmpPoller&) = delete;

  private:
    struct TTarget {
        TExporterSettings Settings;
        std::vector<TInterfaceInfo> Polled;
        std::shared_ptr<TUnknownIndexFlag> Unknown = std::make_shared<TUnknownIndexFlag>();
        std::chrono::steady_clock::time_point Due{};
        std::chrono::steady_clock::time_point Last{};
        std::chrono::seconds Backoff{0};
        bool Answered = false;
    };
    void Run();
    bool PollDue(std::chrono::steady_clock::time_point now);
    void Publish();

    std::vector<TTarget> FTargets;
    const std::chrono::seconds FInterval;
    const int FTimeout;
    const std::chrono::seconds FUnknownAgain;
    TSnapshot<TExporterTable>& FTable;
    TProviderStats& FStats;
    const TLog FLog;
    std::mutex FMtx;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

}  // namespace tallowmere
