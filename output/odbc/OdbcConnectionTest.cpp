#include "output/odbc/OdbcConnectionTest.h"

#include <sqlext.h>

#include "config/DriverConnectionString.h"
#include "output/TTableDataWriterWorker.h"
#include "platform/OdbcConnection.h"

namespace tallowmere {

TConnectionTestResult TestOdbcConnection(const std::string& connectionString) {
    // The test waits for an answer as long as a writer waits for its connection.
    constexpr auto ConnectionTimeout = TTableDataWriterWorker::ConnectionTimeout;
    TOdbcConnection conn;
    if (!conn.Open(DriverConnectionString(connectionString), ConnectionTimeout))
        return {false, conn.ErrorMsg()};
    return {true, ConnectionTestMessage(conn.InfoText(SQL_DBMS_NAME), conn.InfoText(SQL_DBMS_VER))};
}

}  // namespace tallowmere
