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
#include <span>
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
// The keys of a record whose field f reads as an address through address(f, to) and as a number
// through number(f, to) (each false for a field the record lacks or that reads as none): of the
// two fields an input may come from, the first that reads; the exporter is the stream's sender
// where no field names one.
template <typename TReadAddress, typename TReadNumber>
TEnrichmentKeys EnrichmentKeysOf(const TStreamEnrichment& stream, TReadAddress&& address,
                                 TReadNumber&& number) {
    const TEnrichmentInputs::TFields& f = stream.Inputs.Fields;
    const auto first = [](const std::array<int, 2>& fields, auto&& read, auto& to) {
        for (int field : fields)
            if (field >= 0 && read(static_cast<std::size_t>(field), to)) return true;
        return false;
    };
    TEnrichmentKeys keys;
    keys.HasSrc = first(f[eiSrcAddress], address, keys.Src);
    keys.HasDst = first(f[eiDstAddress], address, keys.Dst);
    keys.Exporter = stream.Sender;
    keys.HasExporter = first(f[eiExporter], address, keys.Exporter) || stream.HasSender;
    keys.HasIn = first(f[eiInInterface], number, keys.In);
    keys.HasOut = first(f[eiOutInterface], number, keys.Out);
    return keys;
}
bool ReadInputAddress(std::string_view text, TAddress& address);
bool ReadInputNumber(std::string_view text, std::uint32_t& value);

// The same from the texts of the fields: text(f) is an optional string_view, none for a field
// the record lacks.
template <typename TText>
TEnrichmentKeys EnrichmentKeysOf(const TStreamEnrichment& stream, TText&& text) {
    return EnrichmentKeysOf(
        stream,
        [&](std::size_t field, TAddress& to) {
            const auto value = text(field);
            return value && ReadInputAddress(*value, to);
        },
        [&](std::size_t field, std::uint32_t& to) {
            const auto value = text(field);
            return value && ReadInputNumber(*value, to);
        });
}

// What the lookups of one record found: each provider's entry, null (or not routed) where it
// found none. The pointers are valid while the view that found them is held.
struct TEnrichmentMatch {
    const TExporterInfo* Exporter = nullptr;
    std::array<const TInterfaceInfo*, 2> Interface{};  // input, output
    std::array<const TNetwork*, 2> Network{};          // source, destination
    std::array<const std::string*, 2> Country{};
    std::array<const std::string*, 2> ASOrg{};
    std::array<std::uint32_t, 2> AS{};
    std::array<TRouteMatch, 2> Route;
    std::array<bool, 2> Routed{};
};

// The six values of a network's columns (none: six empty ones), for a sink that takes them one
// by one.
template <typename TSink>
void PutNetworkValues(const TNetwork* n, TSink& sink) {
    sink.Text(n ? std::string_view(n->Name) : std::string_view());
    sink.Text(n ? std::string_view(n->Role) : std::string_view());
    sink.Text(n ? std::string_view(n->Site) : std::string_view());
    sink.Text(n ? std::string_view(n->Region) : std::string_view());
    sink.Text(n ? std::string_view(n->Tenant) : std::string_view());
    sink.Number(n ? n->AS : 0);
}

// The values of the enrichment columns of a match in column order, handed to sink: Text(value),
// Number(value), Path(AS path), Address(next hop or null), and Network(network or null) for a
// network's six columns.
template <typename TSink>
void PutEnrichmentColumns(const TEnrichmentMatch& m, TSink& sink) {
    sink.Text(m.Exporter ? std::string_view(m.Exporter->Name) : std::string_view());
    for (const TInterfaceInfo* i : m.Interface) {
        sink.Text(i ? std::string_view(i->Name) : std::string_view());
        sink.Text(i ? std::string_view(i->Descr) : std::string_view());
        sink.Number(i ? i->Speed : 0);
    }
    sink.Network(m.Network[0]);
    sink.Network(m.Network[1]);
    sink.Text(*m.Country[0]);
    sink.Text(*m.Country[1]);
    sink.Number(m.AS[0]);
    sink.Number(m.AS[1]);
    sink.Text(*m.ASOrg[0]);
    sink.Text(*m.ASOrg[1]);
    sink.Path(m.Routed[0] ? m.Route[0].ASPath : std::span<const std::uint32_t>());
    sink.Path(m.Routed[1] ? m.Route[1].ASPath : std::span<const std::uint32_t>());
    sink.Address(m.Routed[1] && m.Route[1].HasNextHop ? &m.Route[1].NextHop : nullptr);
    sink.Number(m.Routed[0] ? static_cast<std::uint32_t>(m.Route[0].PrefixLength) : 0);
    sink.Number(m.Routed[1] ? static_cast<std::uint32_t>(m.Route[1].PrefixLength) : 0);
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
        // What each provider has for a record of these keys, every member of match set (a
        // match kept from record to record is not cleared first); a record that a provider finds
        // nothing for is counted.
        void Lookup(const TEnrichmentKeys& keys, TEnrichmentMatch& match);
        // The same for several records, provider by provider, so that the memory reads of the
        // records' lookups overlap: matches[i] for keys[i].
        void Lookup(std::span<const TEnrichmentKeys> keys, std::span<TEnrichmentMatch> matches);
        // Starts the memory reads of the lookups of an IPv4 address that a record will look up.
        void PrefetchV4(std::uint32_t address) const {
            if (FNetworks) FNetworks->Prefixes.PrefetchV4(address);
            for (const auto& geo : FGeo)
                if (geo) geo->Prefixes.PrefetchV4(address);
        }
        // The networks in force (null without), whose Csv texts a match's networks have.
        const TNetworkTable* Networks() const { return FNetworks.get(); }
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
        void LookupExporter(const TEnrichmentKeys& keys, TEnrichmentMatch& m);
        void LookupNetworks(const TEnrichmentKeys& keys, TEnrichmentMatch& m);
        void LookupGeo(const TEnrichmentKeys& keys, TEnrichmentMatch& m);
        void LookupRoutes(std::span<const TEnrichmentKeys> keys, std::span<TEnrichmentMatch> m);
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
