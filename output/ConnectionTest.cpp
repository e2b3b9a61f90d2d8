#include "output/ConnectionTest.h"

#include <sqlext.h>

#include <chrono>

#include "output/ClickHouseSettings.h"
#include "output/TDatabaseKind.h"
#include "platform/ClickHouseHttp.h"
#include "platform/OdbcConnection.h"

namespace tallowmere {

namespace {

using namespace std::chrono_literals;

constexpr auto ConnectionTimeout = 30s;

std::string TrimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string EngineMessage(TDatabaseKind kind) {
    switch (kind) {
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
    if (!conn.Open(connectionString, ConnectionTimeout)) return {false, conn.ErrorMsg()};
    const std::string dbms = conn.InfoText(SQL_DBMS_NAME);
    const std::string version = conn.InfoText(SQL_DBMS_VER);
    std::string engine = dbms;
    if (!version.empty()) engine += (engine.empty() ? "" : " ") + version;
    std::string message = EngineMessage(DatabaseKindOf(ProviderNameOf(dbms)));
    if (!engine.empty()) message += " (" + engine + ")";
    return {true, message};
}

}  // namespace

TConnectionTestResult TestDatabaseConnection(const std::string& connectionString) {
    if (IsClickHouseConnectionString(connectionString)) return TestClickHouse(connectionString);
    return TestOdbc(connectionString);
}

}  // namespace tallowmere
