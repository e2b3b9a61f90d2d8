/*
 * Hands each datagram of one source to the reader for its protocol version and gathers the record
 * runs found in it into the batch. Read notes the batch and position for the length of one call;
 * within it a reader can describe its fields through Stream, which registers them with the writer,
 * and pass records to Queue with the reference it got back. Readers are made on first need and
 * kept, so what one holds outlasts a switch to another version. The counting and reporting calls
 * pass through to FLosses and FReports.
 */
#include "reception/TSourceReaders.h"

#include <algorithm>

#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "output/files/TLineFormat.h"
#include "reception/TEnrichedLines.h"
#include "reception/TTemplateStore.h"

namespace tallowmere {

namespace {

constexpr auto MalformedReportInterval = std::chrono::seconds(1);

int SeverityOf(TReportLevel level) {
    switch (level) {
        case TReportLevel::Info:
            return lsInfo;
        case TReportLevel::Warning:
            return lsWarning;
        case TReportLevel::Error:
            return lsError;
    }
    // Reached only by a value outside the three named levels, which is then logged as an error.
    return lsError;
}

}  // namespace

TSourceReaders::TSourceReaders(TProtocolTable protocols, TProtocol family, std::size_t index,
                               TDataWriter* writer, const std::string& address,
                               const TSourceReports& reports, TSourceLosses& losses,
                               TReaderOptions options)
    : FProtocols(protocols),
      FFamily(family),
      FIndex(index),
      FDataWriter(writer),
      FAddress(address),
      FReports(reports),
      FLosses(losses),
      FOptions(options),
      FFamilyRow(FamilyRow(protocols, family)) {}

// Rows are told apart by address, not content, so callers must pass the protocol table's own row;
// a copy would get a second reader with separate state.
TReader* TSourceReaders::ReaderOf(const TProtocolRow& row) {
    for (auto& [known, reader] : FReaders)
        if (known == &row) return reader.get();
    FReaders.emplace_back(&row, row.MakeReader(*this, FOptions));
    return FReaders.back().second.get();
}

void TSourceReaders::LoadKept(const std::string& stateKey) {
    if (FOptions.Store == nullptr) return;
    TKeptState all;
    for (const TProtocolRow& row : FProtocols) {
        if (row.Family != FFamily) continue;
        // Makes the reader if need be, so the family's readers exist before the first datagram
        // comes.
        const TKeptState kept = ReaderOf(row)->LoadKept(stateKey);
        if (kept.Count == 0) continue;
        // The first row that kept something sets the oldest time outright, because a minimum with
        // the initial value could yield a time no template has. The test relies on Count being
        // raised only afterwards.
        all.Oldest = all.Count == 0 ? kept.Oldest : std::min(all.Oldest, kept.Oldest);
        all.Newest = std::max(all.Newest, kept.Newest);
        all.Count += kept.Count;
    }
    if (all.Count > 0)
        FReports.Report(lsInfo,
                        "Loaded " + std::to_string(all.Count) +
                            " templates of this source kept from the run before, last received "
                            "between " +
                            WhenText(all.Oldest) + " and " + WhenText(all.Newest),
                        0);
}

void TSourceReaders::Restart() {
    // The next datagram of version 9, say, then counts as a change, and its reader is looked up
    // again. The readers themselves stay and are only told to restart.
    FLastVersion = -1;
    for (auto& [row, reader] : FReaders) reader->Restart();
}

void TSourceReaders::Read(TReceivedBatch& batch, std::size_t i) {
    if (FFamilyRow == nullptr) return;
    // The message being read, for Queue and SenderText; forgotten however the reading ends.
    struct TReading {
        TSourceReaders& Host;
        // Being a destructor, this also runs when a reader throws, so no pointer to the batch is
        // left behind.
        ~TReading() { Host.FBatch = nullptr; }
    } reading{*this};
    FBatch = &batch;
    FAt = i;
    // The message gets the whole buffer with the datagram's size beside it, as decoders may read
    // into the zeroed tail.
    const TMessage message{batch.Buffer(i), batch.Got[i].Result.Size};
    const int version = FFamilyRow->VersionOf(message);
    // Only this source's address gets here, and its text never changes: the report's text can
    // only change with the version, so it is made only then, and so is the reader looked up.
    if (version != FLastVersion) {
        FLastVersion = version;
        if (const auto untold = FVersionLines.Switched(version, TVersionLines::TClock::now())) {
            std::string line = "Receiving " + FFamilyRow->Shown(version) + " from " + SenderText();
            if (*untold > 0)
                line += " (switched to it " + std::to_string(*untold) +
                        " more times since this line was last logged)";
            FReports.Report(lsInfo, line, 0);
        }
        const TProtocolRow* row = FindProtocol(FProtocols, FFamily, version);
        // A version without a row leaves no reader, and its datagrams are passed over until the
        // version changes.
        FReader = row != nullptr ? ReaderOf(*row) : nullptr;
    }
    if (FReader != nullptr) FReader->Read(message);
}

// Goes through every reader made so far, not just the current one, since a version the source has
// switched away from may still have sets waiting.
void TSourceReaders::Expire(std::chrono::steady_clock::time_point now, bool ending) {
    for (auto& [row, reader] : FReaders) reader->Expire(now, ending);
}

std::size_t TSourceReaders::Waiting() const {
    std::size_t waiting = 0;
    for (const auto& [row, reader] : FReaders) waiting += reader->Waiting();
    return waiting;
}

TStreamRef TSourceReaders::Stream(int stream, int senderId, const THeaderList& fields) {
    TStreamRef ref;
    if (FDataWriter == nullptr) return ref;
    std::shared_ptr<TStreamEnrichment> enrich;
    if (FDataWriter->Enrichment() != nullptr) {
        const TEnrichmentInputs inputs = EnrichmentInputsOf(fields);
        if (inputs.Any()) {
            enrich = std::make_shared<TStreamEnrichment>();
            enrich->Inputs = inputs;
            // An address that does not parse leaves HasSender false, and the stream is still
            // enriched.
            enrich->HasSender = ParseAddressText(FAddress, enrich->Sender);
        }
    }
    if (enrich) {
        // Works on a copy because the caller's list is const. The added columns go last, matching
        // the rows, where the looked-up values are appended after the record's own.
        THeaderList enriched = fields;
        for (THeaderField& field : EnrichmentFieldsFor(fields))
            enriched.push_back(std::move(field));
        ref.Handle = FDataWriter->SetHeaders(FAddress, stream, senderId, std::move(enriched),
                                             StreamVersionName(FProtocols, stream));
    } else {
        ref.Handle = FDataWriter->SetHeaders(FAddress, stream, senderId, fields,
                                             StreamVersionName(FProtocols, stream));
    }
    // An enriched stream's lines get the columns after the record's values
    // (TEnrichedLines), unless an input is beyond the fields a line's tail is handed.
    std::uint64_t inputs = 0;
    const TLineFormat* lines = !enrich || TEnrichedLines::InputMask(*enrich, inputs)
                                   ? FDataWriter->LineFormatOf(ref.Handle)
                                   : nullptr;
    // Without a line format the style stays null, and the stream's records become rows instead.
    ref.Lines = lines != nullptr ? &lines->Style() : nullptr;
    ref.Milliseconds = FDataWriter->TakesMilliseconds(ref.Handle);
    // Comes last because it moves enrich away, which the steps above still read. Queue finds the
    // entry by handle; replacing it leaves runs already queued untouched, as they share ownership
    // of the inputs they were given.
    if (enrich && ref.Handle != 0) FEnriched[ref.Handle] = {std::move(enrich), lines};
    return ref;
}

// Works only during Read, which sets FBatch; appending keeps the runs in datagram order.
void TSourceReaders::Queue(const TStreamRef& stream, std::unique_ptr<TRecordSource> records) {
    TRecordRun run;
    run.Handle = stream.Handle;
    run.Records = std::move(records);
    run.Source = FIndex;
    run.Lines = stream.Lines;
    run.Milliseconds = stream.Milliseconds;
    if (!FEnriched.empty()) {
        const auto found = FEnriched.find(stream.Handle);
        if (found != FEnriched.end()) {
            run.Enrich = found->second.Inputs;
            run.EnrichedLines = found->second.Lines;
            // The writer cannot be null here: entries in FEnriched are made only by Stream, after
            // its own null check.
            run.Stage = FDataWriter->Enrichment();
        }
    }
    FBatch->Records.push_back(std::move(run));
}

void TSourceReaders::CountFlows(std::uint64_t flows, unsigned version) {
    FLosses.CountFlows(flows, version);
}

void TSourceReaders::CountSequence(const TExportSequence& seq) {
    FLosses.CountSequence(seq);
}

void TSourceReaders::CountSkipped(std::uint64_t samples, std::uint64_t records) {
    FLosses.CountSkipped(samples, records);
}

void TSourceReaders::CountWithoutTemplate(std::uint64_t sets, unsigned version) {
    FLosses.CountWithoutTemplate(sets, version);
}

void TSourceReaders::Report(TReportLevel level, const std::string& msg) const {
    FReports.Report(SeverityOf(level), msg, 0);
}

void TSourceReaders::ReportMalformed(const std::vector<std::string>& problems, const char* what) {
    const auto now = std::chrono::steady_clock::now();
    // Reports within a second of the last one told are only counted, and their problems dropped.
    // With calls at 0, 0.3 and 1.2 seconds, and the first one told, the third is told with a count
    // of 1.
    if (now - FLastMalformedReport < MalformedReportInterval) {
        ++FMalformedSince;
        return;
    }
    FLastMalformedReport = now;
    FReports.Malformed(problems, FMalformedSince, what);
    FMalformedSince = 0;
}

std::string TSourceReaders::SenderText() const {
    return FBatch != nullptr ? FormatSender(FBatch->Got[FAt].Sender) : std::string();
}

}  // namespace tallowmere
