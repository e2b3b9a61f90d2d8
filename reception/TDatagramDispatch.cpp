#include "reception/TDatagramDispatch.h"

#include <algorithm>

#include "decoding/MakeNetFlowParser.h"
#include "decoding/StreamVersion.h"
#include "decoding/TIpfixParser.h"
#include "decoding/TNetFlowV9Parser.h"
#include "decoding/TSFlowDatagram.h"
#include "decoding/TSFlowSampleRun.h"
#include "output/TDataWriter.h"

namespace tallowmere {

namespace {

constexpr std::uint16_t V9Version = 9;
constexpr std::uint16_t IpfixVersion = TIpfixParser::IpfixVersion;
constexpr auto MalformedReportInterval = std::chrono::seconds(1);
// Templates never expire, so a sender that keeps announcing new template IDs with thousands of
// fields each could make the list grow until memory runs out. Real exporters hold a few
// thousand fields in all; past this bound the list is dropped and learned again.
constexpr std::size_t MaxTemplateFields = 250000;
// Each sFlow stream (sub-agent and sample kind) is a writer of its own: a sender that makes up
// sub-agent ids cannot start threads without end.
constexpr std::size_t MaxSFlowStreams = 256;

}  // namespace

TDatagramDispatch::TDatagramDispatch(std::size_t index, TDataWriter* writer,
                                     const std::string& address, const TSourceReports& reports,
                                     TSourceLosses& losses, bool sflow)
    : FIndex(index),
      FDataWriter(writer),
      FAddress(address),
      FReports(reports),
      FLosses(losses),
      FSFlow(sflow) {}

void TDatagramDispatch::Restart() {
    FHandle = 0;
    FLastVersion = -1;
    FV9Handles.clear();
    FSFlowHandles.clear();
    FSFlowStreamsLimited = false;
}

void TDatagramDispatch::Dispatch(TReceivedBatch& batch, std::size_t i) {
    if (FSFlow) {
        DispatchSFlow(batch, i);
        return;
    }
    const std::span<const std::uint8_t> buffer = batch.Buffer(i);
    const std::uint16_t version = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
    // Only this source's address gets here, and its text never changes: the report's text can
    // only change with the version, so it is made only then.
    if (version != FLastVersion) {
        FLastVersion = version;
        FReports.Receiving(version, batch.Got[i].Sender);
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

void TDatagramDispatch::DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch,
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
    FLosses.CountFlows(static_cast<std::uint64_t>(std::max(parser->Count(), 0)), version);
    if (parser->Count() > 0)
        batch.Records.push_back(
            TRecordRun{FHandle, std::move(parser), nullptr, std::nullopt, FIndex});
}

void TDatagramDispatch::DecodeV9(TReceivedBatch& batch, std::size_t i) {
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

void TDatagramDispatch::DecodeIpfix(TReceivedBatch& batch, std::size_t i) {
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

void TDatagramDispatch::QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                                     std::uint16_t version, std::uint32_t domain,
                                     const TNetFlowV9Template& tpl,
                                     const TV9DataFlowSplitter& records) {
    const int handle = HandleOfTemplate(templates, version, domain, tpl);
    if (records.Count() <= 0) return;
    FLosses.CountFlows(static_cast<std::uint64_t>(records.Count()), version);
    std::shared_ptr<const TNetFlowV9Template> shared =
        templates.ShareTemplate(tpl.TemplateId(), domain);
    if (shared.get() != &tpl) return;  // the splitter reads the stored template only
    batch.Records.push_back(TRecordRun{handle, nullptr, std::move(shared), records, FIndex});
}

void TDatagramDispatch::LimitTemplates(TNetFlowV9TemplateList& templates, const char* what) {
    if (templates.FieldCount() <= MaxTemplateFields) return;
    templates.Clear();
    FV9Handles.clear();
    FReports.TemplatesDropped(what, MaxTemplateFields);
}

int TDatagramDispatch::HandleOfTemplate(const TNetFlowV9TemplateList& templates,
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

void TDatagramDispatch::DispatchSFlow(TReceivedBatch& batch, std::size_t i) {
    TSFlowDatagram datagram(batch.Buffer(i), batch.Got[i].Result.Size);
    const std::uint32_t version = datagram.Version();
    if (static_cast<int>(version) != FLastVersion) {
        FLastVersion = static_cast<int>(version);
        FReports.ReceivingSFlow(version, batch.Got[i].Sender);
    }
    if (!FDataWriter) return;
    if (!datagram.HeaderFits()) {
        ReportMalformed({version != TSFlowDatagram::Version5
                             ? "version " + std::to_string(version) + ", which is not decoded"
                             : "a datagram of " + std::to_string(datagram.Bytes().Size()) +
                                   " bytes is too short for its header, or its agent address "
                                   "type is unknown"},
                        "sFlow datagram");
        return;
    }
    const std::uint64_t agent = datagram.AgentKey();
    const std::uint32_t subAgent = datagram.SubAgentId();
    // The datagrams of each agent and sub-agent are numbered, and the samples of each source id
    // of each kind: the three numberings are kept apart by their top bits.
    FLosses.CountSequence(TExportSequence{agent >> 2, datagram.Sequence(), 1, true});
    std::unique_ptr<TSFlowSampleRun> flows;
    std::vector<std::pair<const TSFlowCounterLayout*, std::unique_ptr<TSFlowSampleRun>>> counters;
    std::uint64_t rows = 0;
    datagram.Walk(
        [&](const TSFlowSampleHead& head, std::size_t offset) {
            const std::uint64_t source =
                (std::uint64_t{head.SourceIdType} << 32 | head.SourceIdIndex) *
                0x9E3779B97F4A7C15ULL;
            FLosses.CountSequence(
                TExportSequence{(head.IsFlow ? 1ULL : 2ULL) << 62 | ((agent ^ source) >> 2),
                                head.Sequence, 1, false});
            if (!head.IsFlow) return;
            if (!flows)
                flows = std::make_unique<TSFlowSampleRun>(batch.Buffer(i), batch.Got[i].Result.Size,
                                                          nullptr);
            flows->AddFlowSample(offset);
            ++rows;
        },
        [&](const TSFlowSampleHead&, std::size_t offset, const TSFlowRecord& record) {
            const TSFlowCounterLayout* layout = FindSFlowCounterLayout(record.Format);
            auto run = std::find_if(counters.begin(), counters.end(),
                                    [&](const auto& c) { return c.first == layout; });
            if (run == counters.end()) {
                counters.emplace_back(
                    layout, std::make_unique<TSFlowSampleRun>(batch.Buffer(i),
                                                              batch.Got[i].Result.Size, layout));
                run = counters.end() - 1;
            }
            run->second->AddCounterRecord(offset, record);
            ++rows;
        });
    FLosses.CountFlows(rows, 0);
    FLosses.CountSkipped(datagram.SkippedSamples(), datagram.SkippedRecords());
    if (!datagram.Problems().empty()) ReportMalformed(datagram.Problems(), "sFlow datagram");
    const auto queue = [&](std::unique_ptr<TSFlowSampleRun> run, int stream,
                           const TSFlowCounterLayout* layout) {
        const int handle = HandleOfSFlowStream(subAgent, stream, layout);
        if (handle == 0) return;
        batch.Records.push_back(TRecordRun{handle, std::move(run), nullptr, std::nullopt, FIndex});
    };
    if (flows) queue(std::move(flows), SFlowFlowStream, nullptr);
    for (auto& [layout, run] : counters)
        queue(std::move(run), SFlowCounterStream(layout->Format), layout);
}

int TDatagramDispatch::HandleOfSFlowStream(std::uint32_t subAgent, int stream,
                                           const TSFlowCounterLayout* layout) {
    const std::uint64_t key = std::uint64_t{subAgent} << 32 | static_cast<std::uint32_t>(stream);
    const auto known = FSFlowHandles.find(key);
    if (known != FSFlowHandles.end() && known->second != 0) return known->second;
    if (known == FSFlowHandles.end() && FSFlowHandles.size() >= MaxSFlowStreams) {
        if (!FSFlowStreamsLimited) FReports.SFlowStreamsLimited(MaxSFlowStreams);
        FSFlowStreamsLimited = true;
        return 0;
    }
    // The sub-agent id is the stream's sender id, as the engine id is for NetFlow.
    const int handle = FDataWriter->SetHeaders(
        FAddress, stream, static_cast<int>(subAgent),
        layout ? TSFlowSampleRun::CounterFields(*layout) : TSFlowSampleRun::FlowFields());
    FSFlowHandles[key] = handle;
    return handle;
}

void TDatagramDispatch::ReportMalformed(const std::vector<std::string>& problems,
                                        const char* what) {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastMalformedReport < MalformedReportInterval) {
        ++FMalformedSince;
        return;
    }
    FLastMalformedReport = now;
    FReports.Malformed(problems, FMalformedSince, what);
    FMalformedSince = 0;
}

}  // namespace tallowmere
