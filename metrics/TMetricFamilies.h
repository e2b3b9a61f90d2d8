// The figures of one scrape, gathered family by family: the counts of the receivers' sources,
// the router's writers, the collector and the process, named as Prometheus names them
// (tallowmere_..._total for counters, seconds and bytes as base units).
#pragma once

#include <prometheus/metric_family.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallowmere {

class TReceiverList;
class TDataWriter;
class TEnrichment;

class TMetricFamilies {
  public:
    using TLabels = std::vector<prometheus::ClientMetric::Label>;

    // One series a source and version: its datagrams, bytes and flows; one a source: rows
    // written (as the totals line reads them; only with a Writer), every loss the source
    // counts, when its last datagram came, and whether it is received. Sources whose receiver
    // is still setting up are left out: they have no counts.
    void AddSources(const TReceiverList& Receivers, TDataWriter* Writer);
    // One series a stream (its source's labels and its own: version, engine, V8 aggregation,
    // template, sFlow samples): rows and batches written, failed writes, rows pending.
    void AddWriters(TDataWriter& Writer);
    // One series an enrichment provider: its state (one series a state, 1 for the one it is in),
    // the entries of its snapshot, refreshes, failures, and rows it found nothing for.
    void AddEnrichment(const TEnrichment& Stage);
    // tallowmere_build_info: 1, with the version and compiler as labels.
    void AddBuildInfo();
    // The collector's own: when it started, configurations that could not be read, reloads.
    void AddCollector(double StartTimeSeconds, std::uint64_t ConfigLoadErrors,
                      std::uint64_t Reloads);
    // The process's figures from /proc (CPU seconds, memory, descriptors, threads, start time).
    void AddProcess();

    void Counter(const std::string& Name, const std::string& Help, const TLabels& Labels,
                 double Value);
    void Gauge(const std::string& Name, const std::string& Help, const TLabels& Labels,
               double Value);

    std::vector<prometheus::MetricFamily> Take() { return std::move(FFamilies); }

  private:
    prometheus::MetricFamily& Family(const std::string& Name, const std::string& Help,
                                     prometheus::MetricType Type);

    std::vector<prometheus::MetricFamily> FFamilies;
};

}  // namespace tallowmere
