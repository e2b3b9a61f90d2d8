#include "metrics/TMetricFamilies.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef TM_VERSION
#define TM_VERSION "unknown"
#endif

#include "config/Source.h"
#include "decoding/Protocols.h"
#include "decoding/fixed/RecordLayouts.h"
#include "decoding/sflow/TSFlowReader.h"
#include "enrichment/TEnrichment.h"
#include "output/SourceName.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TSourceReception.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

using TLabels = TMetricFamilies::TLabels;

// The family's name in lower case: "netflow", "sflow", "syslog".
std::string ProtocolLabel(TProtocol Protocol) {
    return LowerCaseAscii(FamilyName(StandardProtocols(), Protocol));
}

const char* ReceiverStateLabel(TReceiverState State) {
    switch (State) {
        case TReceiverState::rsStarting:
            return "starting";
        case TReceiverState::rsReceiving:
            return "receiving";
        case TReceiverState::rsFailed:
            return "failed";
        case TReceiverState::rsEnded:
            return "ended";
    }
    return "unknown";
}

// The version label of a slot: the NetFlow version (10 is IPFIX), "other" for the rest; "none"
// for the other protocols (syslog has no version, sFlow is received in version 5 only).
std::string VersionLabel(std::size_t Slot, TProtocol Protocol) {
    if (!HasVersions(StandardProtocols(), Protocol)) return "none";
    return Slot == 0 ? std::string("other") : std::to_string(Slot);
}

TLabels SourceLabels(const TSourceReception& Reception) {
    const TSource& source = Reception.Source();
    return {{"source", Reception.Address()},
            {"family", Reception.IsV6() ? "ipv6" : "ipv4"},
            {"protocol", ProtocolLabel(source.Protocol())},
            {"transport", source.IPProtocol() == ippTCP ? "tcp" : "udp"},
            {"port", std::to_string(source.Port())}};
}

TLabels With(TLabels Labels, const char* Name, const std::string& Value) {
    Labels.push_back({Name, Value});
    return Labels;
}

void AddSource(TMetricFamilies& Out, const TSourceReception& Reception, TReceiverState State) {
    const TLabels labels = SourceLabels(Reception);
    const TSourceTotals& totals = Reception.Totals();
    for (std::size_t slot = 0; slot < TSourceTotals::Versions; ++slot) {
        const std::uint64_t datagrams = totals.DatagramsOfVersion[slot].Value();
        if (datagrams == 0) continue;
        const TLabels versioned =
            With(labels, "version", VersionLabel(slot, Reception.Source().Protocol()));
        Out.Counter("tallowmere_source_datagrams_received_total",
                    "Datagrams received from the source's address", versioned,
                    static_cast<double>(datagrams));
        Out.Counter("tallowmere_source_received_bytes_total",
                    "Bytes of the datagrams received from the source's address", versioned,
                    static_cast<double>(totals.BytesOfVersion[slot].Value()));
        Out.Counter("tallowmere_source_flows_decoded_total",
                    "Flow records found in the source's datagrams", versioned,
                    static_cast<double>(totals.FlowsOfVersion[slot].Value()));
    }
    const TSourceCounters now = totals.Snapshot();
    const auto positive = [](std::int64_t n) {
        return static_cast<double>(std::max<std::int64_t>(n, 0));
    };
    Out.Counter("tallowmere_source_rows_undecoded_total",
                "Records of the source whose decoding failed (out of memory or the like)", labels,
                static_cast<double>(now.Undecoded));
    Out.Counter("tallowmere_source_kernel_dropped_datagrams_total",
                "Datagrams the kernel dropped on the source's socket (a full receive buffer; a "
                "shared socket's drops count with its first source)",
                labels, static_cast<double>(now.KernelDrops));
    Out.Counter("tallowmere_source_rows_refused_total",
                "Rows of the source the output refused (a writer that made no room, or a stop)",
                labels, static_cast<double>(now.Refused));
    Out.Counter("tallowmere_source_rows_without_template_total",
                "Data sets of the source given up without their template (one row each; "
                "included in the flows decoded)",
                labels, static_cast<double>(now.WithoutTemplate));
    Out.Counter("tallowmere_source_sequence_gap_flows_total",
                "Flows the exporter numbered (V5 to V8) that never arrived", labels,
                positive(now.MissingFlows));
    Out.Counter("tallowmere_source_sequence_gap_datagrams_total",
                "Datagrams the exporter numbered (V9) that never arrived", labels,
                positive(now.MissingDatagrams));
    if (Reception.Source().Protocol() == fpSFlow) {
        Out.Counter("tallowmere_source_sflow_skipped_samples_total",
                    "sFlow samples of formats without a decoder, skipped", labels,
                    static_cast<double>(now.SkippedSamples));
        Out.Counter("tallowmere_source_sflow_skipped_records_total",
                    "sFlow records of formats without a decoder, skipped", labels,
                    static_cast<double>(now.SkippedRecords));
    }
    Out.Counter("tallowmere_source_datagrams_unread_at_stop_total",
                "Datagrams of the source still in its socket when a stop's time to empty it ran "
                "out (never read, so in no other count)",
                labels, static_cast<double>(now.UnreadAtStop));
    // The time of the last datagram rather than the seconds since: the value changes only when
    // a datagram comes, stays right between scrapes, and time() - it is the age in a query.
    if (const std::int64_t last = totals.LastDatagramMs.load(std::memory_order_relaxed); last > 0)
        Out.Gauge("tallowmere_source_last_datagram_timestamp_seconds",
                  "When the last datagram or message of the source came, in seconds since 1970 "
                  "(UTC)",
                  labels, static_cast<double>(last) / 1000.0);
    Out.Gauge("tallowmere_source_receiving", "1 while the source's receiver is receiving",
              With(labels, "state", ReceiverStateLabel(State)),
              State == TReceiverState::rsReceiving ? 1 : 0);
}

// What became of the rows of every source the router has streams for, as the totals line counts
// them: from the router, whose workers outlive a source's receivers (a source removed by a
// reload keeps its series; added again, it goes on counting in them).
void AddSourceOutputs(TMetricFamilies& Out, TDataWriter& Writer) {
    // A source whose name changed (another of its address came or went) is still the source:
    // what it wrote under both names adds up in one series.
    std::vector<std::pair<TLabels, TDataWriter::TSourceOutput>> sources;
    for (const auto& [name, identity] : Writer.IdentifiedSources()) {
        TLabels labels = {{"source", identity.Address},
                          {"family", identity.IsV6 ? "ipv6" : "ipv4"},
                          {"protocol", identity.Family},
                          {"transport", identity.Tcp ? "tcp" : "udp"},
                          {"port", std::to_string(identity.Port)}};
        const TDataWriter::TSourceOutput output = Writer.SourceOutput(name);
        auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const auto& known) { return known.first == labels; });
        if (it == sources.end()) {
            sources.emplace_back(std::move(labels), TDataWriter::TSourceOutput{});
            it = sources.end() - 1;
        }
        it->second.Written += output.Written;
        it->second.Failed += output.Failed;
        it->second.UnwrittenAtStop += output.UnwrittenAtStop;
    }
    for (const auto& [labels, output] : sources) {
        Out.Counter("tallowmere_source_rows_written_total",
                    "Rows of the source written to files or tables", labels,
                    static_cast<double>(output.Written));
        Out.Counter(
            "tallowmere_source_rows_write_failed_total",
            "Rows of the source lost to write failures (a batch a database refused rows of, "
            "a file write that left the file's end unknown, a writer ended by an error)",
            labels, static_cast<double>(output.Failed));
        Out.Counter("tallowmere_source_rows_not_written_at_stop_total",
                    "Rows of the source its writers still held when a stop's deadline ended them",
                    labels, static_cast<double>(output.UnwrittenAtStop));
    }
}

// The stream's own labels after its source's: the NetFlow version, and the engine id (V1 to
// V8), the V8 aggregation scheme or the template id (V9, IPFIX); the kind of sFlow samples, the
// counter record's format and the sub-agent id. A syslog source has one stream and no more.
TLabels StreamLabels(const TDataWriterWorker& Worker) {
    const TProtocolRow* row = StreamRow(StandardProtocols(), Worker.TemplateID());
    const std::string sender = std::to_string(static_cast<std::uint32_t>(Worker.SenderID()));
    if (row == nullptr) return {{"stream", Worker.StreamName()}, {"sender", sender}};
    if (row->Family == fpSyslog) return {};
    if (row->Family == fpSFlow) {
        if (Worker.TemplateID() == TSFlowReader::FlowStream)
            return {{"samples", "flow"}, {"sub_agent", sender}};
        return {{"samples", "counter"},
                {"counter_format",
                 std::to_string(Worker.TemplateID() - TSFlowReader::CounterStreamBase)},
                {"sub_agent", sender}};
    }
    const std::string version = std::to_string(Worker.TemplateID());
    if (Worker.TemplateID() == 9 || Worker.TemplateID() == 10)
        return {{"version", version}, {"template", sender}};
    TLabels labels = {{"version", version}, {"engine", sender}};
    if (Worker.TemplateID() == 8) {
        std::vector<std::string> names;
        for (int k = 0; k < Worker.Count(); ++k) names.push_back(Worker.GetFieldName(k));
        const char* scheme = V8AggregationName(V8AggregationOf(names));
        labels.push_back({"aggregation", *scheme != '\0' ? scheme : "unknown"});
    }
    return labels;
}

TLabels WriterLabels(const TSourceIdentity& Source, const TDataWriterWorker& Worker) {
    TLabels labels = {{"source", Source.Address}};
    if (Source.Port != 0 || !Source.Family.empty()) {
        labels.push_back({"family", Source.IsV6 ? "ipv6" : "ipv4"});
        labels.push_back({"protocol", Source.Family});
        labels.push_back({"transport", Source.Tcp ? "tcp" : "udp"});
        labels.push_back({"port", std::to_string(Source.Port)});
    }
    for (auto& label : StreamLabels(Worker)) labels.push_back(std::move(label));
    return labels;
}

std::string CompilerText() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "gcc " __VERSION__;
#else
    return "unknown";
#endif
}

// The fields of /proc/self/stat after the command's closing parenthesis, numbered from 3.
std::vector<std::string> ProcessStatFields() {
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields(3);
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

double BootTimeSeconds() {
    std::ifstream file("/proc/stat");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}

}  // namespace

prometheus::MetricFamily& TMetricFamilies::Family(const std::string& Name, const std::string& Help,
                                                  prometheus::MetricType Type) {
    for (prometheus::MetricFamily& family : FFamilies) {
        if (family.name == Name) return family;
    }
    FFamilies.push_back({Name, Help, Type, {}});
    return FFamilies.back();
}

void TMetricFamilies::Counter(const std::string& Name, const std::string& Help,
                              const TLabels& Labels, double Value) {
    prometheus::ClientMetric metric;
    metric.label = Labels;
    metric.counter.value = Value;
    Family(Name, Help, prometheus::MetricType::Counter).metric.push_back(std::move(metric));
}

void TMetricFamilies::Gauge(const std::string& Name, const std::string& Help, const TLabels& Labels,
                            double Value) {
    prometheus::ClientMetric metric;
    metric.label = Labels;
    metric.gauge.value = Value;
    Family(Name, Help, prometheus::MetricType::Gauge).metric.push_back(std::move(metric));
}

void TMetricFamilies::AddSources(const TReceiverList& Receivers, TDataWriter* Writer) {
    for (std::size_t r = 0; r < Receivers.Count(); ++r) {
        const TNetFlowReceiver& receiver = *Receivers.Items(r);
        const TReceiverState state = receiver.State();
        // The sources' addresses are set before the receiver leaves rsStarting.
        if (state == TReceiverState::rsStarting) continue;
        for (std::size_t s = 0; s < receiver.SourceCount(); ++s)
            AddSource(*this, receiver.SourceAt(s), state);
    }
    if (Writer != nullptr) AddSourceOutputs(*this, *Writer);
}

void TMetricFamilies::AddWriters(TDataWriter& Writer) {
    // One series a stream: workers of one stream whose headers differ (a template redefined
    // with other fields) add up in it.
    struct TStreamFigures {
        TLabels Labels;
        double Rows = 0, Batches = 0, FailedRows = 0, Failures = 0, Pending = 0;
    };
    std::vector<TStreamFigures> streams;
    Writer.VisitWorkers([&](const TDataWriterWorker& worker) {
        TLabels labels = WriterLabels(Writer.IdentityOf(worker.Source()), worker);
        auto it = std::find_if(streams.begin(), streams.end(),
                               [&](const TStreamFigures& s) { return s.Labels == labels; });
        if (it == streams.end()) {
            streams.push_back({std::move(labels)});
            it = streams.end() - 1;
        }
        it->Rows += static_cast<double>(worker.WrittenRows());
        it->Batches += static_cast<double>(worker.WrittenBatches());
        it->FailedRows += static_cast<double>(worker.FailedRows());
        it->Failures += static_cast<double>(worker.WriteFailures());
        it->Pending += static_cast<double>(worker.PendingCount());
    });
    for (const TStreamFigures& stream : streams) {
        Counter("tallowmere_writer_rows_written_total", "Rows the stream's writer wrote",
                stream.Labels, stream.Rows);
        Counter("tallowmere_writer_batches_written_total", "Batches the stream's writer wrote",
                stream.Labels, stream.Batches);
        Counter("tallowmere_writer_rows_write_failed_total",
                "Rows the stream's writer lost to write failures", stream.Labels,
                stream.FailedRows);
        Counter("tallowmere_writer_write_failures_total",
                "Passes on which the stream's writer failed to write its batch", stream.Labels,
                stream.Failures);
        Gauge("tallowmere_writer_rows_pending", "Rows waiting for the stream's writer",
              stream.Labels, stream.Pending);
    }
    Counter("tallowmere_output_files_deleted_total",
            "Finished flow files that the output folder's retention deleted", {},
            static_cast<double>(Writer.DeletedFiles()));
    Counter("tallowmere_output_deleted_bytes_total",
            "Bytes of the flow files that the output folder's retention deleted", {},
            static_cast<double>(Writer.DeletedBytes()));
}

void TMetricFamilies::AddBuildInfo() {
    Gauge("tallowmere_build_info",
          "Always 1; the labels tell the collector's version and the compiler that built it",
          {{"version", TM_VERSION}, {"compiler", CompilerText()}}, 1);
}

void TMetricFamilies::AddEnrichment(const TEnrichment& Stage) {
    for (int p = 0; p < epCount; ++p) {
        const auto provider = static_cast<TEnrichmentProvider>(p);
        const TProviderStats& stats = Stage.Stats(provider);
        const TLabels labels = {{"provider", ProviderName(provider)}};
        const int state = stats.State.load(std::memory_order_relaxed);
        for (int s = 0; s <= static_cast<int>(TProviderState::psFailed); ++s)
            Gauge("tallowmere_enrichment_state",
                  "Whether the enrichment provider is in the state (off, loading, ready, failed)",
                  {{"provider", ProviderName(provider)}, {"state", ProviderStateName(s)}},
                  s == state ? 1 : 0);
        Gauge("tallowmere_enrichment_entries",
              "Entries of the provider's snapshot in force (networks, prefixes, interfaces)",
              labels, static_cast<double>(stats.Entries.load(std::memory_order_relaxed)));
        Counter("tallowmere_enrichment_refreshes_total",
                "Snapshots the provider read and put in force", labels,
                static_cast<double>(stats.Refreshes.load(std::memory_order_relaxed)));
        Counter("tallowmere_enrichment_failures_total",
                "Reads or polls of the provider that failed or refused lines", labels,
                static_cast<double>(stats.Failures.load(std::memory_order_relaxed)));
        Counter("tallowmere_enrichment_unmatched_rows_total",
                "Enriched rows for which the provider found nothing", labels,
                static_cast<double>(stats.Unmatched.load(std::memory_order_relaxed)));
    }
}

void TMetricFamilies::AddCollector(double StartTimeSeconds, std::uint64_t ConfigLoadErrors,
                                   std::uint64_t Reloads) {
    Gauge("tallowmere_start_time_seconds",
          "When the collector started, in seconds since 1970 (UTC)", {}, StartTimeSeconds);
    Counter("tallowmere_config_load_errors_total",
            "Configuration files that could not be read or were read with errors", {},
            static_cast<double>(ConfigLoadErrors));
    Counter("tallowmere_config_reloads_total", "Configurations read again and applied", {},
            static_cast<double>(Reloads));
}

void TMetricFamilies::AddProcess() {
    const std::vector<std::string> stat = ProcessStatFields();
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    const auto field = [&](std::size_t n) { return n < stat.size() ? std::stod(stat[n]) : 0.0; };
    if (stat.size() > 24 && ticks > 0) {
        Counter("process_cpu_seconds_total", "User and system CPU time spent, in seconds", {},
                (field(14) + field(15)) / ticks);
        Gauge("process_start_time_seconds", "Start time of the process since 1970, in seconds", {},
              BootTimeSeconds() + field(22) / ticks);
        Gauge("process_virtual_memory_bytes", "Virtual memory size, in bytes", {}, field(23));
        Gauge("process_resident_memory_bytes", "Resident memory size, in bytes", {},
              field(24) * page);
        Gauge("process_threads", "Threads of the process", {}, field(20));
    }
    std::error_code ec;
    std::size_t open = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++open;
    Gauge("process_open_fds", "Open file descriptors", {}, static_cast<double>(open));
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        Gauge("process_max_fds", "Largest number of open file descriptors", {},
              static_cast<double>(limit.rlim_cur));
}

}  // namespace tallowmere
