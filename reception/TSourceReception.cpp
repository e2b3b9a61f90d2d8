#include "reception/TSourceReception.h"

#include <algorithm>
#include <exception>

#include "config/Config.h"
#include "decoding/MakeNetFlowParser.h"
#include "decoding/TIpfixParser.h"
#include "decoding/TNetFlowV9Parser.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/ExportSequence.h"

namespace tallowmere {

namespace {

constexpr std::uint16_t V9Version = 9;
constexpr std::uint16_t IpfixVersion = TIpfixParser::IpfixVersion;
constexpr auto MalformedReportInterval = std::chrono::seconds(1);
// Templates never expire, so a sender that keeps announcing new template IDs with thousands of
// fields each could make the list grow until memory runs out. Real exporters hold a few
// thousand fields in all; past this bound the list is dropped and learned again.
constexpr std::size_t MaxTemplateFields = 250000;

}  // namespace

std::string FormatSender(const TSenderAddress& sender) {
    if (sender.IsV6) return FormatIPv6Address(sender.Bytes);
    TIPv4Address v4;
    std::copy_n(sender.Bytes.begin(), 4, v4.begin());
    return FormatIPv4Address(v4);
}

TSourceReception::TSourceReception(const TSource& src, std::size_t index, TDataWriter* writer,
                                   TLogger* logger)
    : FSrc(src), FIndex(index), FDataWriter(writer), FLogger(logger) {}

void TSourceReception::Resolve() {
    FAddress = FSrc.IP();
    FIsV6 = IsIPv6Address(FAddress);
    if (FIsV6) {
        FV6 = ParseIPv6Address(FAddress);
    } else {
        // All zero for a text that is no IPv4 address, so that no sender matches.
        FV4 = ParseIPv4Address(FAddress);
    }
    if (FAddress.empty()) {
        FAddress = FSrc.Src();
        Report(lsWarning,
               "The source address \"" + FSrc.Src() +
                   "\" does not resolve; no datagram will be taken as this source's",
               0);
    }
}

void TSourceReception::Restart(std::size_t sharedBy) {
    FSharedBy = sharedBy;
    FHandle = 0;
    FLastVersion = -1;
    FV9Handles.clear();
    FLastTotalsReport = std::chrono::steady_clock::now();
}

bool TSourceReception::IsSender(const TSenderAddress& sender) const {
    if (sender.IsV6 != FIsV6) return false;
    if (sender.IsV6) return SameIPv6Address(sender.Bytes, FV6);
    TIPv4Address v4;
    std::copy_n(sender.Bytes.begin(), 4, v4.begin());
    return SameIPv4Address(v4, FV4);
}

void TSourceReception::Report(int severity, const std::string& msg, int error) const {
    if (FLogger) FLogger->Log(FAddress, severity, msg, error);
}

void TSourceReception::HandleDatagram(TReceivedBatch& batch, std::size_t i) {
    try {
        Decode(batch, i);
    } catch (const std::exception& e) {
        // Out of memory or the like: this datagram is lost, the receiver goes on.
        Report(lsError, std::string("Decoding a datagram failed: ") + e.what(), 0);
    }
}

void TSourceReception::Decode(TReceivedBatch& batch, std::size_t i) {
    const std::span<const std::uint8_t> buffer = batch.Buffer(i);
    ++FTotals.Datagrams;
    if (const auto seq = ReadExportSequence(buffer, batch.Got[i].Result.Size)) {
        const std::int64_t missing = FSequences.Observe(*seq);
        (seq->CountsDatagrams ? FUnreported.MissingDatagrams : FUnreported.MissingFlows) += missing;
        (seq->CountsDatagrams ? FTotals.MissingDatagrams : FTotals.MissingFlows) += missing;
        if (missing > 0 && FGapSince == std::chrono::steady_clock::time_point{})
            FGapSince = std::chrono::steady_clock::now();
    }
    const std::uint16_t version = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
    // Only this source's address gets here, and its text never changes: the report's text can
    // only change with the version, so it is made only then.
    if (version != FLastVersion) {
        FLastVersion = version;
        const std::string name =
            version == IpfixVersion ? "IPFIX (NetFlow V10)" : "NetFlow V" + std::to_string(version);
        Report(lsInfo, "Receiving " + name + " from " + FormatSender(batch.Got[i].Sender), 0);
        FHandle = 0;
        FV9Handles.clear();
    }
    if (!FDataWriter) return;
    if (version == V9Version) {
        DecodeV9(batch, i);
    } else if (version == IpfixVersion) {
        DecodeIpfix(batch, i);
    } else {
        DecodeFixedLayout(version, batch, i);
    }
}

void TSourceReception::DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch,
                                         std::size_t i) {
    std::unique_ptr<TNetFlowParser> parser =
        MakeNetFlowParser(version, batch.Buffer(i), batch.Got[i].Result.Size);
    if (!parser) return;
    // V8 datagrams of another aggregation have another record layout and header: they belong
    // to a stream of their own.
    if (version == 8) {
        if (parser->Aggregation() != FLastV8Aggregation) FHandle = 0;
        FLastV8Aggregation = parser->Aggregation();
    }
    if (FHandle == 0) {
        FHandle = FDataWriter->SetHeaders(FAddress, parser->Version(), parser->EngineId(),
                                          parser->Fields());
    }
    FTotals.Flows += static_cast<std::uint64_t>(std::max(parser->Count(), 0));
    if (parser->Count() > 0)
        batch.Records.push_back(
            TRecordRun{FHandle, std::move(parser), nullptr, std::nullopt, FIndex});
}

void TSourceReception::DecodeV9(TReceivedBatch& batch, std::size_t i) {
    if (!FV9Templates) FV9Templates = std::make_unique<TNetFlowV9TemplateList>();
    TNetFlowV9Parser parser(batch.Buffer(i), batch.Got[i].Result.Size, *FV9Templates);
    // The header changes from one data flowset to the next, so each asks for its handle. For V9
    // the router's template id is the version and its sender id the template ID.
    parser.ProcessFlowsets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
        QueueRecords(batch, *FV9Templates, V9Version, parser.SourceId(), tpl, records);
    });
    for (int k = 0; k < parser.Count(); ++k) {
        const auto flowset = parser.GetFlowset(k);
        if (flowset && (flowset->IsTemplates() || flowset->IsOptionsTemplates())) {
            LimitTemplates(*FV9Templates, "V9");
            break;
        }
    }
}

void TSourceReception::DecodeIpfix(TReceivedBatch& batch, std::size_t i) {
    if (!FIpfixTemplates) FIpfixTemplates = std::make_unique<TNetFlowV9TemplateList>();
    TIpfixParser parser(batch.Buffer(i), batch.Got[i].Result.Size, *FIpfixTemplates);
    // As for V9, with 10 where V9 has 9.
    parser.ProcessSets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
        QueueRecords(batch, *FIpfixTemplates, IpfixVersion, parser.ObservationDomain(), tpl,
                     records);
    });
    if (!parser.Problems().empty()) ReportMalformed(parser.Problems());
    for (int k = 0; k < parser.Count(); ++k) {
        const auto set = parser.GetSet(k);
        if (set && !set->IsData()) {
            LimitTemplates(*FIpfixTemplates, "IPFIX");
            break;
        }
    }
}

void TSourceReception::QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                                    std::uint16_t version, std::uint32_t domain,
                                    const TNetFlowV9Template& tpl,
                                    const TV9DataFlowSplitter& records) {
    const int handle = HandleOfTemplate(templates, version, domain, tpl);
    if (records.Count() <= 0) return;
    FTotals.Flows += static_cast<std::uint64_t>(records.Count());
    std::shared_ptr<const TNetFlowV9Template> shared =
        templates.ShareTemplate(tpl.TemplateId(), domain);
    if (shared.get() != &tpl) return;  // the splitter reads the stored template only
    batch.Records.push_back(TRecordRun{handle, nullptr, std::move(shared), records, FIndex});
}

void TSourceReception::LimitTemplates(TNetFlowV9TemplateList& templates, const char* what) {
    if (templates.FieldCount() <= MaxTemplateFields) return;
    templates.Clear();
    FV9Handles.clear();
    Report(lsError,
           std::string("The ") + what + " templates of this source hold more than " +
               std::to_string(MaxTemplateFields) +
               " fields; all are dropped and learned again from the next templates",
           0);
}

int TSourceReception::HandleOfTemplate(const TNetFlowV9TemplateList& templates,
                                       std::uint16_t version, std::uint32_t domain,
                                       const TNetFlowV9Template& tpl) {
    // The router gives the same handle for the same key and header as long as it runs, so a
    // handle is asked for again only when the template was stored anew (it may have other
    // fields now) or when no handle could be had.
    const std::uint64_t serial = templates.Serial(tpl.TemplateId(), domain);
    TTemplateHandle& known = FV9Handles[TNetFlowV9TemplateList::Key(tpl.TemplateId(), domain)];
    if (known.Handle != 0 && known.Serial == serial) return known.Handle;
    known.Serial = serial;
    known.Handle = FDataWriter->SetHeaders(FAddress, version, tpl.TemplateId(), tpl.Headers());
    return known.Handle;
}

void TSourceReception::ReportMalformed(const std::vector<std::string>& problems) {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastMalformedReport < MalformedReportInterval) {
        ++FMalformedSince;
        return;
    }
    FLastMalformedReport = now;
    constexpr std::size_t MaxTold = 3;
    std::string text = "Malformed IPFIX message: " + problems.front();
    for (std::size_t k = 1; k < std::min(problems.size(), MaxTold); ++k) text += "; " + problems[k];
    if (problems.size() > MaxTold)
        text += "; and " + std::to_string(problems.size() - MaxTold) + " more problems";
    if (FMalformedSince != 0)
        text += " (and " + std::to_string(FMalformedSince) +
                " more malformed messages since the last report)";
    FMalformedSince = 0;
    Report(lsWarning, text, 0);
}

void TSourceReception::CountLosses(std::uint64_t refused, std::uint64_t kernelDrops) {
    FTotals.Refused += refused;
    FUnreported.Refused += refused;
    FTotals.KernelDrops += kernelDrops;
    FUnreported.KernelDrops += kernelDrops;
}

void TSourceReception::ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                                          std::chrono::seconds lossInterval,
                                          std::chrono::seconds totalsInterval) {
    TSourceCounters& lost = FUnreported;
    if (lost.MissingFlows <= 0 && lost.MissingDatagrams <= 0) FGapSince = {};
    // A gap is told only once it has been open for a while: datagrams of an exporter whose
    // cores send side by side arrive a little out of order and fill it meanwhile.
    const bool gaps = FGapSince != std::chrono::steady_clock::time_point{} &&
                      (ending || now - FGapSince >= GapSettleTime);
    const bool due = ending || FLastLossReport == std::chrono::steady_clock::time_point{} ||
                     now - FLastLossReport >= lossInterval;
    if (due && (lost.KernelDrops > 0 || lost.Refused > 0 || gaps)) {
        FLastLossReport = now;
        ReportLosses(gaps);
    }
    if (ending || now - FLastTotalsReport >= totalsInterval) {
        FLastTotalsReport = now;
        ReportTotals();
    }
}

void TSourceReception::ReportLosses(bool gaps) {
    TSourceCounters& lost = FUnreported;
    if (lost.KernelDrops > 0)
        Report(lsWarning,
               std::to_string(lost.KernelDrops) +
                   " datagrams were dropped by the kernel: the socket's receive buffer was full" +
                   (FSharedBy > 1 ? " (the port's " + std::to_string(FSharedBy) +
                                        " sources share it; the kernel does not tell whose)"
                                  : std::string()),
               0);
    if (lost.Refused > 0)
        Report(lsError,
               std::to_string(lost.Refused) +
                   " rows were refused by the output (it is closing or behind) and are lost",
               0);
    if (gaps && lost.MissingFlows > 0)
        Report(lsWarning,
               std::to_string(lost.MissingFlows) +
                   " flows numbered by the exporter never arrived (gaps in its flow sequence)",
               0);
    if (gaps && lost.MissingDatagrams > 0)
        Report(lsWarning,
               std::to_string(lost.MissingDatagrams) +
                   " datagrams numbered by the exporter never arrived (gaps in its V9 sequence)",
               0);
    // Late arrivals after a report leave a negative count, which the next gaps make up for.
    lost.KernelDrops = 0;
    lost.Refused = 0;
    if (!gaps) return;
    lost.MissingFlows = std::min<std::int64_t>(lost.MissingFlows, 0);
    lost.MissingDatagrams = std::min<std::int64_t>(lost.MissingDatagrams, 0);
    FGapSince = {};
}

void TSourceReception::ReportTotals() {
    const TSourceCounters& t = FTotals;
    const std::uint64_t written = FDataWriter ? FDataWriter->WrittenRows(FAddress) : 0;
    const auto positive = [](std::int64_t n) {
        return std::to_string(std::max<std::int64_t>(n, 0));
    };
    Report(lsInfo,
           "Since the start: " + std::to_string(t.Datagrams) + " datagrams, " +
               std::to_string(t.Flows) + " flows received, " + std::to_string(written) +
               " rows written; lost: " + std::to_string(t.KernelDrops) +
               " datagrams dropped by the kernel, " + std::to_string(t.Refused) +
               " rows refused by the output, " + positive(t.MissingFlows) + " flows and " +
               positive(t.MissingDatagrams) +
               " datagrams numbered by the exporter that never arrived",
           0);
}

}  // namespace tallowmere
