#include "output/TClickHouseDataWriterWorker.h"

#include <algorithm>
#include <cctype>

#include "output/ClickHouseStatements.h"
#include "output/DatabaseStatements.h"

namespace tallowmere {

namespace {

bool IsStringType(const std::string& type) {
    return type == "String" || type == "Nullable(String)";
}

// ClickHouse's code for a table that does not exist.
bool IsUnknownTable(const std::string& errorMsg) {
    return errorMsg.find("Code: 60,") != std::string::npos;
}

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
    const int start = StartTimeField(FHeaders);
    if (start >= 0) FOrderBy = FColumns[static_cast<std::size_t>(start)];
    if (!ParseClickHouseSettings(AConnectionString, FSettings, FSettingsError)) return;
    for (const TClickHouseEndpoint& server : FSettings.Servers) {
        FServers.push_back(
            std::make_unique<TClickHouseHttp>(server, ConnectionTimeout, CommandTimeout));
        // A stop ends a request in flight instead of waiting up to its time-out; the batch
        // stays, as with a stop between rows.
        FServers.back()->SetCancel([this] { return ShouldGiveUp(); });
    }
}

TClickHouseDataWriterWorker::~TClickHouseDataWriterWorker() {
    // The thread uses the HTTP clients; it must have ended before they go.
    Stop();
}

void TClickHouseDataWriterWorker::ReportFailure(const std::string& text) {
    std::string key = WithoutDigits(text);
    if (std::find(FFailuresLogged.begin(), FFailuresLogged.end(), key) != FFailuresLogged.end())
        return;
    FFailuresLogged.push_back(std::move(key));
    LogError(text);
}

void TClickHouseDataWriterWorker::ReportRecovery(const TClickHouseHttp& server) {
    if (FFailuresLogged.empty()) return;
    FFailuresLogged.clear();
    LogInfo("ClickHouse server " + server.Endpoint().HostPort() + " takes rows again");
}

bool TClickHouseDataWriterWorker::Report(TClickHouseHttp& server, TClickHouseHttp::TResult result) {
    if (result == TClickHouseHttp::TResult::Ok) return true;
    if (!server.Cancelled()) ReportFailure(server.ErrorMsg());
    return false;
}

TClickHouseHttp::TResult TClickHouseDataWriterWorker::Send(TClickHouseHttp* server,
                                                           const std::string& query,
                                                           std::string_view body,
                                                           TClickHouseHttp*& answered) {
    if (server != nullptr) {
        answered = server;
        return server->Post(query, body);
    }
    auto result = TClickHouseHttp::TResult::Unreachable;
    for (std::size_t tried = 0; tried < FServers.size(); ++tried) {
        if (tried > 0 && ShouldGiveUp()) break;
        answered = FServers[FCurrent].get();
        result = answered->Post(query, body);
        if (result != TClickHouseHttp::TResult::Unreachable || answered->Cancelled()) return result;
        if (FServers.size() > 1) {
            ReportFailure(answered->ErrorMsg());
            FCurrent = (FCurrent + 1) % FServers.size();
        }
    }
    return result;
}

TClickHouseDataWriterWorker::TTableCheck TClickHouseDataWriterWorker::CheckTable(
    TClickHouseHttp* server, const std::string& table) {
    TClickHouseHttp* answered = nullptr;
    const auto result = Send(server, ClickHouseDescribeStatement(FSettings.Database, table),
                             std::string_view(), answered);
    if (result == TClickHouseHttp::TResult::Refused && IsUnknownTable(answered->ErrorMsg()))
        return TTableCheck::Missing;
    if (!Report(*answered, result)) return TTableCheck::Failed;
    const std::vector<TClickHouseColumn> columns = ParseClickHouseDescribe(answered->Response());
    if (columns.size() != FColumns.size()) return TTableCheck::Mismatch;
    // ClickHouse names are case-sensitive: each field must have its column, of a string type.
    for (const std::string& name : FColumns) {
        bool found = false;
        for (const TClickHouseColumn& column : columns)
            if (column.Name == name) found = IsStringType(column.Type);
        if (!found) return TTableCheck::Mismatch;
    }
    return TTableCheck::Fits;
}

bool TClickHouseDataWriterWorker::CreateTable(TClickHouseHttp* server, const std::string& table,
                                              bool distributed) {
    const std::string create =
        distributed
            ? ClickHouseCreateDistributedStatement(FSettings.Database, table, FColumns,
                                                   FSettings.Cluster, FTableName + LocalTableSuffix)
            : ClickHouseCreateStatement(FSettings.Database, table, FColumns, FOrderBy);
    TClickHouseHttp* answered = nullptr;
    const auto result = Send(server, create, std::string_view(), answered);
    if (!Report(*answered, result)) return false;
    LogInfo("Created table \"" + table + "\" on ClickHouse server " +
            answered->Endpoint().HostPort());
    return true;
}

bool TClickHouseDataWriterWorker::PrepareTableOn(TClickHouseHttp* server, const std::string& table,
                                                 bool distributed) {
    return CheckOrCreate(
        table, [&] { return CheckTable(server, table); },
        [&] { return CreateTable(server, table, distributed); });
}

bool TClickHouseDataWriterWorker::PrepareTable() {
    if (FSettings.Cluster.empty()) return PrepareTableOn(nullptr, FTableName, false);
    if (FTablesReady) {
        switch (CheckTable(nullptr, FTableName)) {
            case TTableCheck::Fits:
                return true;
            case TTableCheck::Failed:
                return false;
            case TTableCheck::Mismatch:
                return PrepareTableOn(nullptr, FTableName, true);  // reports it
            case TTableCheck::Missing:
                FTablesReady = false;
                break;
        }
    }
    // Every shard gets its local table first, then every server the Distributed table over
    // them, so that any of them takes the inserts and answers queries.
    const std::string local = FTableName + LocalTableSuffix;
    for (auto& server : FServers)
        if (ShouldGiveUp() || !PrepareTableOn(server.get(), local, false)) return false;
    const std::string distributed = FTableName;
    for (auto& server : FServers)
        if (ShouldGiveUp() || !PrepareTableOn(server.get(), distributed, true)) return false;
    FTablesReady = true;
    return true;
}

bool TClickHouseDataWriterWorker::InsertBatch() {
    FBody.Clear();
    AppendClickHouseCsvHeader(FBody, FColumns);
    for (const TRow& row : *FWriteBuffer) AppendClickHouseCsvRow(FBody, row, FColumns.size());
    TClickHouseHttp* answered = nullptr;
    const auto result =
        Send(nullptr, ClickHouseInsertStatement(FSettings.Database, FTableName, FColumns),
             std::string_view(FBody.Data(), FBody.Size()), answered);
    if (!Report(*answered, result)) {
        // A table gone from a shard is made again before the next try.
        FTablesReady = false;
        return false;
    }
    ReportRecovery(*answered);
    return true;
}

bool TClickHouseDataWriterWorker::Connect() {
    if (!FSettingsError.empty() || FServers.empty()) {
        ReportFailure(FSettingsError);
        return false;
    }
    return true;
}

std::string TClickHouseDataWriterWorker::NameTable() {
    FTablesReady = false;
    return TableNameFor(dkOther, MaxTableNameLength);
}

}  // namespace tallowmere
