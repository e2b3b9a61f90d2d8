// The statement texts of the ClickHouse writer. Names are quoted as ClickHouse quotes
// identifiers (backquotes, a backquote or backslash inside escaped with a backslash); values
// never appear in a statement, they travel as CSV in the body of the insert.
#pragma once

#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/TLineBuffer.h"

namespace tallowmere {

std::string QuoteClickHouseName(const std::string& name);
// A string literal ('...', a quote or backslash inside escaped with a backslash).
std::string ClickHouseLiteral(const std::string& text);

// The header field the table is ordered by: the flow's start time where the stream has one;
// -1 when it has none.
int StartTimeField(const THeaderList& headers);

// The statements below take the table's column names, one per header field in header order (see
// ColumnNames: repeated field names made unique); orderBy is the column the table is ordered by,
// or empty.

// Answers one line per column, tab-separated: name, type, ...
std::string ClickHouseDescribeStatement(const std::string& database, const std::string& table);
// One String column per field, MergeTree ordered by orderBy (or unordered).
std::string ClickHouseCreateStatement(const std::string& database, const std::string& table,
                                      const std::vector<std::string>& columns,
                                      const std::string& orderBy);
// The same columns, a Distributed table over the local tables of the cluster's shards, rows
// spread at random.
std::string ClickHouseCreateDistributedStatement(const std::string& database,
                                                 const std::string& table,
                                                 const std::vector<std::string>& columns,
                                                 const std::string& cluster,
                                                 const std::string& localTable);
std::string ClickHouseInsertStatement(const std::string& database, const std::string& table,
                                      const std::vector<std::string>& columns);

// The column names of a DESCRIBE answer (TabSeparated, escapes undone) with their types.
struct TClickHouseColumn {
    std::string Name;
    std::string Type;
};
std::vector<TClickHouseColumn> ParseClickHouseDescribe(const std::string& answer);

// CSV of the body of an insert: the header line, then one line per row; every value between
// double quotes, inner double quotes doubled, so that ClickHouse reads back exactly the bytes
// of the value. A row shorter than the header gets empty values for its missing fields; values
// beyond the header are left out.
void AppendClickHouseCsvHeader(TLineBuffer& out, const std::vector<std::string>& columns);
void AppendClickHouseCsvRow(TLineBuffer& out, const TRow& row, std::size_t fields);

}  // namespace tallowmere
