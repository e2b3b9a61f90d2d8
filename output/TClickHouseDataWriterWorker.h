// The writer worker of a ClickHouse destination, reached through its HTTP interface. The stream's
// table is named as for the other engines, holds one String column per field and is a MergeTree
// ordered by the flow's start time; with a cluster, that table is a Distributed table over a
// local table of the same layout on every shard. Each batch is one insert, CSV in the body of a
// POST. A batch that is not taken (no server answers, an HTTP error, a refused insert) stays for
// the next pass; so does one whose answer was lost, which the server may have stored already.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    // The connection string is read here; nothing is sent before the first batch.
    TClickHouseDataWriterWorker(const std::string& AConnectionString, std::string ANamePrefix,
                                std::string ASource, int ATemplateId, int ASenderId,
                                THeaderList AHeaders, TLogger* ALogger);
    ~TClickHouseDataWriterWorker() override;

  protected:
    // Fails, logged once, when the connection string could not be read.
    bool Connect() override;
    std::string NameTable() override;
    // FTableName is the Distributed table with a cluster: the local tables come first.
    bool PrepareTable() override;
    bool InsertBatch() override;

  private:
    // The table on one server, or (server null) on whichever answers first.
    bool PrepareTableOn(TClickHouseHttp* server, const std::string& table, bool distributed);
    TTableCheck CheckTable(TClickHouseHttp* server, const std::string& table);
    bool CreateTable(TClickHouseHttp* server, const std::string& table, bool distributed);
    // Sends to server or, when it is null, to the current server and, when that does not
    // answer, to the next ones in turn; answered is the one that answered last.
    TClickHouseHttp::TResult Send(TClickHouseHttp* server, const std::string& query,
                                  std::string_view body, TClickHouseHttp*& answered);
    bool Report(TClickHouseHttp& server, TClickHouseHttp::TResult result);
    // A failure is logged once until rows are taken again, not on every pass: each text once
    // (numbers in it, such as a time waited, left out of the comparison).
    void ReportFailure(const std::string& text);
    void ReportRecovery(const TClickHouseHttp& server);

    const std::vector<std::string> FColumns;  // one per header field, repeated names made unique
    std::string FOrderBy;                     // the column of the start time, or empty
    TClickHouseSettings FSettings;
    std::string FSettingsError;
    std::vector<std::unique_ptr<TClickHouseHttp>> FServers;  // worker thread only
    std::size_t FCurrent = 0;                                // the server tried first
    // The cluster's tables of FTableName have been made on every server; from then on each
    // batch checks only the table it goes into.
    bool FTablesReady = false;
    std::vector<std::string> FFailuresLogged;  // since rows were last taken, digits left out
    TLineBuffer FBody;
};

}  // namespace tallowmere
