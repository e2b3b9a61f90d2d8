// One ODBC connection with its own environment: opened from a connection string without any
// prompt, closed (errors ignored) when the object goes. Used by one thread at a time.
#pragma once

#include <sql.h>

#include <chrono>
#include <string>

#include "platform/OdbcHandle.h"

namespace tallowmere {

class TOdbcConnection {
  public:
    TOdbcConnection() = default;
    ~TOdbcConnection() { Close(); }
    TOdbcConnection(const TOdbcConnection&) = delete;
    TOdbcConnection& operator=(const TOdbcConnection&) = delete;

    // Connects with the login timeout. False with ErrorMsg set when it cannot; the connection
    // string itself never appears in the message (it may hold a password).
    bool Open(const std::string& connectionString, std::chrono::seconds loginTimeout);
    // Disconnects and frees the handles; errors are ignored.
    void Close();
    bool IsOpen() const { return FOpen; }
    // True when the driver knows the link to the server is gone (a failed call then says
    // nothing about the data it carried).
    bool IsDead();

    // A text answer of SQLGetInfo (SQL_DBMS_NAME, SQL_DATABASE_NAME,
    // SQL_IDENTIFIER_QUOTE_CHAR, ...); "" when the driver gives none.
    std::string InfoText(SQLUSMALLINT infoType);
    // A 16-bit answer of SQLGetInfo (SQL_MAX_TABLE_NAME_LEN, ...); 0 when the driver gives none,
    // which for the limits means "no limit known".
    unsigned InfoNumber(SQLUSMALLINT infoType);

    // Autocommit off starts a transaction that EndTransaction commits or rolls back.
    bool SetAutoCommit(bool on);
    bool EndTransaction(bool commit);

    const std::string& ErrorMsg() const { return FErrorMsg; }
    void SetErrorMsg(std::string text) { FErrorMsg = std::move(text); }
    SQLHDBC Handle() const { return FDbc.Get(); }

  private:
    bool Fail(SQLSMALLINT type, SQLHANDLE handle, const char* fallback);

    TOdbcHandle FEnv;
    TOdbcHandle FDbc;
    bool FOpen = false;
    std::string FErrorMsg;
};

}  // namespace tallowmere
