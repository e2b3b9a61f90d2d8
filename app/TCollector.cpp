#include "app/TCollector.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include "app/AppState.h"
#include "config/Config.h"
#include "reception/TTcpNetFlowReceiver.h"
#include "reception/TUdpNetFlowReceiver.h"
#include "reception/UdpPortReceivers.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr auto ServiceStopPause = std::chrono::milliseconds(200);

bool IsBlank(const std::string& text) {
    return Trim(text).empty();
}

}  // namespace

TCollector::TCollector(TCollectorOwner Owner, std::string AppFolderPath)
    : FOwner(Owner), FAppFolder(std::move(AppFolderPath)) {}

TCollector::TCollector(TCollectorOwner Owner, std::unique_ptr<TLogger> ALogger)
    : FOwner(Owner), FLogger(std::move(ALogger)) {}

TCollector::~TCollector() {
    StopStandalone();
}

TLogger& TCollector::EnsureLogger() {
    if (!FLogger) {
        FLogger = std::make_unique<TLogger>(AddTrailingBackslash(FAppFolder) + "NetFlow_%s.log");
    }
    return *FLogger;
}

std::string TCollector::Start(const TNFAppConfiguration& Config) {
    if (Running()) return {};
    if (FOwner == TCollectorOwner::coService) StopRequested = false;
    FStop = std::stop_source();  // the stop of an earlier run does not end this one
    EnsureLogger();
    std::string message;
    if (!FWriter) {
        message = CreateWriter(Config);
        if (!message.empty() && FOwner == TCollectorOwner::coService) {
            FLogger->Log(lsError, message);
        }
    }
    FReceivers = std::make_unique<TReceiverList>();
    CreateReceivers(Config);
    return message;
}

std::string TCollector::CreateWriter(const TNFAppConfiguration& Config) {
    if (Config.DestinationType() == dtDatabase) {
        if (IsBlank(Config.ConnectionString())) return "Connection string is empty";
        FWriter =
            std::make_unique<TDataWriter>(dtDatabase, "NFLOW_", fftCSV, Config.ConnectionString(),
                                          FLogger.get(), FStop.get_token());
        return {};
    }
    if (Config.DestinationType() != dtFlatFile) {
        // A hand-edited number: guessing a destination could write where nobody looks.
        return "Destination type " + std::to_string(Config.DestinationType()) +
               " is unknown (0 files, 1 database)";
    }
    if (IsBlank(Config.OutputFolder())) return "Output path is empty";
    FWriter = std::make_unique<TDataWriter>(dtFlatFile, AddTrailingBackslash(Config.OutputFolder()),
                                            Config.FlatFileType(), std::string(), FLogger.get(),
                                            FStop.get_token());
    FWriter->CompressFiles(Config.Compressed());
    return {};
}

void TCollector::CreateReceivers(const TNFAppConfiguration& Config) {
    std::vector<const TSource*> overUdp, overTcp;
    for (int i = 0; i < Config.Count(); ++i) {
        const TSource& source = *Config.GetSource(i);
        const bool tcp = source.IPProtocol() == ippTCP;
        if (source.Protocol() == fpSFlow && tcp) {
            FLogger->Log(lsError, "Source \"" + source.Src() + "\" on TCP port " +
                                      std::to_string(source.Port()) +
                                      " is not received: sFlow is sent over UDP only");
            continue;
        }
        // NetFlow, sFlow and syslog have receivers over UDP, NetFlow (IPFIX) and syslog over TCP;
        // each source's messages are read by its own protocol, even where sources of several
        // share a port.
        if ((source.Protocol() != fpNetFlow && source.Protocol() != fpSFlow &&
             source.Protocol() != fpSyslog) ||
            (source.IPProtocol() != ippUDP && !tcp))
            continue;
        // An operator who unticks Enabled expects the source not to be collected.
        if (!source.Enabled()) {
            FLogger->Log(lsInfo, "Source \"" + source.Src() + "\" on port " +
                                     std::to_string(source.Port()) +
                                     " is disabled and is not received");
            continue;
        }
        (tcp ? overTcp : overUdp).push_back(&source);
    }
    const auto sockets = static_cast<std::size_t>(Config.ReceiveSockets());
    for (const std::vector<const TSource*>& group : SourcesByPort(overUdp)) {
        for (auto& receiver :
             MakeUdpReceivers(group, FWriter.get(), FLogger.get(),
                              TUdpNetFlowReceiver::WantedReceiveBuffer, FStop.get_token(), sockets))
            FReceivers->Add(std::move(receiver));
    }
    // One listener per port: the connections of a port are few and share its thread.
    for (const std::vector<const TSource*>& group : SourcesByPort(overTcp))
        FReceivers->Add(std::make_unique<TTcpNetFlowReceiver>(group, FWriter.get(), FLogger.get(),
                                                              TTcpLimits{}, FStop.get_token()));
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
    std::this_thread::sleep_for(ServiceStopPause);
    StopStandalone();
}

void TCollector::StopStandalone() {
    // Receivers first: none may call a router that is gone.
    FReceivers.reset();
    FWriter.reset();
}

}  // namespace tallowmere
