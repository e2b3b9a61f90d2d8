#include "window/TConnectionTest.h"

#include <sqlext.h>

#include <chrono>

#include "output/TDatabaseKind.h"
#include "platform/OdbcConnection.h"

namespace tallowmere {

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
    {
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
