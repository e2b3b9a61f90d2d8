#include "enrichment/TEnrichment.h"

#include <pthread.h>
#include <sys/stat.h>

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

void TEnrichment::TView::Append(const TEnrichmentKeys& keys, TRow& row) {
    const TAddress& src = keys.Src;
    const TAddress& dst = keys.Dst;
    const std::uint32_t in = keys.In, out = keys.Out;
    const bool hasSrc = keys.HasSrc, hasDst = keys.HasDst, hasExporter = keys.HasExporter;
    const bool hasIn = keys.HasIn, hasOut = keys.HasOut;
    const TAddress& exporter = keys.Exporter;

    const TExporterInfo* ex = nullptr;
    if (FExporters && hasExporter) {
        if (!FHasLastExporter || !(FLastExporter == exporter)) {
            FLastExporter = exporter;
            FLastExporterInfo = FExporters->Find(exporter);
            FHasLastExporter = true;
        }
        ex = FLastExporterInfo;
    }
    const TInterfaceInfo* inIf = ex && hasIn ? ex->Find(in) : nullptr;
    const TInterfaceInfo* outIf = ex && hasOut ? ex->Find(out) : nullptr;
    if (ex && ex->Unknown && ((hasIn && in != 0 && !inIf) || (hasOut && out != 0 && !outIf)))
        ex->Unknown->Raise();
    if (FExporters && !inIf && !outIf) ++FUnmatched[epExporters];

    const TNetwork* srcNet = FNetworks && hasSrc ? FNetworks->Find(src) : nullptr;
    const TNetwork* dstNet = FNetworks && hasDst ? FNetworks->Find(dst) : nullptr;
    if (FNetworks && !srcNet && !dstNet) ++FUnmatched[epNetworks];

    const std::string* country[2] = {&Empty, &Empty};
    const std::string* org[2] = {&Empty, &Empty};
    std::uint32_t as[2] = {0, 0};
    bool anyGeo = false, geoFound = false;
    for (const auto& geo : FGeo) {
        if (!geo) continue;
        anyGeo = true;
        for (int side = 0; side < 2; ++side) {
            if (!(side == 0 ? hasSrc : hasDst)) continue;
            const TGeoRecord* r = geo->Find(side == 0 ? src : dst);
            if (r == nullptr) continue;
            geoFound = true;
            if (country[side]->empty()) country[side] = &r->Country;
            if (as[side] == 0 && r->AS != 0) {
                as[side] = r->AS;
                org[side] = &r->ASOrg;
            }
        }
    }
    if (anyGeo && !geoFound) ++FUnmatched[epGeo];

    TRouteMatch route[2];
    bool routed[2] = {false, false};
    if (FRoutes) {
        routed[0] = hasSrc && FRoutes->Lookup(src, route[0]);
        routed[1] = hasDst && FRoutes->Lookup(dst, route[1]);
        if (!routed[0] && !routed[1]) ++FUnmatched[epRoutes];
        for (int side = 0; side < 2; ++side)
            if (routed[side] && route[side].OriginAS != 0) as[side] = route[side].OriginAS;
    }

    row.push_back(ex ? std::string_view(ex->Name) : std::string_view());
    for (const TInterfaceInfo* i : {inIf, outIf}) {
        row.push_back(i ? std::string_view(i->Name) : std::string_view());
        row.push_back(i ? std::string_view(i->Descr) : std::string_view());
        PushNumber(row, i ? i->Speed : 0);
    }
    for (const TNetwork* n : {srcNet, dstNet}) {
        row.push_back(n ? std::string_view(n->Name) : std::string_view());
        row.push_back(n ? std::string_view(n->Role) : std::string_view());
        row.push_back(n ? std::string_view(n->Site) : std::string_view());
        row.push_back(n ? std::string_view(n->Region) : std::string_view());
        row.push_back(n ? std::string_view(n->Tenant) : std::string_view());
        PushNumber(row, n ? n->AS : 0);
    }
    row.push_back(*country[0]);
    row.push_back(*country[1]);
    PushNumber(row, as[0]);
    PushNumber(row, as[1]);
    row.push_back(*org[0]);
    row.push_back(*org[1]);
    PushPath(row, routed[0] ? route[0].ASPath : std::span<const std::uint32_t>());
    PushPath(row, routed[1] ? route[1].ASPath : std::span<const std::uint32_t>());
    row.push_back(routed[1] && route[1].HasNextHop ? FormatAddress(route[1].NextHop)
                                                   : std::string());
    PushNumber(row, routed[0] ? static_cast<std::uint64_t>(route[0].PrefixLength) : 0);
    PushNumber(row, routed[1] ? static_cast<std::uint64_t>(route[1].PrefixLength) : 0);
}

}  // namespace tallowmere
