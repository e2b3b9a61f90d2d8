// The writer worker of a ClickHouse destination, reached through its HTTP interface. The stream
// has one table, named after the stream, of typed columns (ClickHouseColumns), a MergeTree
// partitioned by the day of the flow's start time and ordered by it; Retention=DAYS drops older
// partitions once an hour; Rollup=5m adds a SummingMergeTree of five-minute sums by addresses,
// ports and protocol, filled by a materialized view. With a cluster, each batch goes straight into
// the local table of one shard, round robin, and the Distributed table of the stream's name on
// every server is for queries; a shard that does not answer gets no batches until it answers again.
// Each batch is one insert in RowBinary. A batch that is not taken (no server answers, an HTTP
// error, a refused insert) stays for the next pass; so does one whose answer was lost, which the
// server may have stored already.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/ClickHouseColumns.h"
#include "output/ClickHouseSettings.h"
#include "output/TLineBuffer.h"
#include "output/TTableDataWriterWorker.h"
#include "platform/ClickHouseHttp.h"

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

    // The connection string is read here; nothing is sent before the first batch.
    TClickHouseDataWriterWorker(const std::string& AConnectionString, std::string ANamePrefix,
                                std::string ASource, int ATemplateId, int ASenderId,
                                THeaderList AHeaders, TLogger* ALogger);
    ~TClickHouseDataWriterWorker() override;

  protected:
    // Fails, logged once, when the connection string could not be read or no server tells its
    // version (which decides the column types).
    bool Connect() override;
    // The stream's name; after a table of that name did not fit, the name with "_2", "_3", ...
    std::string NameTable() override;
    // Tables are made on each server before its first batch (InsertBatch).
    bool PrepareTable() override { return true; }
    bool InsertBatch() override;
    bool RollsOver() const override { return false; }

  private:
    struct TServer {
        std::unique_ptr<TClickHouseHttp> Http;
        bool Ready = false;  // the stream's tables are there and fit
        std::chrono::steady_clock::time_point DownUntil{};
        std::vector<std::string> FailuresLogged;  // since it last took rows, digits left out
    };

    // The table the batches go into on a server: the local table with a cluster.
    std::string InsertTable() const;
    // Checks or makes the stream's tables on the server; false, logged, when they cannot be.
    bool PrepareOn(TServer& server);
    TTableCheck CheckTable(TServer& server, const std::string& table);
    bool CreateTable(TServer& server, const std::string& table, bool distributed);
    // Prepares the server and inserts the body; Unreachable marks it down.
    TClickHouseHttp::TResult InsertOn(TServer& server);
    // The five-minute sums and the view that fills them (Rollup=5m).
    bool PrepareRollupOn(TServer& server);
    void DropOldPartitions(TServer& server);
    bool DropOldPartitionsOf(TServer& server, const std::string& table,
                             const std::string& firstKept);
    bool Report(TServer& server, TClickHouseHttp::TResult result);
    // A failure is logged once until the server takes rows again, not on every pass: each text
    // once (numbers in it, such as a time waited, left out of the comparison) in logged.
    void ReportFailure(std::vector<std::string>& logged, const std::string& text);
    void ReportRecovery(TServer& server);

    const std::vector<std::string> FColumns;  // one per header field, repeated names made unique
    TClickHouseSettings FSettings;
    std::string FSettingsError;
    std::vector<TServer> FServers;  // worker thread only
    // The server tried first: the last that took a batch, or with a cluster the next in turn.
    std::size_t FCurrent = 0;
    bool FLayoutKnown = false;
    TClickHouseLayout FLayout;
    TClickHouseRollup FRollup;
    int FNameIndex = 0;  // 1: the stream's name, 2 and on: with "_2" and on
    std::chrono::steady_clock::time_point FNextRetention{};
    bool FMalformedLogged = false;
    std::vector<std::string> FFailuresLogged;  // of no server, since rows were last taken
    TLineBuffer FBody;
};

}  // namespace tallowmere
