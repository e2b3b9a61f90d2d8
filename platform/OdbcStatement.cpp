#include "platform/OdbcStatement.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/OdbcDiagnostics.h"

namespace tallowmere {

TOdbcStatement::TOdbcStatement(TOdbcConnection& connection)
    : FStmt(connection.IsOpen() ? TOdbcHandle::Allocate(SQL_HANDLE_STMT, connection.Handle())
                                : TOdbcHandle()) {
    if (!FStmt)
        FErrorMsg = connection.IsOpen() ? OdbcDiagnostics(SQL_HANDLE_DBC, connection.Handle(),
                                                          "No statement handle")
                                        : "Not connected";
}

bool TOdbcStatement::Check(SQLRETURN rc, const char* fallback) {
    if (SQL_SUCCEEDED(rc)) return true;
    FErrorMsg = FStmt ? OdbcDiagnostics(SQL_HANDLE_STMT, FStmt.Get(), fallback) : FErrorMsg;
    return false;
}

bool TOdbcStatement::SetQueryTimeout(std::chrono::seconds timeout) {
    if (!FStmt) return false;
    const auto value = static_cast<std::uintptr_t>(timeout.count());
    return Check(
        SQLSetStmtAttr(FStmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(value), 0),
        "Query timeout not set");
}

bool TOdbcStatement::ExecDirect(const std::string& sql) {
    if (!FStmt) return false;
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    const SQLRETURN rc = SQLExecDirect(FStmt.Get(), text.data(), SQL_NTS);
    // A statement that changes nothing (such as a delete of no rows) is not a failure.
    return rc == SQL_NO_DATA || Check(rc, "Statement failed");
}

bool TOdbcStatement::Prepare(const std::string& sql) {
    if (!FStmt) return false;
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    return Check(SQLPrepare(FStmt.Get(), text.data(), SQL_NTS), "Prepare failed");
}

int TOdbcStatement::ColumnCount() {
    SQLSMALLINT count = 0;
    if (!FStmt || !Check(SQLNumResultCols(FStmt.Get(), &count), "No result columns")) return -1;
    return count;
}

bool TOdbcStatement::DescribeColumns(std::vector<TOdbcColumn>& columns) {
    columns.clear();
    const int count = ColumnCount();
    if (count < 0) return false;
    for (int i = 1; i <= count; ++i) {
        std::array<SQLCHAR, 256> name{};
        SQLSMALLINT nameLength = 0, dataType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!Check(SQLDescribeCol(FStmt.Get(), static_cast<SQLUSMALLINT>(i), name.data(),
                                  static_cast<SQLSMALLINT>(name.size()), &nameLength, &dataType,
                                  &size, &digits, &nullable),
                   "Column not described"))
            return false;
        columns.push_back({reinterpret_cast<const char*>(name.data()), size});
    }
    return true;
}

TOdbcStatement::TFetch TOdbcStatement::Fetch() {
    if (!FStmt) return TFetch::Error;
    const SQLRETURN rc = SQLFetch(FStmt.Get());
    if (rc == SQL_NO_DATA) return TFetch::End;
    return Check(rc, "Fetch failed") ? TFetch::Row : TFetch::Error;
}

bool TOdbcStatement::GetText(int column, std::string& value, bool& isNull) {
    value.clear();
    isNull = false;
    std::array<char, 256> chunk{};
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(FStmt.Get(), static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, chunk.data(),
                       static_cast<SQLLEN>(chunk.size()), &indicator);
        if (rc == SQL_NO_DATA) return true;
        if (!Check(rc, "Value not read")) return false;
        if (indicator == SQL_NULL_DATA) {
            isNull = true;
            return true;
        }
        // A full chunk holds chunk.size() - 1 characters and its terminator.
        const std::size_t got =
            (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(chunk.size()))
                ? chunk.size() - 1
                : static_cast<std::size_t>(indicator);
        value.append(chunk.data(), got);
        if (rc == SQL_SUCCESS) return true;
    }
}

void TOdbcStatement::CloseCursor() {
    if (FStmt) SQLFreeStmt(FStmt.Get(), SQL_CLOSE);
}

bool TOdbcStatement::BindTextParameters(TOdbcTextParameters& params, std::size_t first,
                                        std::size_t count,
                                        const std::vector<std::size_t>& columnSizes) {
    if (!ResetParameters()) return false;
    for (std::size_t p = 0; p < params.Params(); ++p) {
        const std::size_t size = p < columnSizes.size() ? columnSizes[p] : params.Width(p);
        if (!BindTextParameter(p + 1, params, p, first, size)) return false;
    }
    return SetParameterSets(count);
}

bool TOdbcStatement::ResetParameters() {
    if (!FStmt) return false;
    SQLFreeStmt(FStmt.Get(), SQL_RESET_PARAMS);
    return true;
}

bool TOdbcStatement::BindTextParameter(std::size_t number, TOdbcTextParameters& params,
                                       std::size_t param, std::size_t row, std::size_t columnSize) {
    if (!FStmt) return false;
    const SQLULEN size = std::max<std::size_t>(1, columnSize);
    return Check(SQLBindParameter(FStmt.Get(), static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT,
                                  SQL_C_CHAR, SQL_VARCHAR, size, 0, params.Data(param, row),
                                  static_cast<SQLLEN>(params.Width(param) + 1),
                                  params.Indicator(param, row)),
                 "Parameter not bound");
}

bool TOdbcStatement::SetParameterSets(std::size_t count) {
    if (!FStmt) return false;
    FStatus.assign(count, SQL_PARAM_SUCCESS);
    FProcessed = count;
    FBoundRows = count;
    return Check(
               SQLSetStmtAttr(FStmt.Get(), SQL_ATTR_PARAMSET_SIZE,
                              reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(count)), 0),
               "Parameter array not set") &&
           Check(SQLSetStmtAttr(FStmt.Get(), SQL_ATTR_PARAM_STATUS_PTR, FStatus.data(), 0),
                 "Parameter status not set") &&
           Check(SQLSetStmtAttr(FStmt.Get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &FProcessed, 0),
                 "Parameter count not set");
}

bool TOdbcStatement::ExecutePrepared() {
    if (!FStmt) return false;
    const SQLRETURN rc = SQLExecute(FStmt.Get());
    // With parameter arrays a driver may report failed rows only in the status array.
    const bool allDone = SQL_SUCCEEDED(rc) && FProcessed >= FBoundRows &&
                         std::none_of(FStatus.begin(), FStatus.end(), [](SQLUSMALLINT s) {
                             return s == SQL_PARAM_ERROR || s == SQL_PARAM_UNUSED;
                         });
    if (!allDone) FErrorMsg = OdbcDiagnostics(SQL_HANDLE_STMT, FStmt.Get(), "Insert failed");
    // An insert returns no result set; one that does is closed so that the next can run.
    SQLFreeStmt(FStmt.Get(), SQL_CLOSE);
    return allDone;
}

}  // namespace tallowmere
