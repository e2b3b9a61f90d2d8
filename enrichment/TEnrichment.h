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
#include <optional>
#include <string>
#include <string_view>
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

// What the lookups of one record start from, read from the texts of its input fields.
struct TEnrichmentKeys {
    TAddress Src, Dst, Exporter;
    std::uint32_t In = 0, Out = 0;
    bool HasSrc = false, HasDst = false, HasExporter = false, HasIn = false, HasOut = false;
};
// The keys of a record whose field f has the text text(f) (an optional string_view: none for a
// field the record lacks): of the two fields an input may come from, the first that reads as an
// address or number; the exporter is the stream's sender where no field names one.
template <typename TText>
TEnrichmentKeys EnrichmentKeysOf(const TStreamEnrichment& stream, TText&& text);
bool ReadInputAddress(std::string_view text, TAddress& address);
bool ReadInputNumber(std::string_view text, std::uint32_t& value);

template <typename TText>
TEnrichmentKeys EnrichmentKeysOf(const TStreamEnrichment& stream, TText&& text) {
    const TEnrichmentInputs::TFields& f = stream.Inputs.Fields;
    TEnrichmentKeys keys;
    const auto address = [&](const std::array<int, 2>& fields, TAddress& to) {
        for (int field : fields) {
            if (field < 0) continue;
            const auto value = text(static_cast<std::size_t>(field));
            if (value && ReadInputAddress(*value, to)) return true;
        }
        return false;
    };
    const auto number = [&](const std::array<int, 2>& fields, std::uint32_t& to) {
        for (int field : fields) {
            if (field < 0) continue;
            const auto value = text(static_cast<std::size_t>(field));
            if (value && ReadInputNumber(*value, to)) return true;
        }
        return false;
    };
    keys.HasSrc = address(f[eiSrcAddress], keys.Src);
    keys.HasDst = address(f[eiDstAddress], keys.Dst);
    keys.Exporter = stream.Sender;
    keys.HasExporter = address(f[eiExporter], keys.Exporter) || stream.HasSender;
    keys.HasIn = number(f[eiInInterface], keys.In);
    keys.HasOut = number(f[eiOutInterface], keys.Out);
    return keys;
}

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
        // Appends the values of the enrichment columns of a record of these keys to row.
        void Append(const TEnrichmentKeys& keys, TRow& row);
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
        // The exporter looked up last: a stream's records nearly always name the same one.
        TAddress FLastExporter;
        const TExporterInfo* FLastExporterInfo = nullptr;
        bool FHasLastExporter = false;
    };
    TView Take() const;

    const TProviderStats& Stats(TEnrichmentProvider provider) const { return FStats[provider]; }
    const TEnrichmentSettings& Settings() const { return FSettings; }
    // The port the BMP listener took (0 without one): the one of [bmp], or any free one for 0.
    std::uint16_t BmpPort() const;
    std::uint16_t BgpPort() const;  // of the passive BGP sessions, 0 without them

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
