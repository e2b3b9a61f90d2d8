/*
 * Asks the servers of a connection string for their version, one after another, and stops at the
 * first that answers, so success means that one server can be reached, not all. Settings that do
 * not parse end the test before any request is sent.
 */
#include "output/clickhouse/ClickHouseConnectionTest.h"

#include "output/TTableDataWriterWorker.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "platform/ClickHouseHttp.h"

namespace tallowmere {

namespace {

std::string TrimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

TConnectionTestResult TestClickHouseConnection(const std::string& connectionString) {
    // The test waits for an answer as long as a writer waits for its connection.
    constexpr auto ConnectionTimeout = TTableDataWriterWorker::ConnectionTimeout;
    TClickHouseSettings settings;
    std::string error;
    if (!ParseClickHouseSettings(connectionString, settings, error)) return {false, error};
    for (const TClickHouseEndpoint& endpoint : settings.Servers) {
        TClickHouseHttp server(endpoint, ConnectionTimeout, ConnectionTimeout);
        if (server.Post("SELECT version()", {}) == TClickHouseHttp::TResult::Ok)
            return {true, "Connected to ClickHouse database engine (" +
                              TrimmedLine(server.Response()) + ")"};
        // Parsing left error empty, so the separator appears only between messages, and the final
        // text covers each server tried.
        if (!error.empty()) error += "; ";
        error += server.ErrorMsg();
    }
    return {false, error};
}

}  // namespace tallowmere
