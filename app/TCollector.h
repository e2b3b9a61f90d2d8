// A running collector: one logger, one output router for the destination (none when the
// destination is not usable) and one receiver thread per enabled NetFlow-over-UDP source, all
// built from the configuration it is started with. It owns the stop of its run and hands it,
// with the folder and the sources, to what it builds. The service, the foreground run and the
// settings window own one each and start and stop it by the same rules.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"

namespace tallowmere {

class TNFAppConfiguration;
class TSource;

// Who owns the collector; they differ in how an unusable destination is reported and in
// whether the start clears the process's StopRequested.
enum class TCollectorOwner {
    coService,  // clears StopRequested; reports an unusable destination in the log
    coWindow,   // leaves StopRequested alone; the caller shows the message itself
};

class TCollector {
  public:
    // AppFolderPath: the folder of the log file.
    TCollector(TCollectorOwner Owner, std::string AppFolderPath);
    // For the settings window, whose logger exists before any run.
    TCollector(TCollectorOwner Owner, std::unique_ptr<TLogger> ALogger);
    // Stops what still runs (receivers, then router). The logger goes last.
    ~TCollector();
    TCollector(const TCollector&) = delete;
    TCollector& operator=(const TCollector&) = delete;

    // The logger, created on first use with the file pattern <folder>/NetFlow_%s.log.
    TLogger& EnsureLogger();

    // Builds router and receivers from Config; the receivers keep references to its sources,
    // so it must outlive the run. Returns the message for an unusable destination ("Output path
    // is empty", "Connection string is empty"), empty when the router was made. Either way the
    // receivers are started. Does nothing while running.
    std::string Start(const TNFAppConfiguration& Config);

    // Tells every thread of the run to stop (and raises StopRequested); frees nothing.
    void RequestStop();
    // The service's stop: RequestStop, a pause so that the threads see it, then receivers and
    // router are freed. The caller frees the configuration afterwards.
    void StopService();
    // The window's Stop: receivers, then router, without a stop request.
    void StopStandalone();

    TLogger* Logger() const { return FLogger.get(); }
    TDataWriter* Writer() const { return FWriter.get(); }
    TReceiverList* Receivers() const { return FReceivers.get(); }

    // The sources of each receiver: one alone on its port, or all of one port and family.
    static std::vector<std::vector<const TSource*>> SourcesByPort(
        const std::vector<const TSource*>& sources);
    bool Running() const { return FReceivers != nullptr; }

  private:
    std::string CreateWriter(const TNFAppConfiguration& Config);
    void CreateReceivers(const TNFAppConfiguration& Config);

    const TCollectorOwner FOwner;
    const std::string FAppFolder;
    std::stop_source FStop;  // a new one for every run
    std::unique_ptr<TLogger> FLogger;
    std::unique_ptr<TDataWriter> FWriter;
    std::unique_ptr<TReceiverList> FReceivers;
};

}  // namespace tallowmere
