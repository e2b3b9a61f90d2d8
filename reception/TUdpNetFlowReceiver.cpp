#include "reception/TUdpNetFlowReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "config/Config.h"
#include "decoding/MakeNetFlowParser.h"
#include "decoding/TNetFlowV9Parser.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"

namespace tallowmere {

namespace {

constexpr std::uint16_t V9Version = 9;
constexpr std::size_t PrefetchAhead = 6;
constexpr auto RefusedReportInterval = std::chrono::seconds(1);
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
                                         TLogger* Logger)
    : TNetFlowReceiver(aSrc, DataWriter, Logger) {
    Start();
}

TUdpNetFlowReceiver::~TUdpNetFlowReceiver() {
    Stop();
}

void TUdpNetFlowReceiver::Execute() {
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
    const int granted = sct.GrowReceiveBuffer(WantedReceiveBuffer);
    const std::string listening = "Listening on UDP port " + std::to_string(FBoundPort.load()) +
                                  (FExpected.IsV6 ? " (IPv6)" : " (IPv4)") +
                                  " with a receive buffer of " + std::to_string(granted) +
                                  " bytes (asked for " + std::to_string(WantedReceiveBuffer) + ")";
    if (granted < WantedReceiveBuffer) {
        Report(FExpected.Address, lsWarning,
               listening +
                   "; bursts may be dropped by the kernel: raise net.core.rmem_max or "
                   "run with CAP_NET_ADMIN",
               sct.LastError());
    } else {
        Report(FExpected.Address, lsInfo, listening, 0);
    }
    FHandle = 0;
    FLastRejected.clear();
    FLastVersion = -1;
    FV9Handles.clear();
    FRows.resize(HandOffRows);
    FFilled = 0;
    if (!FLandings) FLandings = std::make_unique<std::array<TLanding, ReceiveBatch>>();
    return true;
}

void TUdpNetFlowReceiver::ReceiveLoop() {
    std::array<std::span<std::uint8_t>, ReceiveBatch> windows;
    for (std::size_t i = 0; i < ReceiveBatch; ++i)
        windows[i] = std::span((*FLandings)[i].Bytes.data(), MaxDatagramSize);
    std::array<TReceivedDatagram, ReceiveBatch> got;
    while (sct.IsOpen() && !Terminated()) {
        if (StopRequested) {
            Terminate();
            break;
        }
        const std::size_t n = sct.ReceiveMany(windows, got);
        for (std::size_t i = 0; i < n; ++i) {
            // Decoders may read past the datagram into the buffer's tail, which must read as
            // zero; only what the previous datagram there left needs clearing.
            TLanding& landing = (*FLandings)[i];
            const std::size_t size = got[i].Result.Size;
            if (size < landing.Dirty)
                std::memset(landing.Bytes.data() + size, 0, landing.Dirty - size);
            landing.Dirty = size;
        }
        // A wake-up by Terminate is the end of the run, not a failure worth a report.
        for (std::size_t i = 0; i < n && !Terminated(); ++i)
            HandleReceived((*FLandings)[i], got[i]);
        if (FRefusedRows != 0) ReportRefusedRows();
    }
}

void TUdpNetFlowReceiver::HandleReceived(TLanding& landing, const TReceivedDatagram& got) {
    if (!got.Result.Ok) {
        Report(FExpected.Address, lsError, "Receiving failed", got.Result.Error);
        return;
    }
    if (!IsExpectedSender(got.Sender)) {
        ReportRejected(FormatSender(got.Sender));
        return;
    }
    try {
        HandleDatagram(landing.Bytes, got.Result.Size, got.Sender);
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

void TUdpNetFlowReceiver::HandleDatagram(std::span<const std::uint8_t> buffer, std::size_t n,
                                         const TSenderAddress& sender) {
    const std::uint16_t version = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
    // Only the expected sender gets here, and its text never changes: the report's text can
    // only change with the version, so it is made only then.
    if (version != FLastVersion) {
        FLastVersion = version;
        Report(FExpected.Address, lsInfo,
               "Receiving NetFlow V" + std::to_string(version) + " from " + FormatSender(sender),
               0);
        FHandle = 0;
        FV9Handles.clear();
    }
    if (!FDataWriter) return;
    FFilled = 0;  // rows of a datagram whose decoding failed are not handed on
    if (version == V9Version) {
        DecodeV9(buffer, n);
    } else {
        DecodeFixedLayout(version, buffer, n);
    }
}

void TUdpNetFlowReceiver::DecodeFixedLayout(std::uint16_t version,
                                            std::span<const std::uint8_t> buffer, std::size_t n) {
    const std::unique_ptr<TNetFlowParser> parser = MakeNetFlowParser(version, buffer, n);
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
    const int count = parser->Count();
    PrefetchFirstRows(count);
    for (int i = 0; i < count; ++i) {
        if (i + PrefetchAhead < static_cast<std::size_t>(count)) PrefetchRow(PrefetchAhead);
        if (parser->FillRow(i, NextRow())) RowFilled(FHandle);
    }
    HandOff(FHandle);
}

void TUdpNetFlowReceiver::DecodeV9(std::span<const std::uint8_t> buffer, std::size_t n) {
    if (!FV9Templates) FV9Templates = std::make_unique<TNetFlowV9TemplateList>();
    TNetFlowV9Parser parser(buffer, n, *FV9Templates);
    // The header changes from one data flowset to the next, so each asks for its handle. For V9
    // the router's template id is the version and its sender id the template ID.
    parser.ProcessFlowsets(
        [this](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
            const int handle = HandleOfTemplate(tpl);
            const int count = records.Count();
            PrefetchFirstRows(count);
            for (int j = 0; j < count; ++j) {
                if (j + PrefetchAhead < static_cast<std::size_t>(count)) PrefetchRow(PrefetchAhead);
                if (records.FillData(j, NextRow())) RowFilled(handle);
            }
            HandOff(handle);
        });
    for (int k = 0; k < parser.Count(); ++k) {
        const auto flowset = parser.GetFlowset(k);
        if (flowset && (flowset->IsTemplates() || flowset->IsOptionsTemplates())) {
            LimitTemplates();
            break;
        }
    }
}

void TUdpNetFlowReceiver::LimitTemplates() {
    if (FV9Templates->FieldCount() <= MaxTemplateFields) return;
    FV9Templates->Clear();
    FV9Handles.clear();
    Report(FExpected.Address, lsError,
           "The V9 templates of this source hold more than " + std::to_string(MaxTemplateFields) +
               " fields; all are dropped and learned again from the next templates",
           0);
}

int TUdpNetFlowReceiver::HandleOfTemplate(const TNetFlowV9Template& tpl) {
    // The router gives the same handle for the same key and header as long as it runs, so a
    // handle is asked for again only when the template was stored anew (it may have other
    // fields now) or when no handle could be had.
    const std::uint64_t serial = FV9Templates->Serial(tpl.TemplateId());
    TTemplateHandle& known = FV9Handles[tpl.TemplateId()];
    if (known.Handle != 0 && known.Serial == serial) return known.Handle;
    known.Serial = serial;
    known.Handle =
        FDataWriter->SetHeaders(FExpected.Address, V9Version, tpl.TemplateId(), tpl.Headers());
    return known.Handle;
}

void TUdpNetFlowReceiver::PrefetchRow(std::size_t ahead) const {
    // The rows handed back by the router were last read by a writer on another core: asking for
    // the cache lines of rows a few rows ahead lets those transfers overlap the decoding.
    FRows[(FFilled + ahead) % HandOffRows].Prefetch(true);
}

void TUdpNetFlowReceiver::PrefetchFirstRows(int count) const {
    const auto rows =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), PrefetchAhead);
    for (std::size_t i = 0; i < rows; ++i) PrefetchRow(i);
}

void TUdpNetFlowReceiver::RowFilled(int handle) {
    if (++FFilled == HandOffRows) HandOff(handle);
}

void TUdpNetFlowReceiver::HandOff(int handle) {
    if (FFilled == 0) return;
    // Rows refused (writer closing or its pending buffer full) stay here and are overwritten.
    const std::size_t taken =
        FDataWriter->QueueRows(handle, std::span<TRow>(FRows.data(), FFilled));
    FRefusedRows += FFilled - taken;
    FFilled = 0;
}

void TUdpNetFlowReceiver::ReportRefusedRows() {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastRefusedReport < RefusedReportInterval) return;
    FLastRefusedReport = now;
    Report(FExpected.Address, lsError,
           std::to_string(FRefusedRows) +
               " rows were refused by the output (it is closing or behind) and are lost",
           0);
    FRefusedRows = 0;
}

}  // namespace tallowmere
