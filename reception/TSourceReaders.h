// The readers of one source, or of one TCP connection of it, and what they ask of the source: the
// version of each message picks its reader from the protocol table (made when first needed);
// the streams, counts and log lines of the readers are the source's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decoding/Protocols.h"
#include "decoding/TReader.h"
#include "enrichment/TEnrichment.h"
#include "reception/TReceivedBatch.h"
#include "reception/TSourceLosses.h"
#include "reception/TSourceReports.h"
#include "reception/TVersionLines.h"

namespace tallowmere {

class TDataWriter;

class TSourceReaders final : public TReaderHost {
  public:
    // index: the source's place among those of its socket (it tags the source's record runs);
    // address: its name at the router. Null writer: versions are reported, nothing is decoded.
    TSourceReaders(TProtocolTable protocols, TProtocol family, std::size_t index,
                   TDataWriter* writer, const std::string& address, const TSourceReports& reports,
                   TSourceLosses& losses, TReaderOptions options);
    TSourceReaders(const TSourceReaders&) = delete;
    TSourceReaders& operator=(const TSourceReaders&) = delete;

    // Takes what the store kept for the source (stateKey) from the run before, and reports how
    // many templates that was.
    void LoadKept(const std::string& stateKey);
    // Forgets the streams of a run before, as a new receiver would.
    void Restart();
    // Message i of the batch: reports a new version and hands the message to its reader, which
    // leaves its records in the batch.
    void Read(TReceivedBatch& batch, std::size_t i);
    // Gives up data that waited too long for its template (all of it when ending).
    void Expire(std::chrono::steady_clock::time_point now, bool ending);
    // Data sets waiting for their template.
    std::size_t Waiting() const;

    bool Decodes() const override { return FDataWriter != nullptr; }
    TStreamRef Stream(int stream, int senderId, const THeaderList& fields) override;
    void Queue(const TStreamRef& stream, std::unique_ptr<TRecordSource> records) override;
    void CountFlows(std::uint64_t flows, unsigned version) override;
    void CountSequence(const TExportSequence& seq) override;
    void CountSkipped(std::uint64_t samples, std::uint64_t records) override;
    void CountWithoutTemplate(std::uint64_t sets, unsigned version) override;
    void Report(TReportLevel level, const std::string& msg) const override;
    void ReportMalformed(const std::vector<std::string>& problems, const char* what) override;
    std::string SenderText() const override;

  private:
    TReader* ReaderOf(const TProtocolRow& row);

    const TProtocolTable FProtocols;
    const TProtocol FFamily;
    const std::size_t FIndex;
    TDataWriter* const FDataWriter;
    const std::string& FAddress;
    const TSourceReports& FReports;
    TSourceLosses& FLosses;
    const TReaderOptions FOptions;
    const TProtocolRow* const FFamilyRow;  // null for a family the table does not know

    int FLastVersion = -1;        // of the last message from the source; -1 before the first
    TReader* FReader = nullptr;   // of FLastVersion; null when no row reads it
    TVersionLines FVersionLines;  // when a change of version is told
    // The message being read.
    TReceivedBatch* FBatch = nullptr;
    std::size_t FAt = 0;
    // Malformed messages are reported at most once a second, with how many came meanwhile.
    std::chrono::steady_clock::time_point FLastMalformedReport{};
    std::uint64_t FMalformedSince = 0;
    // The inputs of the streams whose rows are enriched, and the line format of those whose
    // lines are written straight from the datagram with the columns after them, by handle.
    struct TEnrichedStream {
        std::shared_ptr<const TStreamEnrichment> Inputs;
        const TLineFormat* Lines = nullptr;
    };
    std::unordered_map<int, TEnrichedStream> FEnriched;
    // Last: a reader's end may still count what it gives up.
    std::vector<std::pair<const TProtocolRow*, std::unique_ptr<TReader>>> FReaders;
};

}  // namespace tallowmere
