#include "reception/TUdpNetFlowReceiver.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "config/Config.h"
#include "decoding/MakeNetFlowParser.h"
#include "decoding/TIpfixParser.h"
#include "decoding/TNetFlowV9Parser.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"

namespace tallowmere {

namespace {

constexpr std::uint16_t V9Version = 9;
constexpr std::uint16_t IpfixVersion = TIpfixParser::IpfixVersion;
// An idle receiver wakes this often for its periodic reports.
constexpr auto IdleWake = std::chrono::seconds(1);
constexpr auto MalformedReportInterval = std::chrono::seconds(1);
// Templates never expire, so a sender that keeps announcing new template IDs with thousands of
// fields each could make the list grow until memory runs out. Real exporters hold a few
// thousand fields in all; past this bound the list is dropped and learned again.
constexpr std::size_t MaxTemplateFields = 250000;

std::string FormatSender(const TSenderAddress& sender) {
    if (sender.IsV6) return FormatIPv6Address(sender.Bytes);
    TIPv4Address v4;
    std::copy_n(sender.Bytes.begin(), 4, v4.begin());
    return FormatIPv4Address(v4);
}

}  // namespace

TUdpNetFlowReceiver::TUdpNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter,
                                         TLogger* Logger, int receiveBuffer)
    : TNetFlowReceiver(aSrc, DataWriter, Logger), FWantedBuffer(receiveBuffer) {
    Start();
}

TUdpNetFlowReceiver::~TUdpNetFlowReceiver() {
    Stop();
}

void TUdpNetFlowReceiver::Execute() {
    pthread_setname_np(pthread_self(), "tm-receiver");  // shown by top and debuggers
    if (SetUp()) {
        FState = TReceiverState::rsReceiving;
        ReceiveLoop();
        FState = TReceiverState::rsEnded;
    }
    // The socket stays open until Stop has joined this thread: a wake-up racing with a close
    // here could shut down a descriptor that another thread has just been given the number of.
}

bool TUdpNetFlowReceiver::SetUp() {
    // The source is resolved here once: the address it gives is the expected sender and the
    // stream and log name for the whole run, so no datagram waits for the resolver.
    FExpected.Address = FSrc.IP();
    FExpected.IsV6 = IsIPv6Address(FExpected.Address);
    if (FExpected.IsV6) {
        FExpected.V6 = ParseIPv6Address(FExpected.Address);
    } else {
        // All zero for a text that is no IPv4 address, so that no sender matches.
        FExpected.V4 = ParseIPv4Address(FExpected.Address);
    }
    if (FExpected.Address.empty()) {
        FExpected.Address = FSrc.Src();
        Report(FExpected.Address, lsWarning,
               "The source address \"" + FSrc.Src() +
                   "\" does not resolve; every datagram on this port will be rejected",
               0);
    }

    if (!OpenSocket(FExpected.IsV6)) {
        if (Terminated()) {
            FState = TReceiverState::rsEnded;
            return false;
        }
        Report(FExpected.Address, lsError, "Could not create receiving UDP socket",
               sct.LastError());
        FState = TReceiverState::rsFailed;
        return false;
    }
    if (!sct.Bind(FSrc.Port())) {
        Report(FExpected.Address, lsError,
               "Could not bind receiving UDP socket. Most likely there is already a listener "
               "running for port " +
                   std::to_string(FSrc.Port()),
               sct.LastError());
        FState = TReceiverState::rsFailed;
        return false;
    }
    FBoundPort = sct.LocalPort();
    // The kernel reports twice what it was asked for (it counts its bookkeeping too).
    const int granted = sct.GrowReceiveBuffer(FWantedBuffer);
    const std::string listening = "Listening on UDP port " + std::to_string(FBoundPort.load()) +
                                  (FExpected.IsV6 ? " (IPv6)" : " (IPv4)") +
                                  " with a receive buffer of " + std::to_string(granted) +
                                  " bytes (asked for " + std::to_string(FWantedBuffer) + ")";
    if (granted < FWantedBuffer) {
        Report(FExpected.Address, lsWarning,
               listening +
                   "; bursts may be dropped by the kernel: raise net.core.rmem_max or "
                   "run with CAP_NET_ADMIN",
               sct.LastError());
    } else {
        Report(FExpected.Address, lsInfo, listening, 0);
    }
    if (!sct.CountKernelDrops())
        Report(FExpected.Address, lsWarning,
               "The kernel's drops on this socket cannot be counted", sct.LastError());
    if (!sct.SetReceiveTimeout(IdleWake))
        Report(FExpected.Address, lsWarning,
               "No receive timeout: the periodic reports wait for datagrams", sct.LastError());
    FKernelDropsSeen = sct.KernelDrops();
    FLastTotalsReport = std::chrono::steady_clock::now();
    FHandle = 0;
    FLastRejected.clear();
    FLastVersion = -1;
    FV9Handles.clear();
    if (!FDecoders) {
        FDecoders = std::make_unique<TDecoderPool>(
            FDataWriter, TDecoderPool::DefaultThreads(),
            [this](const std::string& msg) { Report(FExpected.Address, lsError, msg, 0); });
    }
    return true;
}

void TUdpNetFlowReceiver::ReceiveLoop() {
    while (sct.IsOpen() && !Terminated()) {
        if (StopRequested) {
            Terminate();
            break;
        }
        TReceivedBatch& batch = FDecoders->Acquire();
        batch.Received = sct.ReceiveMany(batch.Windows(), batch.Got);
        batch.ClearTails();
        // A wake-up by Terminate is the end of the run, not a failure worth a report.
        for (std::size_t i = 0; i < batch.Received && !Terminated(); ++i) HandleReceived(batch, i);
        FDecoders->Submit(batch);
        ReportPeriodically(false);
    }
    // What was received before the stop still reaches the output.
    FDecoders->Finish();
    ReportPeriodically(true);
}

void TUdpNetFlowReceiver::HandleReceived(TReceivedBatch& batch, std::size_t i) {
    const TReceivedDatagram& got = batch.Got[i];
    if (!got.Result.Ok) {
        Report(FExpected.Address, lsError, "Receiving failed", got.Result.Error);
        return;
    }
    if (!IsExpectedSender(got.Sender)) {
        ReportRejected(FormatSender(got.Sender));
        return;
    }
    try {
        HandleDatagram(batch, i);
    } catch (const std::exception& e) {
        // Out of memory or the like: this datagram is lost, the receiver goes on.
        Report(FExpected.Address, lsError, std::string("Decoding a datagram failed: ") + e.what(),
               0);
    }
}

bool TUdpNetFlowReceiver::IsExpectedSender(const TSenderAddress& sender) const {
    if (sender.IsV6 != FExpected.IsV6) return false;
    if (sender.IsV6) return SameIPv6Address(sender.Bytes, FExpected.V6);
    TIPv4Address v4;
    std::copy_n(sender.Bytes.begin(), 4, v4.begin());
    return SameIPv4Address(v4, FExpected.V4);
}

void TUdpNetFlowReceiver::ReportRejected(const std::string& senderText) {
    if (senderText == FLastRejected) return;
    FLastRejected = senderText;
    Report(FExpected.Address, lsError, "Receiving data from the wrong address: " + senderText, 0);
}

void TUdpNetFlowReceiver::HandleDatagram(TReceivedBatch& batch, std::size_t i) {
    const std::span<const std::uint8_t> buffer = batch.Buffer(i);
    ++FTotals.Datagrams;
    if (const auto seq = ReadExportSequence(buffer, batch.Got[i].Result.Size)) {
        const std::int64_t missing = FSequences.Observe(*seq);
        (seq->CountsDatagrams ? FUnreported.MissingDatagrams : FUnreported.MissingFlows) += missing;
        (seq->CountsDatagrams ? FTotals.MissingDatagrams : FTotals.MissingFlows) += missing;
    }
    const std::uint16_t version = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
    // Only the expected sender gets here, and its text never changes: the report's text can
    // only change with the version, so it is made only then.
    if (version != FLastVersion) {
        FLastVersion = version;
        const std::string name =
            version == IpfixVersion ? "IPFIX (NetFlow V10)" : "NetFlow V" + std::to_string(version);
        Report(FExpected.Address, lsInfo,
               "Receiving " + name + " from " + FormatSender(batch.Got[i].Sender), 0);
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

void TUdpNetFlowReceiver::DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch,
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
        FHandle = FDataWriter->SetHeaders(FExpected.Address, parser->Version(), parser->EngineId(),
                                          parser->Fields());
    }
    FTotals.Flows += static_cast<std::uint64_t>(std::max(parser->Count(), 0));
    if (parser->Count() > 0)
        batch.Records.push_back(TRecordRun{FHandle, std::move(parser), nullptr, std::nullopt});
}

void TUdpNetFlowReceiver::DecodeV9(TReceivedBatch& batch, std::size_t i) {
    if (!FV9Templates) FV9Templates = std::make_unique<TNetFlowV9TemplateList>();
    TNetFlowV9Parser parser(batch.Buffer(i), batch.Got[i].Result.Size, *FV9Templates);
    // The header changes from one data flowset to the next, so each asks for its handle. For V9
    // the router's template id is the version and its sender id the template ID.
    parser.ProcessFlowsets(
        [&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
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

void TUdpNetFlowReceiver::DecodeIpfix(TReceivedBatch& batch, std::size_t i) {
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

void TUdpNetFlowReceiver::QueueRecords(TReceivedBatch& batch,
                                       const TNetFlowV9TemplateList& templates,
                                       std::uint16_t version, std::uint32_t domain,
                                       const TNetFlowV9Template& tpl,
                                       const TV9DataFlowSplitter& records) {
    const int handle = HandleOfTemplate(templates, version, domain, tpl);
    if (records.Count() <= 0) return;
    FTotals.Flows += static_cast<std::uint64_t>(records.Count());
    std::shared_ptr<const TNetFlowV9Template> shared =
        templates.ShareTemplate(tpl.TemplateId(), domain);
    if (shared.get() != &tpl) return;  // the splitter reads the stored template only
    batch.Records.push_back(TRecordRun{handle, nullptr, std::move(shared), records});
}

void TUdpNetFlowReceiver::LimitTemplates(TNetFlowV9TemplateList& templates, const char* what) {
    if (templates.FieldCount() <= MaxTemplateFields) return;
    templates.Clear();
    FV9Handles.clear();
    Report(FExpected.Address, lsError,
           std::string("The ") + what + " templates of this source hold more than " +
               std::to_string(MaxTemplateFields) +
               " fields; all are dropped and learned again from the next templates",
           0);
}

int TUdpNetFlowReceiver::HandleOfTemplate(const TNetFlowV9TemplateList& templates,
                                          std::uint16_t version, std::uint32_t domain,
                                          const TNetFlowV9Template& tpl) {
    // The router gives the same handle for the same key and header as long as it runs, so a
    // handle is asked for again only when the template was stored anew (it may have other
    // fields now) or when no handle could be had.
    const std::uint64_t serial = templates.Serial(tpl.TemplateId(), domain);
    TTemplateHandle& known = FV9Handles[TNetFlowV9TemplateList::Key(tpl.TemplateId(), domain)];
    if (known.Handle != 0 && known.Serial == serial) return known.Handle;
    known.Serial = serial;
    known.Handle =
        FDataWriter->SetHeaders(FExpected.Address, version, tpl.TemplateId(), tpl.Headers());
    return known.Handle;
}

void TUdpNetFlowReceiver::ReportMalformed(const std::vector<std::string>& problems) {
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
    Report(FExpected.Address, lsWarning, text, 0);
}

void TUdpNetFlowReceiver::CountLosses() {
    const std::uint64_t refused = FDecoders->TakeRefusedRows();
    // The kernel's counter wraps at 2^32; the difference is right across the wrap.
    const std::uint32_t drops = sct.KernelDrops();
    const std::uint32_t newDrops = drops - FKernelDropsSeen;
    FKernelDropsSeen = drops;
    FTotals.Refused += refused;
    FUnreported.Refused += refused;
    FTotals.KernelDrops += newDrops;
    FUnreported.KernelDrops += newDrops;
}

void TUdpNetFlowReceiver::ReportPeriodically(bool ending) {
    const auto now = std::chrono::steady_clock::now();
    if (ending || now - FLastDropsRead >= IdleWake) {
        FLastDropsRead = now;
        sct.ReadKernelDrops();
    }
    CountLosses();
    if (FUnreported.AnyLoss() &&
        (ending || FLastLossReport == std::chrono::steady_clock::time_point{} ||
         now - FLastLossReport >= LossReportInterval)) {
        FLastLossReport = now;
        ReportLosses();
    }
    if (ending || now - FLastTotalsReport >= TotalsInterval) {
        FLastTotalsReport = now;
        ReportTotals();
    }
}

void TUdpNetFlowReceiver::ReportLosses() {
    TSourceCounters& lost = FUnreported;
    if (lost.KernelDrops > 0)
        Report(FExpected.Address, lsWarning,
               std::to_string(lost.KernelDrops) +
                   " datagrams were dropped by the kernel: the socket's receive buffer was full",
               0);
    if (lost.Refused > 0)
        Report(FExpected.Address, lsError,
               std::to_string(lost.Refused) +
                   " rows were refused by the output (it is closing or behind) and are lost",
               0);
    if (lost.MissingFlows > 0)
        Report(FExpected.Address, lsWarning,
               std::to_string(lost.MissingFlows) +
                   " flows numbered by the exporter never arrived (gaps in its flow sequence)",
               0);
    if (lost.MissingDatagrams > 0)
        Report(FExpected.Address, lsWarning,
               std::to_string(lost.MissingDatagrams) +
                   " datagrams numbered by the exporter never arrived (gaps in its V9 sequence)",
               0);
    // Late arrivals after a report leave a negative count, which the next gaps make up for.
    lost.KernelDrops = 0;
    lost.Refused = 0;
    lost.MissingFlows = std::min<std::int64_t>(lost.MissingFlows, 0);
    lost.MissingDatagrams = std::min<std::int64_t>(lost.MissingDatagrams, 0);
}

void TUdpNetFlowReceiver::ReportTotals() {
    const TSourceCounters& t = FTotals;
    const std::uint64_t written = FDataWriter ? FDataWriter->WrittenRows(FExpected.Address) : 0;
    const auto positive = [](std::int64_t n) { return std::to_string(std::max<std::int64_t>(n, 0)); };
    Report(FExpected.Address, lsInfo,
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
