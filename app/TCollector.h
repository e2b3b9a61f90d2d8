// A running collector: one logger, one output router for the destination (none when the
// destination is not usable), one receiver thread per port group of enabled sources (a UDP
// socket or a TCP listener, whatever their protocol family) and the metrics listener, all built
// from the configuration it is started with. It keeps copies of the sources it receives, so a
// configuration need not outlive a run, and a configuration read again is applied by Reload:
// receivers of sources added or changed start, those of sources removed stop, the others go on
// receiving. It owns the stop of its run and hands it, with the folder and the sources, to what it
// builds. The service, the foreground run and the settings window own one each and start and stop
// it by the same rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/AppFolders.h"
#include "enrichment/TEnrichment.h"
#include "logging/TLogger.h"
#include "metrics/TMetricsServer.h"
#include "metrics/TRetiredCounters.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TTemplateStore.h"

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
    // Folders: where the log file is made and the templates are kept.
    TCollector(TCollectorOwner Owner, TAppFolders Folders);
    // For the settings window, whose logger exists before any run. Folders.State: where the
    // templates are kept across runs; empty keeps them for each run only.
    TCollector(TCollectorOwner Owner, std::unique_ptr<TLogger> ALogger, TAppFolders Folders = {});
    // Stops what still runs (metrics, receivers, then router). The logger goes last.
    ~TCollector();
    TCollector(const TCollector&) = delete;
    TCollector& operator=(const TCollector&) = delete;

    // The logger, created on first use with the file pattern <folder>/NetFlow_%s.log.
    TLogger& EnsureLogger();

    // Builds router, receivers and the metrics listener from Config. Returns the message for an
    // unusable destination ("Output path is empty", "Connection string is empty"), empty when
    // the router was made. Either way the receivers are started. Does nothing while running.
    std::string Start(const TNFAppConfiguration& Config);
    // Applies a configuration read again to the running collector: receivers of removed or
    // changed port groups stop (what they received is still decoded and written), those of
    // added or changed ones start, the others keep receiving. A changed destination stops every
    // receiver, lets the old writers write what they hold, and starts again with the new one. A
    // changed metrics address moves the listener. Returns Start's message; starts when idle.
    std::string Reload(const TNFAppConfiguration& Config);

    // Tells every thread of the run to stop (and raises StopRequested); frees nothing. The
    // receivers stop taking datagrams, and the stop's deadline for the writers starts.
    void RequestStop();
    // The service's stop: RequestStop, then the stop of StopStandalone. The caller frees the
    // configuration afterwards.
    void StopService();
    // The window's Stop, and the end of every stop: the metrics listener ends, the receivers
    // hand on what they received and what their sockets held, the writers write what is queued
    // (within the stop's deadline, TDataWriter::DefaultStopDeadline), the sources tell their
    // totals, and receivers and router are freed. Without a stop request, the deadline starts
    // here.
    void StopStandalone();

    TLogger* Logger() const { return FLogger.get(); }
    TDataWriter* Writer() const { return FWriter.get(); }
    TReceiverList* Receivers() const { return FReceivers.get(); }
    // The port the metrics listener listens on; 0 when it does not listen.
    std::uint16_t MetricsPort() const { return FMetrics ? FMetrics->Port() : 0; }

    // What /metrics and /health answer; safe on any thread while the collector lives.
    std::vector<prometheus::MetricFamily> Metrics();
    THealth Health();
    // The JSON of /traffic (app/TrafficReport.h), at Unix second now.
    std::string Traffic(std::int64_t now);
    // What /status answers: "stream", the source (address, port, transport, family), the
    // stream's name, the sender id and the file or table it writes now, tab-separated, one line
    // a stream.
    std::string StatusText();
    TTemplateStore* Templates() const { return FTemplates.get(); }

    // The sources of each receiver: one alone on its port, or all of one port and family.
    static std::vector<std::vector<const TSource*>> SourcesByPort(
        const std::vector<const TSource*>& sources);
    bool Running() const { return FReceivers != nullptr; }

  private:
    // The sources of one receiver, owned here (the receiver refers to them), and the text that
    // tells whether a configuration read again has changed them.
    struct TReceivedGroup {
        std::string Key;
        std::vector<std::unique_ptr<TSource>> Sources;
        bool Tcp = false;           // a listener of TCP connections
        std::size_t Sockets = 0;    // UDP sockets asked for (0: as the machine suits)
        std::size_t Threads = 1;    // threads reading each UDP socket (0: as the load needs)
        std::size_t Receivers = 0;  // got: its receivers, one after another in the list
    };

    std::string CreateWriter(const TNFAppConfiguration& Config);
    // The enrichment stage of the configuration's "Enrichment" file (none without one), made
    // anew; only while no router uses the one before.
    void StartEnrichment(const TNFAppConfiguration& Config);
    std::string EnrichmentKeyOf(const TNFAppConfiguration& Config) const;
    std::vector<TReceivedGroup> GroupsOf(const TNFAppConfiguration& Config, bool report);
    void StartGroups(std::vector<TReceivedGroup> groups);
    void StopReceivers(const std::vector<std::size_t>& indexes);
    // The addresses of the sources of ended receivers that no receiver still running serves.
    std::vector<std::string> AddressesNoLongerServed(
        const std::vector<std::unique_ptr<TNetFlowReceiver>>& gone) const;
    void StopParts();
    void StartMetrics(const std::string& address);

    const TCollectorOwner FOwner;
    const TAppFolders FFolders;
    std::stop_source FStop;  // a new one for every run
    std::unique_ptr<TLogger> FLogger;
    // Guards the parts below against a scrape while they are added or taken away: held shared
    // by Metrics and Health, alone (briefly, never while a thread is joined) to change them.
    std::shared_timed_mutex FPartsLock;
    // The V9 and IPFIX templates of the run's sources, in the state file of the folder: loaded
    // before the receivers start, written last when they have ended.
    // Before the parts that use it: it outlives the router and the receivers.
    std::unique_ptr<TEnrichment> FEnrichment;
    std::string FEnrichmentKey;
    std::unique_ptr<TTemplateStore> FTemplates;
    std::unique_ptr<TDataWriter> FWriter;
    std::unique_ptr<TReceiverList> FReceivers;
    std::vector<TReceivedGroup> FGroups;  // one a port group, in the receivers' order
    std::vector<std::string> FUnserved;   // enabled sources that have no receiver
    std::string FDestinationKey;
    std::string FMetricsAddress;
    double FStartTime = 0;
    std::atomic<std::uint64_t> FReloads{0};
    // The counts of receivers and writers that have gone, under FPartsLock.
    TRetiredCounters FRetired;
    std::unique_ptr<TMetricsServer> FMetrics;  // last: its threads call Metrics and Health
};

}  // namespace tallowmere
