// One ODBC statement on an open connection: direct execution with its result set, and prepared
// execution over arrays of text parameters. Failures are values; ErrorMsg says what went wrong.
#pragma once

#include <sql.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/OdbcConnection.h"
#include "platform/OdbcHandle.h"
#include "platform/OdbcTextParameters.h"

namespace tallowmere {

struct TOdbcColumn {
    std::string Name;
    std::size_t Size = 0;  // the defined size (characters for text columns)
};

class TOdbcStatement {
public:
    explicit TOdbcStatement(TOdbcConnection& connection);
    TOdbcStatement(const TOdbcStatement&) = delete;
    TOdbcStatement& operator=(const TOdbcStatement&) = delete;

    bool IsValid() const { return static_cast<bool>(FStmt); }
    bool SetQueryTimeout(std::chrono::seconds timeout);

    // Runs the statement text; a result set, if any, is then open for the calls below.
    bool ExecDirect(const std::string& sql);
    bool Prepare(const std::string& sql);

    // Of the open result set. ColumnCount is -1 on failure.
    int ColumnCount();
    bool DescribeColumns(std::vector<TOdbcColumn>& columns);
    enum class TFetch { Row, End, Error };
    TFetch Fetch();
    // Column numbers count from 1, as in ODBC.
    bool GetText(int column, std::string& value, bool& isNull);
    void CloseCursor();

    // Binds rows [first, first + count) of the buffers as the parameter array of the prepared
    // statement; columnSizes[p] is the declared size of parameter p's column.
    bool BindTextParameters(TOdbcTextParameters& params, std::size_t first, std::size_t count,
                            const std::vector<std::size_t>& columnSizes);
    // The pieces of the above, for statements that take several rows' values at once: binds
    // marker number (from 1) to the value of param in row; then sets how many parameter sets
    // an execution runs (each bound value is the first of an array of that length).
    bool ResetParameters();
    bool BindTextParameter(std::size_t number, TOdbcTextParameters& params, std::size_t param,
                           std::size_t row, std::size_t columnSize);
    bool SetParameterSets(std::size_t count);
    // Executes the prepared statement once per bound row. True only when every row succeeded.
    bool ExecutePrepared();

    const std::string& ErrorMsg() const { return FErrorMsg; }
    SQLHSTMT Handle() const { return FStmt.Get(); }

private:
    bool Check(SQLRETURN rc, const char* fallback);

    TOdbcHandle FStmt;
    std::size_t FBoundRows = 0;
    std::vector<SQLUSMALLINT> FStatus;
    SQLULEN FProcessed = 0;
    std::string FErrorMsg;
};

}  // namespace tallowmere
