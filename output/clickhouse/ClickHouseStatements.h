// The statement texts of the ClickHouse writer. Names are quoted as ClickHouse quotes
// identifiers (backquotes, a backquote or backslash inside escaped with a backslash); values
// never appear in a statement, they travel in the body of the insert (Native or RowBinary).
#pragma once

#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/clickhouse/ClickHouseColumns.h"

namespace tallowmere {

std::string QuoteClickHouseName(const std::string& name);
// A string literal ('...', a quote or backslash inside escaped with a backslash).
std::string ClickHouseLiteral(const std::string& text);

// The header field the table is ordered by: the flow's start time where the stream has one;
// -1 when it has none.
int StartTimeField(const THeaderList& headers);

// The statements below take the table's layout (ClickHouseLayoutFor).

// Answers one line per column, tab-separated: name, type, ...
std::string ClickHouseDescribeStatement(const std::string& database, const std::string& table);
// A MergeTree partitioned by the day of the layout's time column and ordered by it.
std::string ClickHouseCreateStatement(const std::string& database, const std::string& table,
                                      const TClickHouseLayout& layout);
// The same columns, a Distributed table over the local tables of the cluster's shards, for
// queries (inserts go to the local tables).
std::string ClickHouseCreateDistributedStatement(const std::string& database,
                                                 const std::string& table,
                                                 const TClickHouseLayout& layout,
                                                 const std::string& cluster,
                                                 const std::string& localTable);
// The inserted columns, rows in the body in Native form (native) or in RowBinary.
std::string ClickHouseInsertStatement(const std::string& database, const std::string& table,
                                      const TClickHouseLayout& layout, bool native);
// The rollup table of a stream (SummingMergeTree by day and its keys) and the materialized view
// that fills it from every insert into source.
std::string ClickHouseCreateRollupStatement(const std::string& database, const std::string& table,
                                            const TClickHouseRollup& rollup);
std::string ClickHouseCreateRollupViewStatement(const std::string& database,
                                                const std::string& view, const std::string& table,
                                                const std::string& source,
                                                const TClickHouseRollup& rollup);
// The table's partitions (days "yyyymmdd") before firstKept, and the drop of one of them.
std::string ClickHouseOldPartitionsStatement(const std::string& database, const std::string& table,
                                             const std::string& firstKept);
std::string ClickHouseDropPartitionStatement(const std::string& database, const std::string& table,
                                             const std::string& partition);

// The column names of a DESCRIBE answer (TabSeparated, escapes undone) with their types.
struct TClickHouseColumn {
    std::string Name;
    std::string Type;
};
std::vector<TClickHouseColumn> ParseClickHouseDescribe(const std::string& answer);

}  // namespace tallowmere
