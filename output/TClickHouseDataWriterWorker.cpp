#include "output/TClickHouseDataWriterWorker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "output/ClickHouseStatements.h"
#include "output/DatabaseStatements.h"

namespace tallowmere {

namespace {

// ClickHouse's code for a table that does not exist.
bool IsUnknownTable(const std::string& errorMsg) {
    return errorMsg.find("Code: 60,") != std::string::npos;
}

// The "_yyyymmddhhnnss" that TableNameFor ends with.
constexpr std::size_t TimeSuffixLength = 15;

std::string WithoutDigits(const std::string& text) {
    std::string key;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) key.push_back(c);
    return key;
}

}  // namespace

TClickHouseDataWriterWorker::TClickHouseDataWriterWorker(const std::string& AConnectionString,
                                                         std::string ANamePrefix,
                                                         std::string ASource, int ATemplateId,
                                                         int ASenderId, THeaderList AHeaders,
                                                         TLogger* ALogger)
    : TTableDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                             std::move(AHeaders), ALogger),
      FColumns(ColumnNames(FHeaders)) {
    if (!ParseClickHouseSettings(AConnectionString, FSettings, FSettingsError)) return;
    for (const TClickHouseEndpoint& endpoint : FSettings.Servers) {
        TServer server;
        server.Http =
            std::make_unique<TClickHouseHttp>(endpoint, ConnectionTimeout, CommandTimeout);
        // A stop ends a request in flight instead of waiting up to its time-out; the batch
        // stays, as with a stop between rows.
        server.Http->SetCancel([this] { return ShouldGiveUp(); });
        FServers.push_back(std::move(server));
    }
}

TClickHouseDataWriterWorker::~TClickHouseDataWriterWorker() {
    // The thread uses the HTTP clients; it must have ended before they go.
    Stop();
}

void TClickHouseDataWriterWorker::ReportFailure(std::vector<std::string>& logged,
                                                const std::string& text) {
    std::string key = WithoutDigits(text);
    if (std::find(logged.begin(), logged.end(), key) != logged.end()) return;
    logged.push_back(std::move(key));
    LogError(text);
}

void TClickHouseDataWriterWorker::ReportRecovery(TServer& server) {
    FFailuresLogged.clear();
    if (server.FailuresLogged.empty()) return;
    server.FailuresLogged.clear();
    LogInfo("ClickHouse server " + server.Http->Endpoint().HostPort() + " takes rows again");
}

bool TClickHouseDataWriterWorker::Report(TServer& server, TClickHouseHttp::TResult result) {
    if (result == TClickHouseHttp::TResult::Ok) return true;
    if (!server.Http->Cancelled()) ReportFailure(server.FailuresLogged, server.Http->ErrorMsg());
    return false;
}

std::string TClickHouseDataWriterWorker::InsertTable() const {
    return FSettings.Cluster.empty() ? FTableName : FTableName + LocalTableSuffix;
}

TClickHouseDataWriterWorker::TTableCheck TClickHouseDataWriterWorker::CheckTable(
    TServer& server, const std::string& table) {
    TClickHouseHttp& http = *server.Http;
    const auto result = http.Post(ClickHouseDescribeStatement(FSettings.Database, table), {});
    if (result == TClickHouseHttp::TResult::Refused && IsUnknownTable(http.ErrorMsg()))
        return TTableCheck::Missing;
    if (!Report(server, result)) return TTableCheck::Failed;
    const std::vector<TClickHouseColumn> columns = ParseClickHouseDescribe(http.Response());
    if (columns.size() != FLayout.Columns.size()) return TTableCheck::Mismatch;
    // ClickHouse names are case-sensitive: each column must be there, of its type.
    for (const TClickHouseTableColumn& wanted : FLayout.Columns) {
        bool found = false;
        for (const TClickHouseColumn& column : columns)
            if (column.Name == wanted.Name) found = column.Type == wanted.Type;
        if (!found) return TTableCheck::Mismatch;
    }
    return TTableCheck::Fits;
}

bool TClickHouseDataWriterWorker::CreateTable(TServer& server, const std::string& table,
                                              bool distributed) {
    const std::string create =
        distributed ? ClickHouseCreateDistributedStatement(FSettings.Database, table, FLayout,
                                                           FSettings.Cluster, InsertTable())
                    : ClickHouseCreateStatement(FSettings.Database, table, FLayout);
    if (!Report(server, server.Http->Post(create, {}))) return false;
    LogInfo("Created table \"" + table + "\" on ClickHouse server " +
            server.Http->Endpoint().HostPort());
    return true;
}

bool TClickHouseDataWriterWorker::PrepareOn(TServer& server) {
    const std::string local = InsertTable();
    if (!CheckOrCreate(
            local, [&] { return CheckTable(server, local); },
            [&] { return CreateTable(server, local, false); }))
        return false;
    // Every server that holds a shard also answers queries over all of them.
    if (!FSettings.Cluster.empty() &&
        !CheckOrCreate(
            FTableName, [&] { return CheckTable(server, FTableName); },
            [&] { return CreateTable(server, FTableName, true); }))
        return false;
    if (!PrepareRollupOn(server)) return false;
    server.Ready = true;
    return true;
}

bool TClickHouseDataWriterWorker::PrepareRollupOn(TServer& server) {
    if (!FSettings.Rollup || FRollup.Columns.empty()) return true;
    const std::string local = InsertTable() + RollupSuffix;
    const std::string db = FSettings.Database;
    TClickHouseHttp& http = *server.Http;
    if (!Report(server, http.Post(ClickHouseCreateRollupStatement(db, local, FRollup), {})) ||
        !Report(server, http.Post(ClickHouseCreateRollupViewStatement(db, local + "_mv", local,
                                                                      InsertTable(), FRollup),
                                  {})))
        return false;
    if (FSettings.Cluster.empty()) return true;
    TClickHouseLayout sums;
    for (TClickHouseTableColumn column : FRollup.Columns) {
        column.Defined.clear();
        sums.Columns.push_back(std::move(column));
    }
    return Report(
        server, http.Post(ClickHouseCreateDistributedStatement(db, FTableName + RollupSuffix, sums,
                                                               FSettings.Cluster, local),
                          {}));
}

TClickHouseHttp::TResult TClickHouseDataWriterWorker::InsertOn(TServer& server) {
    using TResult = TClickHouseHttp::TResult;
    TClickHouseHttp& http = *server.Http;
    if (!server.Ready && !PrepareOn(server)) {
        // Unreachable, or a table that does not fit (FTableName is then dropped).
        return http.Cancelled() || !FTableName.empty() ? TResult::Unreachable : TResult::Refused;
    }
    const auto result =
        http.Post(ClickHouseInsertStatement(FSettings.Database, InsertTable(), FLayout),
                  std::string_view(FBody.Data(), FBody.Size()));
    if (result == TResult::Refused && IsUnknownTable(http.ErrorMsg()))
        server.Ready = false;  // dropped meanwhile: made again before the next try
    Report(server, result);
    return result;
}

void TClickHouseDataWriterWorker::DropOldPartitions(TServer& server) {
    const auto firstKept = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                           std::chrono::days(FSettings.RetentionDays);
    const std::chrono::year_month_day day{firstKept};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    if (!DropOldPartitionsOf(server, InsertTable(), text)) return;
    if (FSettings.Rollup && !FRollup.Columns.empty())
        DropOldPartitionsOf(server, InsertTable() + RollupSuffix, text);
}

bool TClickHouseDataWriterWorker::DropOldPartitionsOf(TServer& server, const std::string& table,
                                                      const std::string& firstKept) {
    TClickHouseHttp& http = *server.Http;
    if (!Report(
            server,
            http.Post(ClickHouseOldPartitionsStatement(FSettings.Database, table, firstKept), {})))
        return false;
    std::vector<std::string> partitions;
    for (const TClickHouseColumn& line : ParseClickHouseDescribe(http.Response()))
        partitions.push_back(line.Name);
    for (const std::string& partition : partitions) {
        if (!Report(server, http.Post(ClickHouseDropPartitionStatement(FSettings.Database, table,
                                                                       partition),
                                      {})))
            return false;
        LogInfo("Dropped the partition " + partition + " of table \"" + table +
                "\" on ClickHouse server " + http.Endpoint().HostPort() + ", older than " +
                std::to_string(FSettings.RetentionDays) + " days");
    }
    return true;
}

bool TClickHouseDataWriterWorker::InsertBatch() {
    using TResult = TClickHouseHttp::TResult;
    FBody.Clear();
    const auto received = static_cast<std::uint32_t>(
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    bool whole = true;
    for (const TRow& row : *FWriteBuffer)
        whole = AppendRowBinary(FBody, row, FLayout, received) && whole;
    if (!whole && !FMalformedLogged) {
        FMalformedLogged = true;
        LogError("Values that are not of their field's form were written into table \"" +
                 FTableName + "\" as 0");
    }
    const auto now = std::chrono::steady_clock::now();
    const std::size_t count = FServers.size();
    // Servers that were passed over as down are tried only when no other one answers.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t tried = 0; tried < count; ++tried) {
            if (ShouldGiveUp()) return false;
            const std::size_t index = (FCurrent + tried) % count;
            TServer& server = FServers[index];
            if ((round == 0) != (server.DownUntil <= now)) continue;
            const TResult result = InsertOn(server);
            if (FTableName.empty() || server.Http->Cancelled()) return false;
            if (result == TResult::Unreachable) {
                server.DownUntil = std::chrono::steady_clock::now() + DownTime;
                continue;
            }
            if (result == TResult::Refused) return false;
            server.DownUntil = {};
            ReportRecovery(server);
            // One server keeps the batches while it answers; a cluster's shards take turns.
            FCurrent = FSettings.Cluster.empty() ? index : (index + 1) % count;
            if (FSettings.RetentionDays > 0 && now >= FNextRetention) {
                FNextRetention = now + RetentionInterval;
                for (TServer& each : FServers)
                    if (each.Ready && each.DownUntil <= now) DropOldPartitions(each);
            }
            return true;
        }
    }
    return false;
}

bool TClickHouseDataWriterWorker::Connect() {
    if (!FSettingsError.empty() || FServers.empty()) {
        ReportFailure(FFailuresLogged, FSettingsError);
        return false;
    }
    if (FLayoutKnown) return true;
    // The column types depend on what the server offers: the first server that answers.
    for (TServer& server : FServers) {
        if (ShouldGiveUp()) return false;
        if (!Report(server, server.Http->Post("SELECT version()", {}))) continue;
        std::string version = server.Http->Response();
        while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
            version.pop_back();
        FLayout = ClickHouseLayoutFor(FHeaders, FColumns, ClickHouseFeaturesOf(version));
        FRollup = ClickHouseRollupFor(FHeaders, FLayout);
        FLayoutKnown = true;
        return true;
    }
    return false;
}

std::string TClickHouseDataWriterWorker::NameTable() {
    // A name is given up only when its table does not fit: the next one is tried.
    ++FNameIndex;
    for (TServer& server : FServers) server.Ready = false;
    std::string name = TableNameFor(dkOther, 0);
    name.resize(name.size() - TimeSuffixLength);
    if (FNameIndex > 1) name.append(1, '_').append(std::to_string(FNameIndex));
    return FitTableName(name, MaxTableNameLength);
}

}  // namespace tallowmere
