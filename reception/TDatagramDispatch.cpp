#include "reception/TDatagramDispatch.h"

#include <algorithm>

#include "decoding/StreamVersion.h"
#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/sflow/TSFlowDatagram.h"
#include "decoding/sflow/TSFlowSampleRun.h"
#include "decoding/templates/TIpfixParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TTemplateStore.h"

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

constexpr std::uint64_t IpfixBit = std::uint64_t{1} << 63;
constexpr std::uint64_t InitTimeBit = std::uint64_t{1} << 62;

std::uint16_t IdOf(std::uint64_t key) {
    return static_cast<std::uint16_t>(key & 0xFFFF);
}

std::uint32_t DomainOf(std::uint64_t key) {
    return static_cast<std::uint32_t>(key >> 16);
}

}  // namespace

TDatagramDispatch::TDatagramDispatch(std::size_t index, TDataWriter* writer,
                                     const std::string& address, const TSourceReports& reports,
                                     TSourceLosses& losses, bool sflow, TTemplateStore* store,
                                     std::size_t pendingBytes)
    : FIndex(index),
      FDataWriter(writer),
      FAddress(address),
      FReports(reports),
      FLosses(losses),
      FSFlow(sflow),
      FStore(store),
      FPending(pendingBytes) {}

TDatagramDispatch::~TDatagramDispatch() {
    GiveUp(FPending.DropAll());
}

TNetFlowV9TemplateList& TDatagramDispatch::Templates(std::uint16_t version) {
    std::unique_ptr<TNetFlowV9TemplateList>& list =
        version == V9Version ? FV9Templates : FIpfixTemplates;
    if (!list) {
        list = std::make_unique<TNetFlowV9TemplateList>();
        list->RecordChanges();
    }
    return *list;
}

void TDatagramDispatch::LoadTemplates(const std::string& stateKey) {
    if (!FStore) return;
    FStateKey = stateKey;
    int loaded = 0;
    std::int64_t oldest = 0;
    std::int64_t newest = 0;
    for (const TStoredTemplate& t : FStore->TemplatesOf(stateKey)) {
        TNetFlowV9TemplateList& templates = Templates(t.Version == 10 ? IpfixVersion : V9Version);
        const TBigEndianReader record(t.Record, t.Record.size());
        const bool opt = t.Kind == TStoredTemplate::skOptionsTemplate;
        if (t.Kind == TStoredTemplate::skSystemInitTime) {
            templates.SetSystemInitTime(t.Domain, record.UInt(0, record.Size()));
            continue;
        }
        // The store read them back through the same parsers, so each is whole.
        if (t.Version == 10) {
            TIpfixTemplateRecord parsed = TNetFlowV9Template::CreateIpfix(record, opt);
            if (parsed.Kind != TIpfixTemplateRecord::irTemplate) continue;
            templates.AddTemplate(std::move(parsed.Template), t.Domain);
        } else {
            auto tpl = TNetFlowV9Template::Create(record, opt);
            if (!tpl) continue;
            templates.AddTemplate(std::move(tpl), t.Domain);
        }
        oldest = loaded == 0 ? t.Received : std::min(oldest, t.Received);
        newest = std::max(newest, t.Received);
        ++loaded;
    }
    // What was loaded is in the store already, with its own time.
    for (std::unique_ptr<TNetFlowV9TemplateList>* list : {&FV9Templates, &FIpfixTemplates})
        if (*list) (*list)->TakeChanges();
    if (loaded > 0)
        FReports.Report(lsInfo,
                        "Loaded " + std::to_string(loaded) +
                            " templates of this source kept from the run before, last received "
                            "between " +
                            WhenText(oldest) + " and " + WhenText(newest),
                        0);
}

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
    if (!FPending.Empty()) GiveUp(FPending.Expire(std::chrono::steady_clock::now()));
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
        FLines = FDataWriter->LineFormatOf(FHandle);
        FMilliseconds = FDataWriter->TakesMilliseconds(FHandle);
    }
    FLosses.CountFlows(static_cast<std::uint64_t>(std::max(parser->Count(), 0)), version);
    if (parser->Count() > 0)
        batch.Records.push_back(TRecordRun{FHandle, std::move(parser), nullptr, std::nullopt,
                                           FIndex, nullptr, FLines, FMilliseconds});
}

void TDatagramDispatch::DecodeV9(TReceivedBatch& batch, std::size_t i) {
    TNetFlowV9TemplateList& templates = Templates(V9Version);
    TNetFlowV9Parser parser(batch.Buffer(i), batch.Got[i].Result.Size, templates);
    // The header changes from one data flowset to the next, so each asks for its handle. For V9
    // the router's template id is the version and its sender id the template ID.
    parser.ProcessFlowsets(TNetFlowV9Parser::THandlers{
        [&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
            QueueRecords(batch, templates, V9Version, parser.SourceId(), tpl, records);
        },
        [&](const TV9Flowset& flowset) {
            KeepUnknown(V9Version, parser.SourceId(), parser.baseTime(), flowset);
        },
        [&] { ApplyChanges(batch, V9Version); }});
    for (int k = 0; k < parser.Count(); ++k) {
        const auto flowset = parser.GetFlowset(k);
        if (flowset && (flowset->IsTemplates() || flowset->IsOptionsTemplates())) {
            LimitTemplates(templates, "V9");
            break;
        }
    }
    ApplyChanges(batch, V9Version);
}

void TDatagramDispatch::DecodeIpfix(TReceivedBatch& batch, std::size_t i) {
    TNetFlowV9TemplateList& templates = Templates(IpfixVersion);
    TIpfixParser parser(batch.Buffer(i), batch.Got[i].Result.Size, templates);
    // As for V9, with 10 where V9 has 9.
    parser.ProcessSets(TNetFlowV9Parser::THandlers{
        [&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
            QueueRecords(batch, templates, IpfixVersion, parser.ObservationDomain(), tpl, records);
        },
        [&](const TV9Flowset& set) {
            KeepUnknown(IpfixVersion, parser.ObservationDomain(), parser.ExportTime(), set);
        },
        [&] { ApplyChanges(batch, IpfixVersion); }});
    if (!parser.Problems().empty()) ReportMalformed(parser.Problems());
    for (int k = 0; k < parser.Count(); ++k) {
        const auto set = parser.GetSet(k);
        if (set && !set->IsData()) {
            LimitTemplates(templates, "IPFIX");
            break;
        }
    }
    ApplyChanges(batch, IpfixVersion);
}

void TDatagramDispatch::ApplyChanges(TReceivedBatch& batch, std::uint16_t version) {
    TNetFlowV9TemplateList& templates = Templates(version);
    if (!templates.HasChanges()) return;
    bool added = false;
    for (const TTemplateChange& change : templates.TakeChanges()) {
        switch (change.Kind) {
            case TTemplateChange::tcAdded:
                added = true;
                StoreTemplate(version, change);
                break;
            case TTemplateChange::tcWithdrawn:
                // Data that came before the withdrawal belongs to the template withdrawn: a
                // later one with the same ID must not decode it.
                GiveUp(FPending.Drop(version, change.Key));
                if (FStore && !FStateKey.empty())
                    FStore->Remove(FStateKey, static_cast<std::uint8_t>(version),
                                   DomainOf(change.Key), IdOf(change.Key));
                break;
            case TTemplateChange::tcWithdrawnAll:
                // The data waiting cannot tell which kind its template was: all of the domain's
                // is given up.
                GiveUp(FPending.DropDomain(version, DomainOf(change.Key)));
                break;
            case TTemplateChange::tcInitTime:
                StoreInitTime(version, DomainOf(change.Key));
                break;
            case TTemplateChange::tcCleared:
                GiveUp(FPending.DropVersion(version));
                FStored.clear();
                if (FStore && !FStateKey.empty())
                    FStore->RemoveAll(FStateKey, static_cast<std::uint8_t>(version));
                break;
        }
    }
    if (added && !FPending.Empty()) DecodePending(batch);
}

void TDatagramDispatch::StoreTemplate(std::uint16_t version, const TTemplateChange& change) {
    if (!FStore || FStateKey.empty()) return;
    const TNetFlowV9Template* tpl =
        Templates(version).GetTemplate(IdOf(change.Key), DomainOf(change.Key));
    if (tpl == nullptr || tpl->Record().empty()) return;
    const auto now = std::chrono::steady_clock::now();
    TStored& stored = FStored[(version == IpfixVersion ? IpfixBit : 0) | change.Key];
    if (change.Same && stored.When != std::chrono::steady_clock::time_point{} &&
        now - stored.When < TTemplateStore::RefreshAfter)
        return;
    stored.When = now;
    TStoredTemplate t;
    t.Source = FStateKey;
    t.Version = static_cast<std::uint8_t>(version);
    t.Kind = tpl->IsOptions() ? TStoredTemplate::skOptionsTemplate : TStoredTemplate::skTemplate;
    t.Domain = DomainOf(change.Key);
    t.Received = UnixNow();
    t.Record = tpl->Record();
    FStore->Put(std::move(t));
}

void TDatagramDispatch::StoreInitTime(std::uint16_t version, std::uint32_t domain) {
    if (!FStore || FStateKey.empty()) return;
    const auto value = Templates(version).SystemInitTime(domain);
    if (!value) return;
    const auto now = std::chrono::steady_clock::now();
    TStored& stored =
        FStored[(version == IpfixVersion ? IpfixBit : 0) | InitTimeBit | std::uint64_t{domain}];
    if (stored.Value == *value && stored.When != std::chrono::steady_clock::time_point{} &&
        now - stored.When < TTemplateStore::RefreshAfter)
        return;
    stored = TStored{now, *value};
    TStoredTemplate t;
    t.Source = FStateKey;
    t.Version = static_cast<std::uint8_t>(version);
    t.Kind = TStoredTemplate::skSystemInitTime;
    t.Domain = domain;
    t.Received = UnixNow();
    for (int shift = 56; shift >= 0; shift -= 8)
        t.Record.push_back(static_cast<std::uint8_t>((*value >> shift) & 0xFF));
    FStore->Put(std::move(t));
}

void TDatagramDispatch::KeepUnknown(std::uint16_t version, std::uint32_t domain,
                                    std::uint32_t baseTime, const TV9Flowset& flowset) {
    GiveUp(FPending.Keep(std::chrono::steady_clock::now(), version,
                         TNetFlowV9TemplateList::Key(flowset.FlowsetID, domain), baseTime,
                         flowset));
}

void TDatagramDispatch::DecodePending(TReceivedBatch& batch) {
    const auto known = [this](std::uint16_t version, std::uint64_t key) {
        const auto& list = version == V9Version ? FV9Templates : FIpfixTemplates;
        return list && list->GetTemplate(IdOf(key), DomainOf(key)) != nullptr;
    };
    for (const TPendingSet& set : FPending.TakeKnown(known)) {
        TNetFlowV9TemplateList& templates = Templates(set.Version);
        const std::uint32_t domain = DomainOf(set.Key);
        const TNetFlowV9Template& tpl = *templates.GetTemplate(IdOf(set.Key), domain);
        const TV9Flowset flowset = set.Flowset();
        if (set.Version == V9Version) {
            const TV9DataFlowSplitter records(flowset, tpl, set.BaseTime);
            QueueRecords(batch, templates, V9Version, domain, tpl, records, set.Bytes);
            continue;
        }
        // In arrival order, an options record that gives the system init time is read before
        // the records whose uptimes count from it.
        const TV9DataFlowSplitter records(flowset, tpl, set.BaseTime,
                                          templates.SystemInitTime(domain));
        if (!records.Problem().empty()) ReportMalformed({records.Problem()});
        if (tpl.IsOptions()) TIpfixParser::LearnSystemInitTime(templates, domain, tpl, records);
        QueueRecords(batch, templates, IpfixVersion, domain, tpl, records, set.Bytes);
    }
}

void TDatagramDispatch::ExpirePending(std::chrono::steady_clock::time_point now, bool ending) {
    GiveUp(ending ? FPending.DropAll() : FPending.Expire(now));
}

void TDatagramDispatch::GiveUp(std::size_t sets) {
    if (sets == 0) return;
    const auto [v9, ipfix] = FPending.TakeGivenUp();
    if (v9 > 0) FLosses.CountWithoutTemplate(v9, V9Version);
    if (ipfix > 0) FLosses.CountWithoutTemplate(ipfix, IpfixVersion);
}

void TDatagramDispatch::QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                                     std::uint16_t version, std::uint32_t domain,
                                     const TNetFlowV9Template& tpl,
                                     const TV9DataFlowSplitter& records,
                                     std::shared_ptr<const std::vector<std::uint8_t>> kept) {
    const TTemplateHandle handle = HandleOfTemplate(templates, version, domain, tpl);
    if (records.Count() <= 0) return;
    std::shared_ptr<const TNetFlowV9Template> shared =
        templates.ShareTemplate(tpl.TemplateId(), domain);
    if (shared.get() != &tpl) return;  // the splitter reads the stored template only
    FLosses.CountFlows(static_cast<std::uint64_t>(records.Count()), version);
    batch.Records.push_back(TRecordRun{handle.Handle, nullptr, std::move(shared), records, FIndex,
                                       std::move(kept), handle.Lines, handle.Milliseconds});
}

void TDatagramDispatch::LimitTemplates(TNetFlowV9TemplateList& templates, const char* what) {
    if (templates.FieldCount() <= MaxTemplateFields) return;
    templates.Clear();
    FV9Handles.clear();
    FReports.TemplatesDropped(what, MaxTemplateFields);
}

TDatagramDispatch::TTemplateHandle TDatagramDispatch::HandleOfTemplate(
    const TNetFlowV9TemplateList& templates, std::uint16_t version, std::uint32_t domain,
    const TNetFlowV9Template& tpl) {
    // The router gives the same handle for the same key and header as long as it runs, so a
    // handle is asked for again only when the template was stored anew (it may have other
    // fields now) or when no handle could be had.
    const std::uint64_t serial = templates.Serial(tpl.TemplateId(), domain);
    TTemplateHandle& known = FV9Handles[TNetFlowV9TemplateList::Key(tpl.TemplateId(), domain)];
    if (known.Handle != 0 && known.Serial == serial) return known;
    known.Serial = serial;
    known.Handle = FDataWriter->SetHeaders(FAddress, version, tpl.TemplateId(), tpl.Headers());
    known.Lines = FDataWriter->LineFormatOf(known.Handle);
    known.Milliseconds = FDataWriter->TakesMilliseconds(known.Handle);
    return known;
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
        // Without a handle (the output is closing) the rows go on to be refused and counted.
        const int handle = HandleOfSFlowStream(subAgent, stream, layout);
        // Without a handle (the output is closing) the rows go on to be refused and counted.
        batch.Records.push_back(
            TRecordRun{handle, std::move(run), nullptr, std::nullopt, FIndex, nullptr});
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
