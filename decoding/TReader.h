// The one face of every protocol's reader: it turns a datagram, or a message cut from a TCP
// stream, into runs of records of the one field vocabulary, bound for the streams it asks its
// host for. The host is the source the reader reads for (its streams at the router, its counts
// and its log); a reader keeps only what its protocol needs between messages (templates, the
// streams it was given).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoding/ExportSequence.h"
#include "decoding/FlowRow.h"
#include "decoding/RecordLines.h"
#include "decoding/TRecordSource.h"

namespace tallowmere {

// One datagram, or one message of a TCP stream without its framing.
struct TMessage {
    // The whole receive buffer, which reads as zero past Size: decoders may read into its tail.
    std::span<const std::uint8_t> Buffer;
    std::size_t Size = 0;
};

// A stream of the source at the router.
struct TStreamRef {
    // 0 when the output gives none (it is closing): the records still go on, to be refused
    // and counted.
    int Handle = 0;
    // The style of the stream's lines when it writes lines of a file; null when its records
    // become rows.
    const TLineStyle* Lines = nullptr;
    // The stream stores the milliseconds of the times: its rows carry them after the header's
    // values (THeaderField::Milliseconds).
    bool Milliseconds = false;
};

class TTemplateKeeping;

// How much a line of a reader's report matters, as the log shows it.
enum class TReportLevel { Info, Warning, Error };

class TReaderHost {
  public:
    virtual ~TReaderHost() = default;

    // False without an output: a reader then reports what arrives and decodes nothing.
    virtual bool Decodes() const = 0;
    // The stream of (stream, sender id, header): the same handle for the same three as long as
    // the output runs; no stream when nothing Decodes.
    virtual TStreamRef Stream(int stream, int senderId, const THeaderList& fields) = 0;
    // Leaves records for the decoders, bound for stream; only while the reader reads a message
    // (TReader::Read), since the records go with that message's batch.
    virtual void Queue(const TStreamRef& stream, std::unique_ptr<TRecordSource> records) = 0;

    // The source's counts: flows (or samples, or messages) received, the exporter's numbering,
    // what was skipped, and data sets given up without their template.
    virtual void CountFlows(std::uint64_t flows, unsigned version) = 0;
    virtual void CountSequence(const TExportSequence& seq) = 0;
    virtual void CountSkipped(std::uint64_t samples, std::uint64_t records) = 0;
    virtual void CountWithoutTemplate(std::uint64_t sets, unsigned version) = 0;

    // A line of the source's log.
    virtual void Report(TReportLevel level, const std::string& msg) const = 0;
    // A message that could not be read whole, what it was ("IPFIX message"): reported at most
    // once a second, with how many came meanwhile.
    virtual void ReportMalformed(const std::vector<std::string>& problems, const char* what) = 0;
    // Who sent the message being read, as the log shows a sender.
    virtual std::string SenderText() const = 0;
};

// What a reader took from the store: how many templates, received between Oldest and Newest
// (Unix seconds).
struct TKeptState {
    int Count = 0;
    std::int64_t Oldest = 0;
    std::int64_t Newest = 0;
};

// Store: where a reader keeps what must outlive the process (templates); null keeps nothing.
// PendingBytes: room for data waiting for its template; 0 keeps none.
struct TReaderOptions {
    TTemplateKeeping* Store = nullptr;
    std::size_t PendingBytes = 0;
};

class TReader {
  public:
    virtual ~TReader() = default;

    // Reads one message of the source.
    virtual void Read(const TMessage& message) = 0;
    // Forgets the streams of a run before, as a new receiver would.
    virtual void Restart() {}
    // Takes what the store kept for the source (stateKey) from the run before; from then on
    // the source's state is kept there under that key.
    virtual TKeptState LoadKept(const std::string& stateKey) {
        (void)stateKey;
        return {};
    }
    // Gives up data that waited too long (all of it when ending).
    virtual void Expire(std::chrono::steady_clock::time_point now, bool ending) {
        (void)now;
        (void)ending;
    }
    // Data sets waiting for their template.
    virtual std::size_t Waiting() const { return 0; }
};

using TReaderMaker = std::unique_ptr<TReader> (*)(TReaderHost& host, const TReaderOptions& options);

}  // namespace tallowmere
