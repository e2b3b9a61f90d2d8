// The enrichment stage: its providers (the operator's networks, MaxMind-format databases, the
// exporter and interface table with its SNMP poller, and routes where a route source is plugged
// in), each publishing an immutable snapshot that a refresh swaps whole; and the lookup that
// appends the enrichment columns (EnrichmentColumns) to a row in the decoder threads. A thread of
// its own looks at the files' times and reads a changed file again; Reload reads them at once.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoding/FlowRow.h"
#include "enrichment/EnrichmentColumns.h"
#include "enrichment/TEnrichmentSettings.h"
#include "enrichment/TExporterTable.h"
#include "enrichment/TGeoTable.h"
#include "enrichment/TNetworkTable.h"
#include "enrichment/TProviderStats.h"
#include "enrichment/TRouteSource.h"
#include "enrichment/TSnapshot.h"

namespace tallowmere {

class TSnmpPoller;
namespace bmp {
class TBmpListener;
}

enum TEnrichmentProvider : std::uint8_t { epNetworks, epGeo, epExporters, epRoutes, epCount };
const char* ProviderName(TEnrichmentProvider provider);

// What a stream's rows are enriched from: where the inputs are in its rows, and the address of
// the exporter that sent them.
struct TStreamEnrichment {
    TEnrichmentInputs Inputs;
    TAddress Sender;
    bool HasSender = false;
};

class TEnrichment {
  public:
    static constexpr std::size_t MaxGeoDatabases = 4;
    using TLog = std::function<void(int severity, const std::string&)>;

    // Reads every file once before it returns (a file that cannot be read is logged and tried
    // again when it changes), then starts its threads.
    TEnrichment(TEnrichmentSettings settings, TLog log);
    ~TEnrichment();
    TEnrichment(const TEnrichment&) = delete;
    TEnrichment& operator=(const TEnrichment&) = delete;

    // Reads the networks file and the databases again now (SIGHUP).
    void Reload();
    // The routes of a BMP listener or the like; null takes them out.
    void SetRoutes(std::shared_ptr<const TRouteSource> routes);

    // The snapshots in force, taken once for a run of rows.
    class TView {
      public:
        // Appends the values of the enrichment columns of one row, in column order.
        void Append(const TStreamEnrichment& stream, TRow& row);
        // Adds the rows left without a match to the providers' counts.
        ~TView();
        TView(TView&&) = default;
        TView(const TView&) = delete;
        TView& operator=(const TView&) = delete;
        TView& operator=(TView&&) = delete;

      private:
        friend class TEnrichment;
        explicit TView(const TEnrichment& stage) : FStage(&stage) {}
        const TEnrichment* FStage;
        std::shared_ptr<const TNetworkTable> FNetworks;
        std::array<std::shared_ptr<const TGeoTable>, MaxGeoDatabases> FGeo;
        std::shared_ptr<const TExporterTable> FExporters;
        std::shared_ptr<const TRouteView> FRoutes;
        std::array<std::uint64_t, epCount> FUnmatched{};
    };
    TView Take() const;

    const TProviderStats& Stats(TEnrichmentProvider provider) const { return FStats[provider]; }
    const TEnrichmentSettings& Settings() const { return FSettings; }
    // The port the BMP listener took (0 without one): the one of [bmp], or any free one for 0.
    std::uint16_t BmpPort() const;

  private:
    struct TWatched {
        std::string Path;
        long long MTime = -1;
        long long Size = -1;
    };
    void Watch();
    // Reads the files whose time or size changed (all with force).
    void Refresh(bool force);
    void ReadNetworks();
    void ReadGeo(std::size_t idx);
    void Log(int severity, const std::string& text) const {
        if (FLog) FLog(severity, text);
    }

    const TEnrichmentSettings FSettings;
    const TLog FLog;
    mutable std::array<TProviderStats, epCount> FStats;
    TSnapshot<TNetworkTable> FNetworks;
    std::array<TSnapshot<TGeoTable>, MaxGeoDatabases> FGeo;
    TSnapshot<TExporterTable> FExporters;
    TSnapshot<TRouteSource> FRoutes;
    std::vector<TWatched> FWatched;  // the networks file, then the databases
    std::unique_ptr<TSnmpPoller> FPoller;
    std::unique_ptr<bmp::TBmpListener> FBmp;
    void StartBmp();
    void CountRoutes();

    std::mutex FMtx;
    std::condition_variable FWake;
    bool FStop = false;
    bool FReload = false;
    std::thread FThread;
};

}  // namespace tallowmere
