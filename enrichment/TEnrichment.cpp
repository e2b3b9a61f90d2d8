#include "enrichment/TEnrichment.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "enrichment/TBmpRoutes.h"
#include "enrichment/TSnmpPoller.h"
#include "enrichment/bmp/TRouteTable.h"
#include "files/FileIo.h"
#include "files/WholeFile.h"
#include "logging/TLogger.h"

namespace tallowmere {

namespace {

constexpr std::size_t NetworksWatch = 0;

void PushNumber(TRow& row, std::uint64_t value) {
    char* at = row.Extend(20);
    const auto end = std::to_chars(at, at + 20, value).ptr;
    row.Commit(static_cast<std::size_t>(end - at));
}

void PushPath(TRow& row, std::span<const std::uint32_t> path) {
    char* at = row.Extend(path.size() * 11);
    char* end = at;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) *end++ = ' ';
        end = std::to_chars(end, end + 10, path[i]).ptr;
    }
    row.Commit(static_cast<std::size_t>(end - at));
}

const std::string Empty;

bool FileTimes(const std::string& path, long long& mtime, long long& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    size = static_cast<long long>(st.st_size);
    return true;
}

}  // namespace

bool ReadInputAddress(std::string_view text, TAddress& address) {
    return ParseAddressText(text, address);
}

bool ReadInputNumber(std::string_view text, std::uint32_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

const char* ProviderName(TEnrichmentProvider provider) {
    switch (provider) {
        case epNetworks:
            return "networks";
        case epGeo:
            return "maxmind";
        case epExporters:
            return "exporters";
        case epRoutes:
            return "routes";
        case epCount:
            break;
    }
    return "";
}

const char* ProviderStateName(int state) {
    switch (static_cast<TProviderState>(state)) {
        case TProviderState::psOff:
            return "off";
        case TProviderState::psLoading:
            return "loading";
        case TProviderState::psReady:
            return "ready";
        case TProviderState::psFailed:
            return "failed";
    }
    return "unknown";
}

TEnrichment::TEnrichment(TEnrichmentSettings settings, TLog log)
    : FSettings(std::move(settings)), FLog(std::move(log)) {
    FWatched.push_back({FSettings.NetworksFile});
    for (std::size_t i = 0; i < FSettings.GeoDatabases.size() && i < MaxGeoDatabases; ++i)
        FWatched.push_back({FSettings.GeoDatabases[i]});
    if (FSettings.GeoDatabases.size() > MaxGeoDatabases)
        Log(lsWarning, "Enrichment: only the first " + std::to_string(MaxGeoDatabases) +
                           " MaxMind databases are read");
    if (!FSettings.NetworksFile.empty()) FStats[epNetworks].SetState(TProviderState::psLoading);
    if (!FSettings.GeoDatabases.empty()) FStats[epGeo].SetState(TProviderState::psLoading);
    Refresh(true);
    FPoller = std::make_unique<TSnmpPoller>(FSettings, FExporters, FStats[epExporters], FLog);
    StartBmp();
    FThread = std::thread([this] { Watch(); });
}

void TEnrichment::StartBmp() {
    const TBgpSettings& bgp = FSettings.Bgp;
    const bool withBgp = bgp.Listen && bgp.As != 0 && !bgp.RouterId.empty();
    if (bgp.Listen && !withBgp)
        Log(lsError, "BGP: [bgp] needs \"as\" and \"router-id\"; no BGP sessions are taken");
    if (!FSettings.Bmp.Listen && !withBgp) return;
    bmp::TBmpListenerOptions options;
    options.ListenBmp = FSettings.Bmp.Listen;
    options.Address = FSettings.Bmp.Address;
    options.Port = FSettings.Bmp.Port;
    for (const std::string& router : FSettings.Bmp.Routers)
        options.Routers.push_back(bmp::TIpAddress::Parse(router));
    if (withBgp) {
        options.Bgp = true;
        options.BgpAddress = bgp.Address;
        options.BgpPort = bgp.Port;
        options.BgpAs = bgp.As;
        options.BgpId = bmp::TIpAddress::Parse(bgp.RouterId).V4Value();
        for (const std::string& neighbor : bgp.Neighbors)
            options.BgpNeighbors.push_back(bmp::TIpAddress::Parse(neighbor));
    }
    FBmp = std::make_unique<bmp::TBmpListener>(options, FLog);
    if (!FBmp->Start()) {
        Log(lsError, FBmp->ErrorMsg() + "; rows get no routes");
        FStats[epRoutes].SetState(TProviderState::psFailed);
        FBmp.reset();
        return;
    }
    if (options.ListenBmp) {
        const bool anyone = options.Routers.empty();
        Log(anyone ? lsWarning : lsInfo,
            "BMP: listening on " + FSettings.Bmp.Address + " port " + std::to_string(FBmp->Port()) +
                " for the routers' sessions" +
                (anyone ? " from any address; \"router =\" lines in [bmp] limit who may connect"
                        : ""));
    }
    SetRoutes(std::make_shared<TBmpRoutes>(*FBmp));
    FStats[epRoutes].SetState(TProviderState::psLoading);
}

std::uint16_t TEnrichment::BmpPort() const {
    return FBmp ? FBmp->Port() : 0;
}

std::uint16_t TEnrichment::BgpPort() const {
    return FBmp ? FBmp->BgpPort() : 0;
}

// The listener keeps its own counts: the metrics get them from here.
void TEnrichment::CountRoutes() {
    if (!FBmp) return;
    const bmp::TBmpCounts counts = FBmp->Counts();
    TProviderStats& stats = FStats[epRoutes];
    stats.Entries.store(FBmp->Table()->Prefixes(), std::memory_order_relaxed);
    stats.Refreshes.store(counts.TablesPublished, std::memory_order_relaxed);
    stats.Failures.store(counts.Malformed + counts.SessionsRefused, std::memory_order_relaxed);
    if (counts.TablesPublished > 0) stats.SetState(TProviderState::psReady);
}

TEnrichment::~TEnrichment() {
    {
        std::lock_guard lock(FMtx);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    FPoller.reset();
    FRoutes.Publish(nullptr);
    FBmp.reset();
}

void TEnrichment::Reload() {
    {
        std::lock_guard lock(FMtx);
        FReload = true;
    }
    FWake.notify_all();
}

void TEnrichment::SetRoutes(std::shared_ptr<const TRouteSource> routes) {
    FStats[epRoutes].SetState(routes ? TProviderState::psReady : TProviderState::psOff);
    FRoutes.Publish(std::move(routes));
}

void TEnrichment::Watch() {
    pthread_setname_np(pthread_self(), "tm-enrich");
    const auto period = std::chrono::seconds(FSettings.FileCheck);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(FMtx);
    while (!FStop) {
        FWake.wait_for(lock, std::chrono::milliseconds(100));
        if (FStop) break;
        CountRoutes();
        const bool force = FReload;
        FReload = false;
        if (!force && std::chrono::steady_clock::now() < next) continue;
        lock.unlock();
        Refresh(force);
        next = std::chrono::steady_clock::now() + period;
        lock.lock();
    }
}

void TEnrichment::Refresh(bool force) {
    for (std::size_t i = 0; i < FWatched.size(); ++i) {
        TWatched& w = FWatched[i];
        if (w.Path.empty()) continue;
        long long mtime = -1, size = -1;
        const bool exists = FileTimes(w.Path, mtime, size);
        if (!force && exists && mtime == w.MTime && size == w.Size) continue;
        if (!force && !exists && w.MTime == -2) continue;  // still missing, already said
        w.MTime = exists ? mtime : -2;
        w.Size = size;
        if (i == NetworksWatch) {
            ReadNetworks();
        } else {
            ReadGeo(i - 1);
        }
    }
}

void TEnrichment::ReadNetworks() {
    TProviderStats& stats = FStats[epNetworks];
    std::string text;
    if (!ReadWholeFile(FSettings.NetworksFile, text, std::size_t{1} << 30)) {
        const std::string error = ErrnoText(errno);
        stats.Failures.fetch_add(1, std::memory_order_relaxed);
        stats.SetState(TProviderState::psFailed);
        Log(lsError, "Networks file " + FSettings.NetworksFile + " cannot be read: " + error +
                         (FNetworks.Current() ? "; the networks read before stay in force" : ""));
        return;
    }
    TNetworksRead read = tallowmere::ReadNetworks(text);
    for (const std::string& refused : read.Refused)
        Log(lsWarning, "Networks file " + FSettings.NetworksFile + ", " + refused + ": refused");
    stats.Entries.store(read.Table->Networks.size(), std::memory_order_relaxed);
    stats.Refreshes.fetch_add(1, std::memory_order_relaxed);
    if (!read.Refused.empty()) stats.Failures.fetch_add(1, std::memory_order_relaxed);
    stats.SetState(TProviderState::psReady);
    Log(lsInfo,
        "Networks file " + FSettings.NetworksFile + ": " +
            std::to_string(read.Table->Networks.size()) + " networks" +
            (read.Refused.empty() ? ""
                                  : ", " + std::to_string(read.Refused.size()) + " lines refused"));
    FNetworks.Publish(std::move(read.Table));
}

void TEnrichment::ReadGeo(std::size_t idx) {
    TProviderStats& stats = FStats[epGeo];
    const std::string& path = FSettings.GeoDatabases[idx];
    TGeoRead read = ReadGeoDatabase(path);
    if (!read.Table) {
        stats.Failures.fetch_add(1, std::memory_order_relaxed);
        stats.SetState(TProviderState::psFailed);
        Log(lsError, "MaxMind database " + path + " cannot be read: " + read.Error +
                         (FGeo[idx].Current() ? "; the one read before stays in force" : ""));
        return;
    }
    stats.Refreshes.fetch_add(1, std::memory_order_relaxed);
    Log(lsInfo, "MaxMind database " + path + " (" + read.Table->DatabaseType +
                    "): " + std::to_string(read.Table->Prefixes.Prefixes()) + " networks");
    FGeo[idx].Publish(std::move(read.Table));
    std::uint64_t entries = 0;
    bool all = true;
    for (std::size_t i = 0; i < FSettings.GeoDatabases.size() && i < MaxGeoDatabases; ++i) {
        const auto table = FGeo[i].Current();
        if (table) entries += table->Prefixes.Prefixes();
        all = all && table != nullptr;
    }
    stats.Entries.store(entries, std::memory_order_relaxed);
    stats.SetState(all ? TProviderState::psReady : TProviderState::psFailed);
}

TEnrichment::TView TEnrichment::Take() const {
    // What this thread took last, and with which generation of the snapshots: taken again only
    // when one of them was published since.
    struct TTaken {
        const TEnrichment* Stage = nullptr;
        std::uint64_t Generation = 0;
        std::shared_ptr<const TNetworkTable> Networks;
        std::array<std::shared_ptr<const TGeoTable>, MaxGeoDatabases> Geo;
        std::shared_ptr<const TExporterTable> Exporters;
        std::shared_ptr<const TRouteSource> Routes;
    };
    thread_local TTaken taken;
    const std::uint64_t generation = SnapshotGeneration().load(std::memory_order_acquire);
    if (taken.Stage != this || taken.Generation != generation) {
        taken.Stage = this;
        taken.Generation = generation;
        taken.Networks = FNetworks.Current();
        for (std::size_t i = 0; i < MaxGeoDatabases; ++i) taken.Geo[i] = FGeo[i].Current();
        taken.Exporters = FExporters.Current();
        taken.Routes = FRoutes.Current();
    }
    TView view(*this);
    view.FNetworks = taken.Networks;
    view.FGeo = taken.Geo;
    view.FExporters = taken.Exporters;
    if (taken.Routes) view.FRoutes = taken.Routes->Current();
    return view;
}

TEnrichment::TView::~TView() {
    if (FStage == nullptr) return;
    for (std::size_t p = 0; p < epCount; ++p)
        if (FUnmatched[p] != 0)
            FStage->FStats[p].Unmatched.fetch_add(FUnmatched[p], std::memory_order_relaxed);
}

void TEnrichment::TView::Append(const TStreamEnrichment& stream, TRow& row) {
    // Every input is read before the first value is appended: appending may move the row's text.
    const TEnrichmentKeys keys =
        EnrichmentKeysOf(stream, [&row](std::size_t f) -> std::optional<std::string_view> {
            if (f >= row.size()) return std::nullopt;
            return row[f];
        });
    Append(keys, row);
}

void TEnrichment::TView::Lookup(const TEnrichmentKeys& keys, TEnrichmentMatch& m) {
    Lookup(std::span<const TEnrichmentKeys>(&keys, 1), std::span<TEnrichmentMatch>(&m, 1));
}

void TEnrichment::TView::Lookup(std::span<const TEnrichmentKeys> keys,
                                std::span<TEnrichmentMatch> matches) {
    const std::size_t n = std::min(keys.size(), matches.size());
    for (std::size_t i = 0; i < n; ++i) LookupExporter(keys[i], matches[i]);
    for (std::size_t i = 0; i < n; ++i) LookupNetworks(keys[i], matches[i]);
    for (std::size_t i = 0; i < n; ++i) LookupGeo(keys[i], matches[i]);
    LookupRoutes(keys.first(n), matches.first(n));
}

void TEnrichment::TView::LookupExporter(const TEnrichmentKeys& keys, TEnrichmentMatch& m) {
    m.Exporter = nullptr;
    if (FExporters && keys.HasExporter) {
        if (!FHasLastExporter || !(FLastExporter == keys.Exporter)) {
            FLastExporter = keys.Exporter;
            FLastExporterInfo = FExporters->Find(keys.Exporter);
            FHasLastExporter = true;
        }
        m.Exporter = FLastExporterInfo;
    }
    const TExporterInfo* ex = m.Exporter;
    const TInterfaceInfo* inIf = ex && keys.HasIn ? ex->Find(keys.In) : nullptr;
    const TInterfaceInfo* outIf = ex && keys.HasOut ? ex->Find(keys.Out) : nullptr;
    if (ex && ex->Unknown &&
        ((keys.HasIn && keys.In != 0 && !inIf) || (keys.HasOut && keys.Out != 0 && !outIf)))
        ex->Unknown->Raise();
    if (FExporters && !inIf && !outIf) ++FUnmatched[epExporters];
    m.Interface = {inIf, outIf};
}

void TEnrichment::TView::LookupNetworks(const TEnrichmentKeys& keys, TEnrichmentMatch& m) {
    m.Network = {nullptr, nullptr};
    if (!FNetworks) return;
    if (keys.HasSrc) m.Network[0] = FNetworks->Find(keys.Src);
    if (keys.HasDst) m.Network[1] = FNetworks->Find(keys.Dst);
    if (!m.Network[0] && !m.Network[1]) ++FUnmatched[epNetworks];
}

void TEnrichment::TView::LookupGeo(const TEnrichmentKeys& keys, TEnrichmentMatch& m) {
    const bool has[2] = {keys.HasSrc, keys.HasDst};
    const TAddress* address[2] = {&keys.Src, &keys.Dst};
    m.Country = {&Empty, &Empty};
    m.ASOrg = {&Empty, &Empty};
    m.AS = {0, 0};
    bool anyGeo = false, geoFound = false;
    for (const auto& geo : FGeo) {
        if (!geo) continue;
        anyGeo = true;
        for (int side = 0; side < 2; ++side) {
            if (!has[side]) continue;
            const TGeoRecord* r = geo->Find(*address[side]);
            if (r == nullptr) continue;
            geoFound = true;
            if (m.Country[side]->empty()) m.Country[side] = &r->Country;
            if (m.AS[side] == 0 && r->AS != 0) {
                m.AS[side] = r->AS;
                m.ASOrg[side] = &r->ASOrg;
            }
        }
    }
    if (anyGeo && !geoFound) ++FUnmatched[epGeo];
}

// After LookupGeo: a route's origin AS replaces the database's. The addresses of every record
// go to the routes at once.
void TEnrichment::TView::LookupRoutes(std::span<const TEnrichmentKeys> keys,
                                      std::span<TEnrichmentMatch> matches) {
    for (TEnrichmentMatch& m : matches) m.Routed = {false, false};
    if (!FRoutes) return;
    constexpr std::size_t Most = 64;
    for (std::size_t at = 0; at < keys.size(); at += Most / 2) {
        const std::size_t records = std::min(Most / 2, keys.size() - at);
        const TAddress* addresses[Most];
        TRouteMatch* into[Most];
        std::size_t n = 0;
        for (std::size_t i = at; i < at + records; ++i) {
            if (keys[i].HasSrc) {
                addresses[n] = &keys[i].Src;
                into[n++] = &matches[i].Route[0];
            }
            if (keys[i].HasDst) {
                addresses[n] = &keys[i].Dst;
                into[n++] = &matches[i].Route[1];
            }
        }
        std::array<bool, Most> routed{};
        FRoutes->Lookup(std::span<const TAddress* const>(addresses, n),
                        std::span<TRouteMatch* const>(into, n), std::span<bool>(routed.data(), n));
        std::size_t k = 0;
        for (std::size_t i = at; i < at + records; ++i) {
            TEnrichmentMatch& m = matches[i];
            for (int side = 0; side < 2; ++side) {
                if (!(side == 0 ? keys[i].HasSrc : keys[i].HasDst)) continue;
                m.Routed[side] = routed[k++];
            }
            if (!m.Routed[0] && !m.Routed[1]) ++FUnmatched[epRoutes];
            for (int side = 0; side < 2; ++side)
                if (m.Routed[side] && m.Route[side].OriginAS != 0)
                    m.AS[side] = m.Route[side].OriginAS;
        }
    }
}

void TEnrichment::TView::Append(const TEnrichmentKeys& keys, TRow& row) {
    struct TRowSink {
        TRow& Row;
        void Text(std::string_view value) { Row.push_back(value); }
        void Number(std::uint32_t value) { PushNumber(Row, value); }
        void Path(std::span<const std::uint32_t> path) { PushPath(Row, path); }
        void Address(const TAddress* address) {
            Row.push_back(address ? FormatAddress(*address) : std::string());
        }
        void Network(const TNetwork* n) { PutNetworkValues(n, *this); }
    };
    TEnrichmentMatch match;
    Lookup(keys, match);
    TRowSink sink{row};
    PutEnrichmentColumns(match, sink);
}

}  // namespace tallowmere
