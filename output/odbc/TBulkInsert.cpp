#include "output/odbc/TBulkInsert.h"

#include <algorithm>
#include <chrono>

#include "output/odbc/DatabaseStatements.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcStatement.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr std::chrono::seconds InsertTimeout{10};

bool HasWord(const std::string& dbmsName, const char* word) {
    return UpperCaseAscii(dbmsName).find(word) != std::string::npos;
}

// One element of a PostgreSQL array literal: quoted, with backslash and double quote escaped.
void AppendArrayElement(std::string& literal, const SQLCHAR* data, SQLLEN length) {
    if (length == SQL_NULL_DATA) {
        literal += "NULL";
        return;
    }
    literal.push_back('"');
    for (SQLLEN i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '"' || c == '\\') literal.push_back('\\');
        literal.push_back(c);
    }
    literal.push_back('"');
}

}  // namespace

TInsertForm InsertFormOf(const std::string& dbmsName) {
    if (HasWord(dbmsName, "POSTGRESQL")) return TInsertForm::ifColumnArrays;
    if (HasWord(dbmsName, "SQLITE")) return TInsertForm::ifMultiRow;
    return TInsertForm::ifParameterArrays;
}

TBulkInsert::TBulkInsert(TOdbcConnection& conn, TInsertForm form, std::string table,
                         std::vector<std::string> columns, std::vector<std::size_t> sizes,
                         std::string quote, const TRowList& rows)
    : FConn(conn),
      FForm(form),
      FTable(std::move(table)),
      FColumns(std::move(columns)),
      FSizes(std::move(sizes)),
      FQuote(std::move(quote)),
      FRows(rows) {
    const std::size_t fields = FColumns.size();
    // Each parameter's slots are as wide as its longest value after the cut, not as its column,
    // which may be far wider in a table made by someone else.
    std::vector<std::size_t> widths(fields, 0);
    for (const TRow& row : FRows)
        for (std::size_t i = 0; i < fields && i < row.size(); ++i)
            widths[i] = std::max(widths[i], std::min(row[i].size(), FSizes[i]));
    FParams.Reset(FRows.size(), widths);
    // A row shorter than the header leaves its missing fields NULL.
    for (std::size_t r = 0; r < FRows.size(); ++r)
        for (std::size_t i = 0; i < fields && i < FRows[r].size(); ++i)
            FParams.Set(r, i, FRows[r][i]);
}

TBulkInsert::~TBulkInsert() = default;

bool TBulkInsert::Fail(const TOdbcStatement* stmt) {
    FErrorMsg = stmt != nullptr && !stmt->ErrorMsg().empty() ? stmt->ErrorMsg() : "Insert failed";
    return false;
}

TOdbcStatement* TBulkInsert::Statement(std::size_t rowsPerStatement) {
    auto& stmt = FStatements[rowsPerStatement];
    if (stmt) return stmt.get();
    auto made = std::make_unique<TOdbcStatement>(FConn);
    if (!made->SetQueryTimeout(InsertTimeout) ||
        !made->Prepare(InsertStatement(FTable, FColumns, FQuote, rowsPerStatement))) {
        Fail(made.get());
        FStatements.erase(rowsPerStatement);
        return nullptr;
    }
    stmt = std::move(made);
    return stmt.get();
}

bool TBulkInsert::Prepare() {
    return Statement(1) != nullptr;
}

bool TBulkInsert::InsertOne(std::size_t row) {
    TOdbcStatement* stmt = Statement(1);
    if (stmt == nullptr) return false;
    if (!stmt->BindTextParameters(FParams, row, 1, FSizes) || !stmt->ExecutePrepared())
        return Fail(stmt);
    return true;
}

bool TBulkInsert::Insert(std::size_t first, std::size_t count) {
    if (count == 0) return true;
    switch (FForm) {
        case TInsertForm::ifMultiRow:
            return InsertMultiRow(first, count);
        case TInsertForm::ifColumnArrays:
            return InsertColumnArrays(first, count);
        case TInsertForm::ifParameterArrays:
            break;
    }
    TOdbcStatement* stmt = Statement(1);
    if (stmt == nullptr) return false;
    if (!stmt->BindTextParameters(FParams, first, count, FSizes) || !stmt->ExecutePrepared())
        return Fail(stmt);
    return true;
}

bool TBulkInsert::InsertMultiRow(std::size_t first, std::size_t count) {
    const std::size_t fields = std::max<std::size_t>(1, FColumns.size());
    const std::size_t perStatement = std::max<std::size_t>(1, MultiRowMarkers / fields);
    for (std::size_t done = 0; done < count;) {
        const std::size_t rows = std::min(perStatement, count - done);
        TOdbcStatement* stmt = Statement(rows);
        if (stmt == nullptr || !stmt->ResetParameters()) return Fail(stmt);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t f = 0; f < FColumns.size(); ++f)
                if (!stmt->BindTextParameter(r * FColumns.size() + f + 1, FParams, f,
                                             first + done + r, FSizes[f]))
                    return Fail(stmt);
        if (!stmt->SetParameterSets(1) || !stmt->ExecutePrepared()) return Fail(stmt);
        done += rows;
    }
    return true;
}

bool TBulkInsert::InsertColumnArrays(std::size_t first, std::size_t count) {
    if (!FColumnArrayStatement) {
        auto made = std::make_unique<TOdbcStatement>(FConn);
        if (!made->SetQueryTimeout(InsertTimeout) ||
            !made->Prepare(ColumnArrayInsertStatement(FTable, FColumns, FQuote)))
            return Fail(made.get());
        FColumnArrayStatement = std::move(made);
    }
    std::vector<std::string> literals(FColumns.size());
    for (std::size_t f = 0; f < FColumns.size(); ++f) {
        std::string& literal = literals[f];
        literal.reserve(count * (FParams.Width(f) + 3) + 2);
        literal.push_back('{');
        for (std::size_t r = first; r < first + count; ++r) {
            if (r > first) literal.push_back(',');
            AppendArrayElement(literal, FParams.Data(f, r), *FParams.Indicator(f, r));
        }
        literal.push_back('}');
    }
    std::vector<std::size_t> widths;
    for (const std::string& literal : literals) widths.push_back(literal.size());
    FArrays.Reset(1, widths);
    for (std::size_t f = 0; f < literals.size(); ++f) FArrays.Set(0, f, literals[f]);
    TOdbcStatement& stmt = *FColumnArrayStatement;
    if (!stmt.BindTextParameters(FArrays, 0, 1, widths) || !stmt.ExecutePrepared())
        return Fail(&stmt);
    return true;
}

}  // namespace tallowmere
