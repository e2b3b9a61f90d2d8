// The writer of a ClickHouse destination, through its HTTP interface: the stream's table, its
// inserts in flight and the threads that send them. docs/clickhouse.md tells the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output/TTableDataWriterWorker.h"
#include "output/clickhouse/ClickHouseColumns.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "platform/ClickHouseHttp.h"
#include "text/TLineBuffer.h"

namespace tallowmere {

class TClickHouseDataWriterWorker : public TTableDataWriterWorker {
  public:
    // The local tables under a cluster's Distributed table carry its name and this suffix.
    static constexpr const char* LocalTableSuffix = "_local";
    // Table names become folder names on the servers (at most 255 bytes): longer ones are
    // shortened as for the other engines, with room for the suffix.
    static constexpr std::size_t MaxTableNameLength = 240;
    // How long a server that did not answer is passed over before a batch tries it again.
    static constexpr std::chrono::seconds DownTime{2};
    static constexpr std::chrono::hours RetentionInterval{1};
    // An insert takes up to this many rows, or the rows of this long, whichever is first.
    static constexpr std::size_t InsertRows = 100000;
    static constexpr std::chrono::seconds InsertAge{1};
    // Inserts sent at once, each by a thread of its own.
    static constexpr std::size_t MaxInFlight = 4;
    // A batch of at least twice this many rows is turned into its insert form in parts, side by
    // side: by the writer's thread and up to Converters threads of the worker's own.
    static constexpr std::size_t RowsPerPart = 2000;
    static constexpr std::size_t Converters = 3;
    // How long an insert that no server took waits before it is sent again.
    static constexpr std::chrono::milliseconds RetryPause{100};

    // The connection string is read here; nothing is sent before the first batch.
    TClickHouseDataWriterWorker(const std::string& AConnectionString, std::string ANamePrefix,
                                std::string ASource, int ATemplateId, int ASenderId,
                                THeaderList AHeaders, TLogger* ALogger,
                                std::string AStreamName = {});
    ~TClickHouseDataWriterWorker() override;

    // Lowers the rows an insert takes (tests); call before Start.
    void SetInsertRows(std::size_t rows) { FInsertRows = rows == 0 ? 1 : rows; }
    // Inserts in RowBinary whatever the columns (tests: the form of LowCardinality tables); call
    // before the first batch.
    void InsertRowBinary() { FRowBinaryAsked = true; }
    // The table the stream's rows go to now (its name changes when a table of it does not fit).
    std::string CurrentTable() const;

  protected:
    // Fails, logged once, when the connection string could not be read or no server tells its
    // version (which decides the column types).
    bool Connect() override;
    // The stream's name; after a table of that name did not fit, the name with "_2", "_3", ...
    std::string NameTable() override;
    // Tables are made on each server before its first batch (InsertBatch).
    bool PrepareTable() override { return true; }
    // Collects the batch into the insert being filled (handing it on); false, the batch kept,
    // when that insert is full and four wait, until one of them is answered or the worker stops.
    bool InsertBatch() override;
    bool RollsOver() const override { return false; }
    // Sends the insert being filled once it is a second old, and at once when draining.
    void Pass(bool closing) override;
    // The rows of batches collected into inserts, until the server has answered for them.
    std::uint64_t Unanswered() const override { return FHeldRows; }
    std::uint64_t EndOwnWork() override;
    // The same, for tests.
    std::uint64_t HeldRows() const { return FHeldRows; }

    // Sends the insert being filled (tests that drive WriteBatch); waits for room when four
    // are in flight, unless the worker stops.
    void SendCollected() { SendOpen(true); }

  private:
    struct TBody {
        TLineBuffer Data;
        std::size_t Rows = 0;
        TLineBuffer Packed;  // Data gzip-compressed (Compression=gzip), made by its first sender
        bool IsPacked = false;
    };
    // What the senders share of a server; guarded by FServerLock, except Prepare.
    struct TServer {
        TClickHouseEndpoint Endpoint;
        std::string ReadyTable;  // the stream's tables are there and fit, under this name
        std::chrono::steady_clock::time_point DownUntil{};
        std::vector<std::string> FailuresLogged;  // since it last took rows, digits left out
        std::mutex Prepare;                       // one sender at a time checks or makes tables
    };
    // A thread that sends inserts, with an HTTP client of its own for each server.
    struct TSender {
        std::vector<std::unique_ptr<TClickHouseHttp>> Clients;
        std::thread Thread;
    };
    enum class TSent { Taken, NotTaken, Renamed };
    // A thread that turns a part of the batch into its insert form while the writer's thread
    // does another.
    struct TConverter {
        std::thread Thread;
        TClickHouseNativeBlock Block;
        TLineBuffer Out;
        std::size_t First = 0;  // the part of FWriteBuffer of this round; empty: none
        std::size_t Last = 0;
        bool Whole = true;
        std::exception_ptr Failure;
    };

    // Appends rows [first, last) of the batch to out in the insert's form (a Native block, or
    // RowBinary); false when a value was not of its kind's form.
    bool Convert(std::size_t first, std::size_t last, TClickHouseNativeBlock& block,
                 TLineBuffer& out, std::uint32_t received) const;
    // The batch into the insert being filled, in parts side by side when it is large.
    bool ConvertBatch(std::uint32_t received);
    void RunConverter(TConverter& converter);
    void StopConverters();

    // The table the batches go into on a server: the local table with a cluster.
    std::string InsertTable(const std::string& table) const;
    // The stream's table of the given name index (1: the stream's name, then "_2", ...).
    std::string StreamTableName(int index) const;
    // Hands the insert being filled to the senders; false when four are in flight and wait is
    // false, or the worker stops while it waits.
    bool SendOpen(bool wait);
    void StartSenderIfNeeded();  // FSendLock held
    void RunSender(TSender& sender);
    // One try of every server for the body, in turn (down ones last).
    TSent SendBody(TSender& sender, TBody& body);
    TClickHouseHttp& ClientFor(TSender& sender, std::size_t server);
    // Prepares the server's tables for table when needed and inserts the body.
    TClickHouseHttp::TResult InsertOn(TSender& sender, std::size_t server, const std::string& table,
                                      const TBody& body, bool& renamed);
    // Checks or makes the stream's tables on the server: Ok, Unreachable (no answer), Refused (a
    // table of that name does not fit: the stream takes the next name).
    TClickHouseHttp::TResult PrepareOn(TClickHouseHttp& http, TServer& server,
                                       const std::string& table);
    TTableCheck CheckTable(TClickHouseHttp& http, TServer& server, const std::string& table);
    bool CreateTable(TClickHouseHttp& http, TServer& server, const std::string& table,
                     const std::string& name, bool distributed);
    // The five-minute sums and the view that fills them (Rollup=5m).
    bool PrepareRollupOn(TClickHouseHttp& http, TServer& server, const std::string& table);
    void TakeNextName(const std::string& misfit);
    void DropOldPartitions(TSender& sender, const std::string& table);
    bool DropOldPartitionsOf(TClickHouseHttp& http, TServer& server, const std::string& table,
                             const std::string& firstKept);
    bool Report(TClickHouseHttp& http, TServer& server, TClickHouseHttp::TResult result);
    // A failure is logged once until the server takes rows again, not on every pass: each text
    // once (numbers in it, such as a time waited, left out of the comparison) in logged.
    void ReportFailure(std::vector<std::string>& logged, const std::string& text);
    void ReportRecovery(TServer& server);
    bool Stopping() const { return ShouldGiveUp() || FSendersStop; }
    void StopSenders();

    const std::vector<std::string> FColumns;  // one per header field, repeated names made unique
    TClickHouseSettings FSettings;
    std::string FSettingsError;
    // The servers; the list is fixed once built.
    std::vector<std::unique_ptr<TServer>> FServers;
    // Worker thread only: the client that asks for the version, one per server.
    std::vector<std::unique_ptr<TClickHouseHttp>> FVersionClients;
    // Set once by the worker thread before its first insert is handed on; read-only after that.
    bool FLayoutKnown = false;
    TClickHouseLayout FLayout;
    TClickHouseRollup FRollup;
    std::size_t FInsertRows = InsertRows;
    bool FRowBinaryAsked = false;
    bool FNative = false;  // set with the layout

    // Guards the servers' shared state and the names below, and the failure lists.
    mutable std::mutex FServerLock;
    std::string FTable;  // the stream's table now
    int FNameIndex = 0;  // 1: the stream's name, 2 and on: with "_2" and on
    // The server tried first: the last that took an insert, or with a cluster the next in turn.
    std::size_t FCurrent = 0;
    std::chrono::steady_clock::time_point FNextRetention{};
    std::vector<std::string> FFailuresLogged;  // of no server, since rows were last taken

    // Worker thread only: the insert being filled.
    std::unique_ptr<TBody> FOpen;
    std::chrono::steady_clock::time_point FOpenSince{};
    bool FMalformedLogged = false;
    TClickHouseNativeBlock FBlock;

    // Guards the converters' parts and rounds.
    std::mutex FConvertLock;
    std::condition_variable FConvertWake;  // a new round, or the converters are to end
    std::condition_variable FConvertDone;  // the round's last part is done
    std::vector<std::unique_ptr<TConverter>> FConverters;
    std::uint64_t FConvertRound = 0;
    std::size_t FConvertPending = 0;
    std::uint32_t FConvertReceived = 0;
    bool FConvertStop = false;

    // Guards the inserts handed to the senders and the senders' list.
    std::mutex FSendLock;
    std::condition_variable FSendWake;   // an insert to send, or the senders are to end
    std::condition_variable FRoomMade;   // an insert was answered
    std::condition_variable FPauseWake;  // ends a sender's pause between tries at the stop
    std::deque<std::unique_ptr<TBody>> FReady;
    std::vector<std::unique_ptr<TBody>> FSpareBodies;  // answered ones, their memory kept
    std::size_t FSending = 0;                          // taken by senders, not answered yet
    std::size_t FIdleSenders = 0;
    std::vector<std::unique_ptr<TSender>> FSenders;
    std::atomic<bool> FSendersStop{false};
    // Rows collected into inserts (FOpen, FReady, being sent) whose insert was not answered yet.
    std::atomic<std::uint64_t> FHeldRows{0};
};

}  // namespace tallowmere
