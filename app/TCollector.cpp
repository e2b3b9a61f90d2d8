#include "app/TCollector.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/AppState.h"
#include "app/TrafficReport.h"
#include "config/Config.h"
#include "config/MetricsAddress.h"
#include "decoding/Protocols.h"
#include "enrichment/TEnrichmentSettings.h"
#include "files/FileIo.h"
#include "files/WholeFile.h"
#include "metrics/TMetricFamilies.h"
#include "output/SourceName.h"
#include "reception/TTcpReceiver.h"
#include "reception/TUdpNetFlowReceiver.h"
#include "reception/UdpPortReceivers.h"
#include "sync/BoundedLock.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Every value of the source that its receiver uses, and the description: a source read again
// with any of them changed is received anew.
std::string SourceKey(const TSource& source) {
    return source.Src() + '\x1f' + std::to_string(source.Port()) + '\x1f' +
           std::to_string(source.IPProtocol()) + '\x1f' + std::to_string(source.Protocol()) +
           '\x1f' + source.Description() + (source.SharesAddress() ? "\x1f shared" : "");
}

// The text by which sources are taken to share an address: their address or host name, in lower
// case (the letters of an IPv6 address or of a name may be written either way).
std::string AddressKey(const TSource& source) {
    return LowerCaseAscii(source.Src());
}

// The sources that have receivers: those of a family of the protocol table over a transport
// it may use.
bool Received(const TSource& source) {
    return MayUse(StandardProtocols(), source.Protocol(), source.IPProtocol());
}

// A source over TCP of a family that is never sent over TCP (sFlow).
bool TcpButDatagramsOnly(const TSource& source) {
    return source.IPProtocol() == ippTCP && DatagramsOnly(StandardProtocols(), source.Protocol());
}

std::string FileRulesKey(const TFileRules& Rules) {
    return std::to_string(Rules.RolloverSeconds) + (Rules.MarkInProgress ? " part " : " plain ") +
           std::to_string(Rules.RetentionDays) + ' ' + std::to_string(Rules.RetentionMiB);
}

std::string DestinationKey(const TNFAppConfiguration& Config) {
    return std::to_string(Config.DestinationType()) + '\x1f' + Config.OutputFolder() + '\x1f' +
           std::to_string(Config.FlatFileType()) + (Config.Compressed() ? " zstd" : "") + '\x1f' +
           Config.ConnectionString() + '\x1f' + FileRulesKey(Config.FileRules());
}

// The enrichment file, a relative path taken from the configuration's folder.
std::string EnrichmentPath(const TNFAppConfiguration& Config, const std::string& folder) {
    const std::string& file = Config.EnrichmentFile();
    if (file.empty() || file.front() == '/') return file;
    return AddTrailingBackslash(folder) + file;
}

std::string Sources(std::size_t n, const char* what) {
    return std::to_string(n) + (n == 1 ? " source " : " sources ") + what;
}

}  // namespace

TCollector::TCollector(TCollectorOwner Owner, TAppFolders Folders)
    : FOwner(Owner), FFolders(std::move(Folders)) {}

TCollector::TCollector(TCollectorOwner Owner, std::unique_ptr<TLogger> ALogger, TAppFolders Folders)
    : FOwner(Owner), FFolders(std::move(Folders)), FLogger(std::move(ALogger)) {}

TCollector::~TCollector() {
    StopStandalone();
}

TLogger& TCollector::EnsureLogger() {
    if (!FLogger) {
        FLogger = std::make_unique<TLogger>(AddTrailingBackslash(FFolders.Logs) + "NetFlow_%s.log");
    }
    return *FLogger;
}

std::string TCollector::Start(const TNFAppConfiguration& Config) {
    if (Running()) return {};
    if (FOwner == TCollectorOwner::coService) StopRequested = false;
    FStop = std::stop_source();  // the stop of an earlier run does not end this one
    EnsureLogger().SetRules(Config.LogRules());
    FStartTime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string message;
    if (!FWriter) {
        StartEnrichment(Config);
        message = CreateWriter(Config);
        if (!message.empty() && FOwner == TCollectorOwner::coService) {
            FLogger->Log(lsError, message);
        }
    }
    FDestinationKey = DestinationKey(Config);
    {
        std::unique_lock parts(FPartsLock);
        FReceivers = std::make_unique<TReceiverList>();
    }
    StartGroups(GroupsOf(Config, true));
    StartMetrics(Config.MetricsAddress());
    return message;
}

std::string TCollector::Reload(const TNFAppConfiguration& Config) {
    if (!Running()) return Start(Config);
    ++FReloads;
    FLogger->SetRules(Config.LogRules());
    std::string message;
    std::vector<TReceivedGroup> wanted = GroupsOf(Config, true);
    std::size_t started = 0, stopped = 0, kept = 0;
    const bool enrichmentChanged = EnrichmentKeyOf(Config) != FEnrichmentKey;
    if (DestinationKey(Config) != FDestinationKey || enrichmentChanged) {
        // Every receiver refers to the router: all stop, what they received is decoded and
        // handed to the old writers, which write what they hold before the new ones start.
        stopped = FGroups.size();
        StopParts();
        FLogger->Log(lsInfo,
                     "The destination has changed: the writers of the old one have "
                     "ended, the new one is used from now on");
        StartEnrichment(Config);
        message = CreateWriter(Config);
        if (!message.empty() && FOwner == TCollectorOwner::coService) {
            FLogger->Log(lsError, message);
        }
        FDestinationKey = DestinationKey(Config);
        {
            std::unique_lock parts(FPartsLock);
            FReceivers = std::make_unique<TReceiverList>();
        }
        started = wanted.size();
        StartGroups(std::move(wanted));
    } else {
        // The files the enrichment file names are read again (SIGHUP).
        if (FEnrichment) FEnrichment->Reload();
        // Groups kept are taken out of wanted; what is left there starts.
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < FGroups.size(); ++i) {
            const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& group) {
                return group.Key == FGroups[i].Key;
            });
            if (same == wanted.end()) {
                gone.push_back(i);
            } else {
                kept += same->Sources.size();
                wanted.erase(same);
            }
        }
        for (std::size_t i : gone) stopped += FGroups[i].Sources.size();
        // Removed ones first: a changed source may bind the port its old receiver held.
        StopReceivers(gone);
        for (const TReceivedGroup& group : wanted) started += group.Sources.size();
        StartGroups(std::move(wanted));
    }
    if (FMetricsAddress != Config.MetricsAddress()) {
        {
            std::unique_ptr<TMetricsServer> old;
            std::unique_lock parts(FPartsLock);
            old = std::move(FMetrics);
        }
        StartMetrics(Config.MetricsAddress());
    }
    FLogger->Log(lsInfo, "Configuration read again: " + Sources(started, "started") + ", " +
                             std::to_string(stopped) + " stopped, " + std::to_string(kept) +
                             " kept receiving");
    return message;
}

std::string TCollector::CreateWriter(const TNFAppConfiguration& Config) {
    const TDestinationTable& destinations = StandardDestinations();
    const TDestination* destination = destinations.Find(Config);
    if (destination == nullptr) {
        // A hand-edited number: guessing a destination could write where nobody looks.
        return "Destination type " + std::to_string(Config.DestinationType()) +
               " is unknown (0 files, 1 database)";
    }
    if (destination->Unready) {
        std::string problem = destination->Unready(Config);
        if (!problem.empty()) return problem;
    }
    std::string message;
    auto writer = std::make_unique<TDataWriter>(destinations, destination->PlaceOf(Config),
                                                FLogger.get(), FStop.get_token());
    if (FEnrichment && (destination->TakesEnrichment || Config.EnrichedColumns()))
        writer->SetEnrichment(FEnrichment.get());
    std::unique_lock parts(FPartsLock);
    FWriter = std::move(writer);
    return message;
}

std::string TCollector::EnrichmentKeyOf(const TNFAppConfiguration& Config) const {
    if (Config.EnrichmentFile().empty()) return {};
    std::string text;
    ReadWholeFile(EnrichmentPath(Config, FFolders.Config), text, std::size_t{1} << 24);
    return Config.EnrichmentFile() + '\x1f' + (Config.EnrichedColumns() ? "1" : "0") + '\x1f' +
           text;
}

void TCollector::StartEnrichment(const TNFAppConfiguration& Config) {
    {
        std::unique_lock parts(FPartsLock);
        FEnrichment.reset();
    }
    FEnrichmentKey = EnrichmentKeyOf(Config);
    if (Config.EnrichmentFile().empty()) return;
    const std::string path = EnrichmentPath(Config, FFolders.Config);
    std::string text;
    if (!ReadWholeFile(path, text, std::size_t{1} << 24)) {
        FLogger->Log(lsError, "Enrichment file " + path + " cannot be read: " + ErrnoText(errno) +
                                  "; rows are not enriched");
        return;
    }
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    TEnrichmentSettingsRead read = ReadEnrichmentSettings(text, folder);
    for (const std::string& refused : read.Refused)
        FLogger->Log(lsWarning, "Enrichment file " + path + ", " + refused + ": refused");
    TLogger* logger = FLogger.get();
    auto stage = std::make_unique<TEnrichment>(
        std::move(read.Settings),
        [logger](int severity, const std::string& line) { logger->Log(severity, line); });
    std::unique_lock parts(FPartsLock);
    FEnrichment = std::move(stage);
}

std::vector<TCollector::TReceivedGroup> TCollector::GroupsOf(const TNFAppConfiguration& Config,
                                                             bool report) {
    std::vector<const TSource*> overUdp, overTcp;
    std::vector<std::string> unserved;
    for (int i = 0; i < Config.Count(); ++i) {
        const TSource& source = *Config.GetSource(i);
        const bool tcp = source.IPProtocol() == ippTCP;
        if (TcpButDatagramsOnly(source)) {
            const std::string why =
                FamilyName(StandardProtocols(), source.Protocol()) + " is sent over UDP only";
            if (report)
                FLogger->Log(lsError, "Source \"" + source.Src() + "\" on TCP port " +
                                          std::to_string(source.Port()) +
                                          " is not received: " + why);
            if (source.Enabled())
                unserved.push_back(source.Src() + " port " + std::to_string(source.Port()) + ": " +
                                   why);
            continue;
        }
        // An operator who unticks Enabled expects the source not to be collected.
        if (!source.Enabled()) {
            if (report && Received(source))
                FLogger->Log(lsInfo, "Source \"" + source.Src() + "\" on port " +
                                         std::to_string(source.Port()) +
                                         " is disabled and is not received");
            continue;
        }
        // Each source's messages are read by its own protocol, even where sources of several
        // share a port.
        if (!Received(source)) {
            unserved.push_back(source.Src() + " port " + std::to_string(source.Port()) +
                               ": no receiver for its protocol");
            continue;
        }
        (tcp ? overTcp : overUdp).push_back(&source);
    }
    {
        std::unique_lock parts(FPartsLock);
        FUnserved = std::move(unserved);
    }
    // Sources that share an address have their ports in their names; the others keep the
    // address alone.
    std::map<std::string, int> ofAddress;
    for (const auto* list : {&overUdp, &overTcp})
        for (const TSource* source : *list) ++ofAddress[AddressKey(*source)];
    // Over UDP first, then over TCP: one listener per port, whose few connections share it.
    std::vector<TReceivedGroup> groups;
    const auto sockets = static_cast<std::size_t>(Config.ReceiveSockets());
    const auto threads = static_cast<std::size_t>(Config.ReceiveThreads());
    for (const bool tcp : {false, true}) {
        for (const std::vector<const TSource*>& sources : SourcesByPort(tcp ? overTcp : overUdp)) {
            TReceivedGroup group;
            group.Tcp = tcp;
            group.Sockets = sockets;
            group.Threads = threads;
            // The numbers of sockets and threads asked for are the port's too: a change of
            // either receives anew.
            group.Key = (tcp ? std::string("tcp")
                             : std::to_string(sockets) + '/' + std::to_string(threads)) +
                        '\x1e';
            for (const TSource* source : sources) {
                auto copy = std::make_unique<TSource>(*source);
                copy->SetSharesAddress(ofAddress[AddressKey(*source)] > 1);
                group.Key += SourceKey(*copy) + '\x1e';
                group.Sources.push_back(std::move(copy));
            }
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

void TCollector::StartGroups(std::vector<TReceivedGroup> groups) {
    // The templates kept from the run before are there before the first receiver starts.
    if (!FTemplates && !FFolders.State.empty()) {
        auto templates = std::make_unique<TTemplateStore>(FFolders.State, FLogger.get());
        std::unique_lock parts(FPartsLock);
        FTemplates = std::move(templates);
    }
    for (TReceivedGroup& group : groups) {
        std::vector<const TSource*> sources;
        for (const auto& source : group.Sources) sources.push_back(source.get());
        std::vector<std::unique_ptr<TNetFlowReceiver>> receivers;
        if (group.Tcp) {
            receivers.push_back(std::make_unique<TTcpReceiver>(
                sources, FWriter.get(), FLogger.get(), TTcpLimits{}, FStop.get_token()));
        } else {
            receivers = MakeUdpReceivers(
                sources, FWriter.get(), FLogger.get(), TUdpNetFlowReceiver::WantedReceiveBuffer,
                FStop.get_token(), group.Sockets, FTemplates.get(), group.Threads);
        }
        group.Receivers = receivers.size();
        std::unique_lock parts(FPartsLock);
        for (auto& receiver : receivers) FReceivers->Add(std::move(receiver));
        FGroups.push_back(std::move(group));
    }
}

void TCollector::StopReceivers(const std::vector<std::size_t>& indexes) {
    std::vector<std::unique_ptr<TNetFlowReceiver>> receivers;
    std::vector<TReceivedGroup> groups;
    {
        std::unique_lock parts(FPartsLock);
        // Each group's receivers follow those of the groups before it in the list.
        std::vector<std::size_t> first(FGroups.size(), 0);
        for (std::size_t g = 1; g < FGroups.size(); ++g)
            first[g] = first[g - 1] + FGroups[g - 1].Receivers;
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
            for (std::size_t k = FGroups[*it].Receivers; k > 0; --k)
                receivers.push_back(FReceivers->Take(first[*it] + k - 1));
            groups.push_back(std::move(FGroups[*it]));
            FGroups.erase(FGroups.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
    // Outside the lock: the receivers hand on what they received and what their sockets held,
    // the writers of sources that no receiver serves any more write what they hold, and only
    // then do the receivers tell their sources' totals and go.
    for (auto& receiver : receivers) receiver->Terminate();
    for (auto& receiver : receivers) receiver->WaitForEnd();
    if (FWriter) FWriter->DrainSources(AddressesNoLongerServed(receivers));
    // Their counts go on in the series of the sources' next receivers; the rows written stay
    // the router's, which goes on.
    {
        TReceiverList gone;
        for (auto& receiver : receivers) gone.Add(std::move(receiver));
        gone.Drain();
        TMetricFamilies counts;
        counts.AddSources(gone, nullptr);
        std::unique_lock parts(FPartsLock);
        FRetired.Keep(counts.Take());
    }
    receivers.clear();
}

std::vector<std::string> TCollector::AddressesNoLongerServed(
    const std::vector<std::unique_ptr<TNetFlowReceiver>>& gone) const {
    // A source's streams are the router's by its stream name. One that a kept receiver serves
    // too keeps its writers. The ended receivers' names are theirs to read; a kept receiver's
    // only once it receives.
    std::vector<std::string> kept;
    for (std::size_t r = 0; FReceivers && r < FReceivers->Count(); ++r) {
        const TNetFlowReceiver& receiver = *FReceivers->Items(r);
        if (receiver.State() != TReceiverState::rsReceiving) continue;
        for (std::size_t i = 0; i < receiver.SourceCount(); ++i)
            kept.push_back(receiver.SourceAt(i).StreamName());
    }
    std::vector<std::string> keptTexts;
    for (const TReceivedGroup& group : FGroups)
        for (const auto& source : group.Sources)
            keptTexts.push_back(StreamSourceText(source->Src(), source->IPProtocol() == ippTCP,
                                                 source->Port(), source->SharesAddress()));
    std::vector<std::string> names;
    for (const auto& receiver : gone) {
        for (std::size_t i = 0; i < receiver->SourceCount(); ++i) {
            const TSourceReception& source = receiver->SourceAt(i);
            const auto in = [](const std::vector<std::string>& list, const std::string& text) {
                return std::find(list.begin(), list.end(), text) != list.end();
            };
            const TSource& configured = source.Source();
            if (!in(kept, source.StreamName()) &&
                !in(keptTexts, StreamSourceText(configured.Src(), configured.IPProtocol() == ippTCP,
                                                configured.Port(), configured.SharesAddress())))
                names.push_back(source.StreamName());
        }
    }
    return names;
}

void TCollector::StopParts() {
    std::unique_ptr<TReceiverList> receivers;
    std::unique_ptr<TTemplateStore> templates;
    std::unique_ptr<TDataWriter> writer;
    std::vector<TReceivedGroup> groups;
    {
        std::unique_lock parts(FPartsLock);
        receivers = std::move(FReceivers);
        templates = std::move(FTemplates);
        writer = std::move(FWriter);
        groups = std::move(FGroups);
        FGroups.clear();
    }
    // Receivers first: they hand on what they received and what their sockets held. Then the
    // writers write what is queued, within the stop's deadline. Only then do the receivers tell
    // their sources' totals, with what the writers did with the last rows, and go; the templates
    // they leave are written once they have gone.
    if (receivers) receivers->Drain();
    if (writer) writer->Drain();
    // The counts of this run go on in the series of the next parts (a new destination, or a
    // new run of the window).
    {
        TMetricFamilies counts;
        if (receivers) counts.AddSources(*receivers, writer.get());
        if (writer) counts.AddWriters(*writer);
        std::unique_lock parts(FPartsLock);
        FRetired.Keep(counts.Take());
    }
    receivers.reset();
    templates.reset();
    writer.reset();
}

void TCollector::StartMetrics(const std::string& address) {
    FMetricsAddress = address;
    const std::optional<TMetricsAddress> listen = ParseMetricsAddress(address);
    if (!listen) {
        FLogger->Log(lsWarning, "The metrics address \"" + address +
                                    "\" is not an address with a port, or off: metrics are "
                                    "not served");
        return;
    }
    if (listen->Off) return;
    try {
        auto server = std::make_unique<TMetricsServer>(
            *listen, [this] { return Metrics(); }, [this] { return Health(); },
            [this] { return StatusText(); });
        server->AddPath("/traffic", "application/json", [this] {
            return Traffic(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        });
        const std::string url = "http://" +
                                (listen->IsV6 ? "[" + listen->Host + "]" : listen->Host) + ":" +
                                std::to_string(server->Port());
        std::unique_lock parts(FPartsLock);
        FMetrics = std::move(server);
        FLogger->Log(lsInfo,
                     "Metrics for Prometheus on " + url + "/metrics, health on " + url + "/health");
    } catch (const std::exception& error) {
        FLogger->Log(lsWarning, "Metrics are not served: could not listen on " +
                                    listen->ListenText() + ": " + error.what());
    }
}

std::vector<prometheus::MetricFamily> TCollector::Metrics() {
    TMetricFamilies families;
    if (LockSharedWithinWait(FPartsLock)) {
        std::shared_lock parts(FPartsLock, std::adopt_lock);
        if (FReceivers) families.AddSources(*FReceivers, FWriter.get());
        if (FWriter) families.AddWriters(*FWriter);
        if (FEnrichment) families.AddEnrichment(*FEnrichment);
        families.AddCollector(FStartTime, ConfigLoadErrors, FReloads);
        if (FTemplates)
            families.Gauge("tallowmere_templates_known",
                           "V9 and IPFIX templates and options templates kept for the UDP "
                           "sources (what the state file holds)",
                           {}, static_cast<double>(FTemplates->Count()));
    }
    families.AddBuildInfo();
    families.AddProcess();
    std::vector<prometheus::MetricFamily> all = families.Take();
    if (LockSharedWithinWait(FPartsLock)) {
        std::shared_lock parts(FPartsLock, std::adopt_lock);
        FRetired.AddTo(all);
    }
    return all;
}

std::string TCollector::Traffic(std::int64_t now) {
    if (!LockSharedWithinWait(FPartsLock)) return TrafficJson(nullptr, now);
    std::shared_lock parts(FPartsLock, std::adopt_lock);
    return TrafficJson(FReceivers.get(), now);
}

std::string TCollector::StatusText() {
    std::string text;
    if (!LockSharedWithinWait(FPartsLock)) return text;
    std::shared_lock parts(FPartsLock, std::adopt_lock);
    if (!FWriter) return text;
    TDataWriter& writer = *FWriter;
    writer.VisitWorkers([&text, &writer](const TDataWriterWorker& worker) {
        const std::string stream =
            worker.StreamName().empty() ? std::to_string(worker.TemplateID()) : worker.StreamName();
        const TSourceIdentity source = writer.IdentityOf(worker.Source());
        text += "stream\t" + source.Address + '\t' + std::to_string(source.Port) + '\t' +
                (source.Tcp ? "tcp" : "udp") + '\t' + source.Family + '\t' + stream + '\t' +
                std::to_string(static_cast<std::uint32_t>(worker.SenderID())) + '\t' +
                worker.Writing() + '\n';
    });
    return text;
}

THealth TCollector::Health() {
    THealth health;
    if (!LockSharedWithinWait(FPartsLock)) {
        health.Lines.push_back("the collector is busy changing its receivers");
        return health;
    }
    std::shared_lock parts(FPartsLock, std::adopt_lock);
    health.Ok = FReceivers != nullptr && FUnserved.empty();
    if (!FReceivers) health.Lines.push_back("the collector is not running");
    if (FReceivers && !FWriter) {
        health.Ok = false;
        health.Lines.push_back("the destination cannot be used: no rows are written");
    }
    for (std::size_t r = 0; FReceivers && r < FReceivers->Count(); ++r) {
        const TNetFlowReceiver& receiver = *FReceivers->Items(r);
        const TReceiverState state = receiver.State();
        const bool receiving = state == TReceiverState::rsReceiving;
        health.Ok = health.Ok && receiving;
        const std::string what = receiving                             ? "receiving"
                                 : state == TReceiverState::rsStarting ? "starting"
                                 : state == TReceiverState::rsFailed
                                     ? "failed (its port could not be bound)"
                                     : "ended";
        for (std::size_t s = 0; s < receiver.SourceCount(); ++s) {
            const TSource& source = receiver.SourceAt(s).Source();
            health.Lines.push_back(source.Src() + " port " + std::to_string(source.Port()) + ": " +
                                   what);
        }
    }
    for (const std::string& line : FUnserved) health.Lines.push_back(line);
    return health;
}

std::vector<std::vector<const TSource*>> TCollector::SourcesByPort(
    const std::vector<const TSource*>& sources) {
    // Routers are usually all pointed at one port: sources of one port number and address family
    // share a socket, in the order they are configured. Port 0 lets the system choose a port for
    // each source. Only sources that share a port number are resolved here, to learn their
    // family; one alone on its port is resolved by its receiver, as always.
    std::map<std::uint16_t, int> onPort;
    for (const TSource* source : sources) ++onPort[static_cast<std::uint16_t>(source->Port())];
    std::vector<std::vector<const TSource*>> groups;
    std::map<std::pair<std::uint16_t, bool>, std::size_t> groupOf;
    for (const TSource* source : sources) {
        const auto port = static_cast<std::uint16_t>(source->Port());
        if (port == 0 || onPort[port] == 1) {
            groups.push_back({source});
            continue;
        }
        const auto key = std::make_pair(port, source->IsSrcIPv6());
        const auto [found, added] = groupOf.try_emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[found->second].push_back(source);
    }
    return groups;
}

void TCollector::RequestStop() {
    StopRequested = true;
    FStop.request_stop();
}

void TCollector::StopService() {
    RequestStop();
    StopStandalone();
}

void TCollector::StopStandalone() {
    std::unique_ptr<TMetricsServer> metrics;
    {
        std::unique_lock parts(FPartsLock);
        metrics = std::move(FMetrics);
    }
    metrics.reset();  // its threads end before the parts they read go
    StopParts();
}

}  // namespace tallowmere
