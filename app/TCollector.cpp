#include "app/TCollector.h"

#include <chrono>
#include <thread>

#include "config/Config.h"
#include "config/TextRules.h"
#include "reception/TUdpNetFlowReceiver.h"

namespace tallowmere {

namespace {

constexpr auto ServiceStopPause = std::chrono::milliseconds(200);

bool IsBlank(const std::string& text) {
    return Trim(text).empty();
}

}  // namespace

TCollector::TCollector(TCollectorOwner Owner) : FOwner(Owner) {}

TCollector::TCollector(TCollectorOwner Owner, std::unique_ptr<TLogger> ALogger)
    : FOwner(Owner), FLogger(std::move(ALogger)) {}

TCollector::~TCollector() {
    StopStandalone();
}

TLogger& TCollector::EnsureLogger() {
    if (!FLogger) {
        FLogger = std::make_unique<TLogger>(AddTrailingBackslash(AppFolder) + "NetFlow_%s.log");
    }
    return *FLogger;
}

std::string TCollector::Start(const TNFAppConfiguration* Config) {
    if (Running()) return {};
    if (!Config) Config = AppConfiguration.get();
    if (FOwner == TCollectorOwner::coService) StopRequested = false;
    EnsureLogger();
    std::string message;
    if (Config && !FWriter) {
        message = CreateWriter(*Config);
        if (!message.empty() && FOwner == TCollectorOwner::coService) {
            FLogger->Log(lsError, message);
        }
    }
    FReceivers = std::make_unique<TReceiverList>();
    if (Config) CreateReceivers(*Config);
    return message;
}

std::string TCollector::CreateWriter(const TNFAppConfiguration& Config) {
    if (Config.DestinationType() == dtDatabase) {
        if (IsBlank(Config.ConnectionString())) return "Connection string is empty";
        FWriter = std::make_unique<TDataWriter>(dtDatabase, "NFLOW_", fftCSV,
                                                Config.ConnectionString(), FLogger.get());
        return {};
    }
    if (Config.DestinationType() != dtFlatFile) {
        // A hand-edited number: guessing a destination could write where nobody looks.
        return "Destination type " + std::to_string(Config.DestinationType()) +
               " is unknown (0 files, 1 database)";
    }
    if (IsBlank(Config.OutputFolder())) return "Output path is empty";
    FWriter = std::make_unique<TDataWriter>(dtFlatFile, AddTrailingBackslash(Config.OutputFolder()),
                                            Config.FlatFileType(), std::string(), FLogger.get());
    return {};
}

void TCollector::CreateReceivers(const TNFAppConfiguration& Config) {
    for (int i = 0; i < Config.Count(); ++i) {
        const TSource& source = *Config.GetSource(i);
        if (source.Protocol() != fpNetFlow || source.IPProtocol() != ippUDP) continue;
        // An operator who unticks Enabled expects the source not to be collected.
        if (!source.Enabled()) {
            FLogger->Log(lsInfo, "Source \"" + source.Src() + "\" on port " +
                                     std::to_string(source.Port()) +
                                     " is disabled and is not received");
            continue;
        }
        FReceivers->Add(
            std::make_unique<TUdpNetFlowReceiver>(source, FWriter.get(), FLogger.get()));
    }
}

void TCollector::StopService() {
    StopRequested = true;
    std::this_thread::sleep_for(ServiceStopPause);
    StopStandalone();
}

void TCollector::StopStandalone() {
    // Receivers first: none may call a router that is gone.
    FReceivers.reset();
    FWriter.reset();
}

}  // namespace tallowmere
