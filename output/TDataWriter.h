// The output router: one writer worker per output stream, found by the stream's key (source
// text, template id, sender id) and its exact header, and known to the receivers by a handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "config/ConfigTypes.h"
#include "decoding/FlowRow.h"
#include "output/Destinations.h"
#include "output/SourceName.h"
#include "output/TDWWList.h"
#include "output/TRoomSignal.h"
#include "output/files/TFolderRetention.h"
#include "output/files/TZstdFrames.h"

namespace tallowmere {

class TEnrichment;

class TLogger;

class TDataWriter {
  public:
    // The streams' writers are made by the row of destinations that accepts place (none, and
    // no streams, when no row does). AStop is the collector's stop: once it is requested, the
    // stop deadline runs (see Drain), and nobody waits for room past it.
    TDataWriter(const TDestinationTable& destinations, TDestinationPlace place, TLogger* ALogger,
                std::stop_token AStop = {});
    // The same with the collector's destinations (StandardDestinations) and the place's parts.
    TDataWriter(TDestinationType ADestinationType, std::string ANamePrefix,
                TFlatFileType AFlatFileType, std::string AConnectionString, TLogger* ALogger,
                std::stop_token AStop = {});
    // Drains at once (nothing more is written; what is held is counted) and frees every worker.
    ~TDataWriter();
    // Flat files compressed with zstd; set before the first stream is made.
    void CompressFiles(bool compressed) { FPlace.Compressed = compressed; }
    // The enrichment stage whose columns this destination's streams get (null: none); set
    // before the first stream is made, and it outlives the router.
    void SetEnrichment(TEnrichment* stage) { FEnrichment = stage; }
    TEnrichment* Enrichment() const { return FEnrichment; }
    TDataWriter(const TDataWriter&) = delete;
    TDataWriter& operator=(const TDataWriter&) = delete;

    // The handle of this stream's worker (created when needed); handles count from 1 and are
    // never reused. 0 when headers is empty, no worker can be made, or the router is closing.
    int SetHeaders(const std::string& source, int templateId, int senderId, THeaderList headers);
    // The same for a stream whose names take streamName as their version part, as the row of
    // the protocol that reads it names it (the other form has the collector's protocols name it).
    int SetHeaders(const std::string& source, int templateId, int senderId, THeaderList headers,
                   const std::string& streamName);

    // Queues the row with the worker of the handle. On true the row has been taken (moved
    // from); on false (unknown handle, closing, pending buffer full) it is left untouched.
    bool WriteData(int handle, TRow&& row);
    // Queues rows from the front, in order, with the worker of the handle under one lock, the
    // way that many WriteData calls in a row would, and returns how many were taken (0 for an
    // unknown handle or while closing). The rows not taken (the worker's pending buffer is full)
    // are left untouched. Each row taken is replaced by one that may still hold the values of a
    // written row: the caller overwrites or clears it before it uses it again.
    std::size_t WriteRows(int handle, std::span<TRow> rows);
    // WriteRows for a receiver, with back-pressure: while the worker makes progress (it emptied
    // its pending buffer within the last Patience), rows that find the buffer full wait for
    // room, and the receiver's socket buffer holds what arrives meanwhile. Rows are left
    // untaken only when the worker has made no room for that long (a database that is down, a
    // full disk), when it takes no rows any more, or while the collector or the router stops.
    std::size_t QueueRows(int handle, std::span<TRow> rows);
    static constexpr std::chrono::seconds Patience{1};
    // QueueRows for lines already in the format of the handle's worker (LineFormatOf): count
    // lines of lines from line first on.
    std::size_t QueueLines(int handle, const TLineBatch& lines, std::size_t first,
                           std::size_t count);
    // The format the worker of the handle writes its rows in, when it queues them as lines of a
    // file; null otherwise (and for an unknown handle). It lives as long as the router.
    const TLineFormat* LineFormatOf(int handle);
    // True when the rows for the handle's worker are to carry the milliseconds of their times
    // (TDestination::TakesMilliseconds); false for an unknown handle.
    bool TakesMilliseconds(int handle);

    // What a source known by its stream text (StreamSourceText) is: its address, port,
    // transport and family, for those who tell its streams apart (the metrics). Kept until the
    // router is freed, as its workers are.
    void IdentifySource(const std::string& source, TSourceIdentity identity);
    // The identity of the source; only its address (the text's address characters) for one
    // never identified.
    TSourceIdentity IdentityOf(const std::string& source) const;
    // Every source identified so far, by its stream text.
    std::map<std::string, TSourceIdentity> IdentifiedSources() const;

    // Rows written so far by every worker of the source.
    std::uint64_t WrittenRows(const std::string& source);
    // What became of the rows that the workers of the source took, so far (see TDataWriterWorker).
    struct TSourceOutput {
        std::uint64_t Written = 0;
        std::uint64_t Failed = 0;           // lost to write failures
        std::uint64_t UnwrittenAtStop = 0;  // held when the stop's deadline ended the writers
    };
    TSourceOutput SourceOutput(const std::string& source);

    // The stop of a run, after its receivers have handed on everything they received: no more
    // rows are taken (they are refused, and counted by whoever offered them), every worker
    // writes what it holds, and those that have not finished by the deadline give up. Returns
    // once every worker's thread has ended. The workers stay listed, with their counts, until
    // the router is freed. The deadline is the stop's (StopDeadline after the collector's stop
    // was requested), or StopDeadline from now when there was none.
    void Drain();
    // The same for the workers of some sources only (sources removed from a running
    // collector), while the router goes on serving the others.
    void DrainSources(const std::vector<std::string>& sources);
    // How long a stop may take to write what is queued: well below what a service manager
    // waits for a stopping service (90 s by default).
    static constexpr std::chrono::seconds DefaultStopDeadline{10};
    void SetStopDeadline(std::chrono::milliseconds deadline) { FStopDeadline = deadline; }

    // The same, addressed to the first worker (in creation order) of the key, whatever its
    // header.
    bool WriteData(const std::string& source, int templateId, int senderId, TRow&& row);

    // Calls visit(worker) for every worker, in creation order, under the router's shared lock
    // (after a drain too); false (and nothing visited) when the lock could not be had in time.
    bool VisitWorkers(const std::function<void(const TDataWriterWorker&)>& visit);

    // Rows waiting in the pending buffer of the handle's worker; 0 for an unknown handle.
    std::size_t PendingCount(int handle);

    // Makes what the destination needs before rows come (its row's Prepare: the output folder of
    // files) and logs what it made or why it cannot be used; returns that reason, empty when none.
    std::string Prepare();
    // What keeps rows from being written now, a line each: the destination's problem (its row's
    // Problem), and each writer whose writes fail, that ended by an error, or that has made no
    // room for its rows for longer than MaxHealthyWait (a write that hangs). Empty when none.
    std::vector<std::string> Problems();
    static constexpr std::chrono::seconds MaxHealthyWait{30};
    void SetMaxHealthyWait(std::chrono::milliseconds wait) { FMaxHealthyWait = wait; }

    // Flow files the retention of the output folder deleted, and their bytes (0 without it).
    std::uint64_t DeletedFiles() const { return FRetention ? FRetention->DeletedFiles() : 0; }
    std::uint64_t DeletedBytes() const { return FRetention ? FRetention->DeletedBytes() : 0; }

  private:
    TEnrichment* FEnrichment = nullptr;
    std::unique_ptr<TDataWriterWorker> CreateWorker(const std::string& source, int templateId,
                                                    int senderId, THeaderList headers,
                                                    const std::string& streamName);
    TDataWriterWorker* WorkerOf(int handle) const;
    // Drains the workers for which pick is true (see Drain).
    template <typename TPick>
    void DrainWorkers(TPick pick);
    std::chrono::steady_clock::time_point StopDeadline() const;
    void StartStopDeadline();
    template <typename T, typename F>
    T WithWorker(int handle, T fallback, F use);
    // The back-pressure of QueueRows and QueueLines: add(first, count) queues count of the total
    // items from first on with the worker of the handle and returns how many it took.
    template <typename TAdd>
    std::size_t QueueWaiting(int handle, std::size_t total, TAdd add);

    // Guards workers and nextHandle: held shared while a worker is used (the receivers of many
    // ports at once, each formatting its rows), alone to add a worker or take the list apart.
    std::shared_timed_mutex mtx;
    std::atomic<bool> FClosing{false};  // set once the router is being destroyed
    TLogger* const FLogger;
    TDestinationPlace FPlace;
    // The row that makes the streams' writers; empty when no row accepts the place.
    const std::optional<TDestination> FDestination;
    // The threads that help the writers of compressed files, shared by all of them; made before
    // the workers and freed after them.
    TZstdHelpers FCompression;
    TDWWList workers;
    // The retention of the output folder, for files with a limit of age or size.
    std::unique_ptr<TFolderRetention> FRetention;
    int nextHandle = 1;
    TRoomSignal FRoom;
    mutable std::mutex FIdentitiesLock;
    std::map<std::string, TSourceIdentity> FIdentities;
    std::chrono::milliseconds FStopDeadline{DefaultStopDeadline};
    std::chrono::milliseconds FMaxHealthyWait{MaxHealthyWait};
    // The end of the stop's deadline; the clock's largest value until the stop is requested.
    std::atomic<std::chrono::steady_clock::rep> FGiveUpAt{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    struct TStartDeadline {
        TDataWriter* Writer;
        void operator()() const { Writer->StartStopDeadline(); }
    };
    // Declared last: the deadline it starts and the members that uses are made before it.
    std::stop_callback<TStartDeadline> FOnStop;
};

}  // namespace tallowmere
