#include "window/TConnectionTest.h"

#include <sqlext.h>

#include <chrono>

#include "output/ClickHouseSettings.h"
#include "output/TDatabaseKind.h"
#include "platform/ClickHouseHttp.h"
#include "platform/OdbcConnection.h"

namespace tallowmere {

namespace {

// ClickHouse has no ODBC driver here: its HTTP interface is asked for its version instead, each
// listed server in turn until one answers.
void TestClickHouse(const std::string& ConnectionString, TLogger& Logger) {
    TClickHouseSettings settings;
    std::string error;
    if (!ParseClickHouseSettings(ConnectionString, settings, error)) {
        Logger.Log(lsError, error);
        return;
    }
    const std::chrono::seconds timeout(TConnectionTest::LoginTimeoutSeconds);
    for (const TClickHouseEndpoint& server : settings.Servers) {
        TClickHouseHttp http(server, timeout, timeout);
        switch (http.Post("SELECT version()", "")) {
            case TClickHouseHttp::TResult::Ok: {
                std::string version = http.Response();
                while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
                    version.pop_back();
                Logger.Log(lsSuccess, ConnectionTestMessage("ClickHouse", version));
                return;
            }
            case TClickHouseHttp::TResult::Refused:
                Logger.Log(lsError, http.ErrorMsg());
                return;
            case TClickHouseHttp::TResult::Unreachable:
                error = http.ErrorMsg();
                break;
        }
    }
    Logger.Log(lsError, error.empty() ? "No ClickHouse server is named" : error);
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
        default:
            return "Connected to an unknown database engine";
    }
}

std::string ConnectionTestMessage(const std::string& DbmsName, const std::string& DbmsVersion) {
    std::string engine = DbmsName.empty() ? "engine name not reported" : DbmsName;
    if (!DbmsVersion.empty()) engine += " " + DbmsVersion;
    return EngineMessage(ProviderNameOf(DbmsName)) + " (" + engine + ")";
}

TConnectionTest::~TConnectionTest() {
    if (FThread.joinable()) FThread.join();
}

bool TConnectionTest::Start(std::string ConnectionString, std::function<void()> OnDone) {
    if (FRunning.exchange(true)) return false;
    if (FThread.joinable()) FThread.join();  // the previous attempt has ended
    FThread = std::thread([this, cs = std::move(ConnectionString), done = std::move(OnDone)] {
        Execute(cs, done);
    });
    return true;
}

void TConnectionTest::Execute(const std::string& ConnectionString,
                              const std::function<void()>& OnDone) {
    if (IsClickHouseConnectionString(ConnectionString)) {
        TestClickHouse(ConnectionString, FLogger);
    } else {
        TOdbcConnection connection;
        if (connection.Open(ConnectionString, std::chrono::seconds(LoginTimeoutSeconds))) {
            FLogger.Log(lsSuccess, ConnectionTestMessage(connection.InfoText(SQL_DBMS_NAME),
                                                         connection.InfoText(SQL_DBMS_VER)));
        } else {
            FLogger.Log(lsError, connection.ErrorMsg());
        }
    }
    FRunning = false;
    if (OnDone) OnDone();
}

}  // namespace tallowmere
