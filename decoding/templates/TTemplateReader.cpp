/*
 * Reads the V9 or IPFIX messages of one source, learns their templates and queues the decoded
 * records with the host. Read puts a parser over the template list and passes it to ReadWith,
 * whose handlers queue records with a known template, set aside data without one and call
 * ApplyChanges. ApplyChanges carries the changes noted by the list to the store and the waiting
 * data, then lets DecodePending decode what has become readable. Calls that discard waiting sets
 * are wrapped in GiveUp, so that the host counts the loss.
 */
#include "decoding/templates/TTemplateReader.h"

#include <algorithm>

#include "decoding/templates/TIpfixParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "decoding/templates/TTemplateRecords.h"

namespace tallowmere {

namespace {

// The low 16 bits of a key are the template ID: domain 7 with ID 256 gives 459008, from which this
// returns 256.
std::uint16_t IdOf(std::uint64_t key) {
    return static_cast<std::uint16_t>(key & 0xFFFF);
}

// The bits above the ID: 459008 >> 16 is 7.
std::uint32_t DomainOf(std::uint64_t key) {
    return static_cast<std::uint32_t>(key >> 16);
}

// What V9 and IPFIX messages differ in, for the one loop that reads both: the header's domain and
// base time, how the sets are walked, and which sets hold templates.
struct TV9Message {
    TNetFlowV9Parser& Parser;
    std::uint32_t Domain() const { return Parser.SourceId(); }
    std::uint32_t BaseTime() const { return Parser.baseTime(); }
    void Process(const TNetFlowV9Parser::THandlers& handlers) { Parser.ProcessFlowsets(handlers); }
    // Null tells ReadWith that there is nothing to report for V9.
    const std::vector<std::string>* Problems() const { return nullptr; }
    bool AnyTemplates() const {
        for (int k = 0; k < Parser.Count(); ++k) {
            const auto flowset = Parser.GetFlowset(k);
            if (flowset && (flowset->IsTemplates() || flowset->IsOptionsTemplates())) return true;
        }
        return false;
    }
};

// Offers the same members as TV9Message, which is what lets ReadWith take either. It borrows the
// parser, which must outlive it.
struct TIpfixMessage {
    TIpfixParser& Parser;
    std::uint32_t Domain() const { return Parser.ObservationDomain(); }
    std::uint32_t BaseTime() const { return Parser.ExportTime(); }
    void Process(const TNetFlowV9Parser::THandlers& handlers) { Parser.ProcessSets(handlers); }
    const std::vector<std::string>* Problems() const { return &Parser.Problems(); }
    bool AnyTemplates() const {
        for (int k = 0; k < Parser.Count(); ++k) {
            const auto set = Parser.GetSet(k);
            // Anything but a data set can add templates, so it calls for the limit check.
            if (set && !set->IsData()) return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<TReader> TTemplateReader::MakeV9(TReaderHost& host, const TReaderOptions& options) {
    return std::make_unique<TTemplateReader>(V9Version, host, options);
}

std::unique_ptr<TReader> TTemplateReader::MakeIpfix(TReaderHost& host,
                                                    const TReaderOptions& options) {
    return std::make_unique<TTemplateReader>(IpfixVersion, host, options);
}

TTemplateReader::TTemplateReader(std::uint16_t version, TReaderHost& host,
                                 const TReaderOptions& options)
    : FVersion(version),
      FName(version == IpfixVersion ? "IPFIX" : "V9"),
      FHost(host),
      FPending(options.PendingBytes),
      FKept(version, options.Store) {}

// Sets still waiting are counted as lost, so the host must outlive the reader.
TTemplateReader::~TTemplateReader() {
    GiveUp(FPending.DropAll());
}

// Made on first use. Recording is switched on at once, because ApplyChanges learns of changes only
// through the notes.
TNetFlowV9TemplateList& TTemplateReader::Templates() {
    if (!FTemplates) {
        FTemplates = std::make_unique<TNetFlowV9TemplateList>();
        FTemplates->RecordChanges();
    }
    return *FTemplates;
}

TKeptState TTemplateReader::LoadKept(const std::string& stateKey) {
    int loaded = 0;
    std::int64_t oldest = 0;
    std::int64_t newest = 0;
    for (const TStoredTemplate& t : FKept.Load(stateKey)) {
        const TBigEndianReader record(t.Record, t.Record.size());
        if (t.Kind == TStoredTemplate::skSystemInitTime) {
            // The whole stored record is the number, whatever its width.
            Templates().SetSystemInitTime(t.Domain, record.UInt(0, record.Size()));
            FBefore.LoadedInitTime(t.Domain);
            continue;
        }
        if (t.Kind == TStoredTemplate::skExportTime) {
            FBefore.LoadedExportTime(t.Domain,
                                     static_cast<std::uint32_t>(record.UInt(0, record.Size())));
            continue;
        }
        // The store read them back through the same parsers, so each is whole.
        const bool opt = t.Kind == TStoredTemplate::skOptionsTemplate;
        if (FVersion == IpfixVersion) {
            TIpfixTemplateRecord parsed = TNetFlowV9Template::CreateIpfix(record, opt);
            // Only a template can be restored; a record that parses as anything else is skipped
            // and not counted.
            if (parsed.Kind != TIpfixTemplateRecord::irTemplate) continue;
            Templates().AddTemplate(std::move(parsed.Template), t.Domain);
        } else {
            auto tpl = TNetFlowV9Template::Create(record, opt);
            if (!tpl) continue;
            Templates().AddTemplate(std::move(tpl), t.Domain);
        }
        FBefore.Loaded(TNetFlowV9TemplateList::Key(t.TemplateId(), t.Domain), t.Received);
        // The first template sets oldest, as a minimum with the initial 0 would stay 0. Times 500
        // and then 300 give oldest 300 and newest 500.
        oldest = loaded == 0 ? t.Received : std::min(oldest, t.Received);
        newest = std::max(newest, t.Received);
        ++loaded;
    }
    // What was loaded is in the store already, with its own time.
    if (FTemplates) FTemplates->TakeChanges();
    // Counts templates only, not init times or export times. With none loaded, all three are 0.
    return {loaded, oldest, newest};
}

void TTemplateReader::Read(const TMessage& message) {
    // Done before the Decodes check, so V9 sequences are counted even when the host does not want
    // records.
    if (FVersion == V9Version) {
        if (const auto seq = ReadExportSequence(message.Buffer, message.Size))
            FHost.CountSequence(*seq);
    }
    if (!FHost.Decodes()) return;
    // Sets past their age go first, so that a template in this message no longer decodes them.
    if (!FPending.Empty()) GiveUp(FPending.Expire(std::chrono::steady_clock::now()));
    if (FVersion == V9Version) {
        TNetFlowV9Parser parser(message.Buffer, message.Size, Templates());
        // The check must come before ReadWith, or data in this very message would be decoded with
        // templates from before the restart. The size test keeps header fields from being judged
        // when the header is cut short.
        if (!FBefore.Empty() && message.Size >= TNetFlowV9Parser::HeaderSize) {
            const std::uint32_t uptime = parser.SysUptime();
            ForgetFromBefore(parser.SourceId(),
                             FBefore.CheckV9(parser.SourceId(), uptime, FKept.Now()),
                             "its uptime is " + std::to_string(uptime / 1000) +
                                 " s, less than the time since they were received");
        }
        TV9Message v9{parser};
        ReadWith(v9);
    } else {
        TIpfixParser parser(message.Buffer, message.Size, Templates());
        if (message.Size >= TIpfixParser::HeaderSize)
            FKept.KeepExportTime(parser.ObservationDomain(), parser.ExportTime());
        if (!FBefore.Empty() && message.Size >= TIpfixParser::HeaderSize) {
            ForgetFromBefore(parser.ObservationDomain(),
                             FBefore.CheckIpfix(parser.ObservationDomain(), parser.ExportTime()),
                             "its export time went back, to " +
                                 std::to_string(parser.ExportTime()) + " in Unix seconds");
        }
        TIpfixMessage ipfix{parser};
        ReadWith(ipfix);
    }
}

// The common loop for both versions. Domain and base time are read once, before the walk, and the
// handlers share them by reference.
template <typename TParser>
void TTemplateReader::ReadWith(TParser& message) {
    // The header changes from one data set to the next, so each asks for its stream. The
    // router's stream number is the version, and its sender id the template ID.
    const std::uint32_t domain = message.Domain();
    const std::uint32_t baseTime = message.BaseTime();
    message.Process(TNetFlowV9Parser::THandlers{
        [&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
            QueueRecords(domain, tpl, records);
        },
        [&](const TV9Flowset& set) { KeepUnknown(domain, baseTime, set); },
        [&] { ApplyChanges(); }});
    if (const auto* problems = message.Problems(); problems && !problems->empty())
        FHost.ReportMalformed(*problems, "IPFIX message");
    // Waits until the walk is over, because Clear drops templates the walk may still be using. It
    // comes before the last ApplyChanges, so a clear reaches the store and the waiting data within
    // the same message.
    if (message.AnyTemplates()) LimitTemplates();
    ApplyChanges();
}

void TTemplateReader::ForgetFromBefore(std::uint32_t domain, const TKeptFromBefore::TStale& stale,
                                       const std::string& why) {
    if (!stale.Any()) return;
    // Each Withdraw is noted, and the ApplyChanges below turns the notes into dropped data and
    // removed store entries.
    for (const std::uint64_t key : stale.Keys) Templates().Withdraw(IdOf(key), domain);
    if (stale.InitTime) {
        Templates().ForgetSystemInitTime(domain);
        // The store is told directly, since ForgetSystemInitTime notes no change that ApplyChanges
        // could pass on.
        FKept.ForgetInitTime(domain);
    }
    ApplyChanges();
    // Gives "1 V9 template" or "3 IPFIX templates"; with only an init time stale, the count is
    // left out altogether.
    std::string what = std::to_string(stale.Keys.size()) + " " + FName +
                       (stale.Keys.size() == 1 ? " template" : " templates");
    if (stale.InitTime)
        what =
            stale.Keys.empty() ? std::string("system init time") : what + " and system init time";
    FHost.Report(TReportLevel::Warning,
                 "The exporter has restarted since it sent the " + what + " of " +
                     (FVersion == V9Version ? "source ID " : "observation domain ") +
                     std::to_string(domain) + " kept from the run before (" + why +
                     "): they are no longer used, and its data waits for the templates it "
                     "sends again");
}

void TTemplateReader::ApplyChanges() {
    TNetFlowV9TemplateList& templates = Templates();
    if (!templates.HasChanges()) return;
    bool added = false;
    // TakeChanges empties the list's notes first, so a change noted while this runs waits for the
    // next call.
    for (const TTemplateChange& change : templates.TakeChanges()) {
        switch (change.Kind) {
            case TTemplateChange::tcAdded:
                added = true;
                FBefore.Received(change.Key);
                // The template may be gone again, withdrawn or cleared later in the same batch.
                // Then there is nothing to store.
                if (const TNetFlowV9Template* tpl =
                        templates.GetTemplate(IdOf(change.Key), DomainOf(change.Key)))
                    FKept.Keep(change.Key, *tpl, change.Same);
                break;
            case TTemplateChange::tcWithdrawn:
                // Data that came before the withdrawal belongs to the template withdrawn: a
                // later one with the same ID must not decode it.
                GiveUp(FPending.Drop(FVersion, change.Key));
                // Runs for IDs the list did not know as well, so a copy left in the store goes
                // too.
                FKept.Forget(DomainOf(change.Key), IdOf(change.Key));
                break;
            case TTemplateChange::tcWithdrawnAll:
                // The data waiting cannot tell which kind its template was: all of the domain's
                // is given up.
                GiveUp(FPending.DropDomain(FVersion, DomainOf(change.Key)));
                // The store needs no call here: WithdrawAll had each template it erased noted as
                // tcWithdrawn, and those notes remove the copies.
                break;
            case TTemplateChange::tcInitTime:
                FBefore.ReceivedInitTime(DomainOf(change.Key));
                // The change names only the domain, so the value is looked up now. If it was set
                // twice in one batch, the last one is stored both times.
                if (const auto initTime = templates.SystemInitTime(DomainOf(change.Key)))
                    FKept.KeepInitTime(DomainOf(change.Key), *initTime);
                break;
            case TTemplateChange::tcCleared:
                // Clear notes no single withdrawals, so the waiting data and the store are emptied
                // as a whole.
                GiveUp(FPending.DropVersion(FVersion));
                FKept.ForgetAll();
                break;
        }
    }
    // Held back until the whole batch is applied. If ID 256 is added and then withdrawn in one
    // batch, its waiting data is dropped above and never decoded with it.
    if (added && !FPending.Empty()) DecodePending();
}

void TTemplateReader::KeepUnknown(std::uint32_t domain, std::uint32_t baseTime,
                                  const TV9Flowset& flowset) {
    // The ID of a data set is that of its template, so it forms the key. Making room may push out
    // older sets, which GiveUp then reports.
    GiveUp(FPending.Keep(std::chrono::steady_clock::now(), FVersion,
                         TNetFlowV9TemplateList::Key(flowset.FlowsetID, domain), baseTime,
                         flowset));
}

void TTemplateReader::DecodePending() {
    TNetFlowV9TemplateList& templates = Templates();
    // The version is ignored, because this reader keeps sets of its own FVersion only.
    const auto known = [&templates](std::uint16_t, std::uint64_t key) {
        return templates.GetTemplate(IdOf(key), DomainOf(key)) != nullptr;
    };
    // The sets leave the buffer here without being counted as given up.
    for (const TPendingSet& set : FPending.TakeKnown(known)) {
        const std::uint32_t domain = DomainOf(set.Key);
        // TakeKnown chose this set because the same lookup found a template, hence no null check.
        const TNetFlowV9Template& tpl = *templates.GetTemplate(IdOf(set.Key), domain);
        const TV9Flowset flowset = set.Flowset();
        if (FVersion == V9Version) {
            const TV9DataFlowSplitter records(flowset, tpl, set.BaseTime);
            // Passing set.Bytes shares the buffer with the queued records, as the set itself ends
            // with this loop.
            QueueRecords(domain, tpl, records, set.Bytes);
            continue;
        }
        // In arrival order, an options record that gives the system init time is read before
        // the records whose uptimes count from it.
        const TV9DataFlowSplitter records(flowset, tpl, set.BaseTime,
                                          templates.SystemInitTime(domain));
        if (!records.Problem().empty()) FHost.ReportMalformed({records.Problem()}, "IPFIX message");
        // The init time is looked up afresh for each set, so what is learned here already serves
        // the next one.
        if (tpl.IsOptions()) TIpfixParser::LearnSystemInitTime(templates, domain, tpl, records);
        QueueRecords(domain, tpl, records, set.Bytes);
    }
}

void TTemplateReader::Expire(std::chrono::steady_clock::time_point now, bool ending) {
    // At the end, sets go whatever their age, and now plays no part.
    GiveUp(ending ? FPending.DropAll() : FPending.Expire(now));
}

// The argument only tells whether there is anything to report. The numbers come from the counters,
// which are reset by the taking: two IPFIX sets lost give {0, 2} and one call to the host.
void TTemplateReader::GiveUp(std::size_t sets) {
    if (sets == 0) return;
    const auto [v9, ipfix] = FPending.TakeGivenUp();
    if (v9 > 0) FHost.CountWithoutTemplate(v9, V9Version);
    if (ipfix > 0) FHost.CountWithoutTemplate(ipfix, IpfixVersion);
}

void TTemplateReader::QueueRecords(std::uint32_t domain, const TNetFlowV9Template& tpl,
                                   const TV9DataFlowSplitter& records,
                                   std::shared_ptr<const std::vector<std::uint8_t>> kept) {
    // Asked for before the count is checked, so a set without records still makes its stream known
    // to the host.
    const TStreamRef stream = StreamOf(domain, tpl);
    if (records.Count() <= 0) return;
    std::shared_ptr<const TNetFlowV9Template> shared =
        Templates().ShareTemplate(tpl.TemplateId(), domain);
    // Also true when the ID has no template any more, as shared is then null.
    if (shared.get() != &tpl) return;  // the splitter reads the stored template only
    FHost.CountFlows(static_cast<std::uint64_t>(records.Count()), FVersion);
    // The queued records own a share of the template, so they can be read after the list has
    // replaced it.
    FHost.Queue(stream,
                std::make_unique<TTemplateRecords>(std::move(shared), records, std::move(kept)));
}

void TTemplateReader::LimitTemplates() {
    TNetFlowV9TemplateList& templates = Templates();
    // The count includes one per template and one per init time. Exactly MaxTemplateFields is
    // still allowed.
    if (templates.FieldCount() <= MaxTemplateFields) return;
    templates.Clear();
    // Cached streams would not match again, since serials are not reused after Clear; they would
    // only take up room.
    FHandles.clear();
    FHost.Report(TReportLevel::Error,
                 std::string("The ") + FName + " templates of this source hold more than " +
                     std::to_string(MaxTemplateFields) +
                     " fields; all are dropped and learned again from the next "
                     "templates");
}

// Caches the host's answer per domain and template ID. The reference returned points into
// FHandles, which LimitTemplates empties, so QueueRecords takes a copy.
const TStreamRef& TTemplateReader::StreamOf(std::uint32_t domain, const TNetFlowV9Template& tpl) {
    // The router gives the same stream for the same key and header as long as it runs.
    const std::uint64_t serial = Templates().Serial(tpl.TemplateId(), domain);
    TTemplateStream& known = FHandles[TNetFlowV9TemplateList::Key(tpl.TemplateId(), domain)];
    // A template stored anew has a new serial: if 256 was cached with serial 3 and is now 7, the
    // host is asked again with the current headers. Handle 0 means no stream has been obtained
    // yet.
    if (known.Stream.Handle != 0 && known.Serial == serial) return known.Stream;
    known.Serial = serial;
    known.Stream = FHost.Stream(FVersion, tpl.TemplateId(), tpl.Headers());
    return known.Stream;
}

}  // namespace tallowmere
