#include "platform/OdbcConnection.h"

#include <sqlext.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/OdbcDiagnostics.h"

namespace tallowmere {

// Returns false so that callers can record and return in one statement. Diagnostics belong to the
// handle, so call this before freeing it.
bool TOdbcConnection::Fail(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
    FErrorMsg = OdbcDiagnostics(type, handle, fallback);
    return false;
}

bool TOdbcConnection::Open(const std::string& connectionString, std::chrono::seconds loginTimeout) {
    Close();
    FEnv = TOdbcHandle::Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!FEnv) return Fail(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "No ODBC environment");
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(FEnv.Get(), SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        return Fail(SQL_HANDLE_ENV, FEnv.Get(), "ODBC 3 not available");
    FDbc = TOdbcHandle::Allocate(SQL_HANDLE_DBC, FEnv.Get());
    if (!FDbc) return Fail(SQL_HANDLE_ENV, FEnv.Get(), "No ODBC connection handle");
    SQLSetConnectAttr(
        FDbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(loginTimeout.count())), 0);
    // The driver may write the completed string back; it is not kept.
    std::vector<SQLCHAR> in(connectionString.begin(), connectionString.end());
    in.push_back(0);
    std::array<SQLCHAR, 1024> out{};
    SQLSMALLINT outLength = 0;
    // PostgreSQL's driver sets and reads the process's locale while it connects, and setlocale
    // is not safe beside another thread's: the streams' writer threads connect one at a time.
    static std::mutex connecting;
    SQLRETURN rc = SQL_ERROR;
    {
        const std::lock_guard one(connecting);
        rc =
            SQLDriverConnect(FDbc.Get(), nullptr, in.data(), SQL_NTS, out.data(),
                             static_cast<SQLSMALLINT>(out.size()), &outLength, SQL_DRIVER_NOPROMPT);
    }
    out.fill(0);
    if (!SQL_SUCCEEDED(rc)) {
        Fail(SQL_HANDLE_DBC, FDbc.Get(), "Connection failed");
        FDbc.Reset();
        FEnv.Reset();
        return false;
    }
    FOpen = true;
    FErrorMsg.clear();
    return true;
}

void TOdbcConnection::Close() {
    // A connected handle must be disconnected before it is freed, and freed before its
    // environment.
    if (FOpen) SQLDisconnect(FDbc.Get());
    FOpen = false;
    FDbc.Reset();
    FEnv.Reset();
}

bool TOdbcConnection::IsDead() {
    if (!FOpen) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    // A driver that cannot answer counts as alive; only a closed connection or a clear yes counts
    // as dead.
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(FDbc.Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
        return false;
    return dead == SQL_CD_TRUE;
}

std::string TOdbcConnection::InfoText(SQLUSMALLINT infoType) {
    if (!FOpen) return "";
    std::array<SQLCHAR, 512> value{};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(FDbc.Get(), infoType, value.data(),
                                  static_cast<SQLSMALLINT>(value.size()), &length)))
        return "";
    // A longer value is cut to 511 characters and still counts as success.
    return reinterpret_cast<const char*>(value.data());
}

unsigned TOdbcConnection::InfoNumber(SQLUSMALLINT infoType) {
    if (!FOpen) return 0;
    // For information types answered with a SQLUSMALLINT; 0 can also mean closed or failed.
    SQLUSMALLINT value = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(FDbc.Get(), infoType, &value, sizeof value, nullptr))) return 0;
    return value;
}

// With auto-commit off, statements gather in a transaction until EndTransaction; switching it on
// again commits an open one.
bool TOdbcConnection::SetAutoCommit(bool on) {
    const auto value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (SQL_SUCCEEDED(SQLSetConnectAttr(FDbc.Get(), SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(value), 0)))
        return true;
    return Fail(SQL_HANDLE_DBC, FDbc.Get(), "Transaction mode not set");
}

bool TOdbcConnection::EndTransaction(bool commit) {
    if (SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, FDbc.Get(), commit ? SQL_COMMIT : SQL_ROLLBACK)))
        return true;
    return Fail(SQL_HANDLE_DBC, FDbc.Get(), commit ? "Commit failed" : "Rollback failed");
}

}  // namespace tallowmere
