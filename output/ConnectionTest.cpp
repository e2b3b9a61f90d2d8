#include "output/ConnectionTest.h"

#include <sqlext.h>

#include "config/DriverConnectionString.h"
#include "output/TTableDataWriterWorker.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "output/odbc/TDatabaseKind.h"
#include "platform/ClickHouseHttp.h"
#include "platform/OdbcConnection.h"

namespace tallowmere {

namespace {

// The test waits for an answer as long as a writer waits for its connection.
constexpr auto ConnectionTimeout = TTableDataWriterWorker::ConnectionTimeout;

std::string TrimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

TConnectionTestResult TestClickHouse(const std::string& connectionString) {
    TClickHouseSettings settings;
    std::string error;
    if (!ParseClickHouseSettings(connectionString, settings, error)) return {false, error};
    for (const TClickHouseEndpoint& endpoint : settings.Servers) {
        TClickHouseHttp server(endpoint, ConnectionTimeout, ConnectionTimeout);
        if (server.Post("SELECT version()", {}) == TClickHouseHttp::TResult::Ok)
            return {true, "Connected to ClickHouse database engine (" +
                              TrimmedLine(server.Response()) + ")"};
        if (!error.empty()) error += "; ";
        error += server.ErrorMsg();
    }
    return {false, error};
}

TConnectionTestResult TestOdbc(const std::string& connectionString) {
    TOdbcConnection conn;
    if (!conn.Open(DriverConnectionString(connectionString), ConnectionTimeout))
        return {false, conn.ErrorMsg()};
    return {true, ConnectionTestMessage(conn.InfoText(SQL_DBMS_NAME), conn.InfoText(SQL_DBMS_VER))};
}

}  // namespace

std::string EngineMessage(const std::string& ProviderName) {
    switch (DatabaseKindOf(ProviderName)) {
        case dkOracle:
            return "Connected to ORACLE database engine";
        case dkMySql:
            return "Connected to MySql database engine";
        case dkAccess:
            return "Connected to MS JET/ACE database engine";
        case dkSqlServer:
            return "Connected to SQL SERVER database engine";
        case dkOther:
            break;
    }
    return "Connected to an unknown database engine";
}

std::string ConnectionTestMessage(const std::string& DbmsName, const std::string& DbmsVersion) {
    std::string engine = DbmsName.empty() ? "engine name not reported" : DbmsName;
    if (!DbmsVersion.empty()) engine += " " + DbmsVersion;
    return EngineMessage(ProviderNameOf(DbmsName)) + " (" + engine + ")";
}

TConnectionTestResult TestDatabaseConnection(const std::string& connectionString) {
    if (IsClickHouseConnectionString(connectionString)) return TestClickHouse(connectionString);
    return TestOdbc(connectionString);
}

}  // namespace tallowmere
