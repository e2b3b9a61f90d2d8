/*
 * Builds the SQL texts the ClickHouse writer posts and reads back tab-separated answers such as
 * that of DESCRIBE. The functions keep no state: each result depends on the arguments alone. Names
 * pass through QuoteClickHouseName and string values through ClickHouseLiteral, which share one
 * escaping helper, while column types and definitions are SQL already and go in unquoted. The
 * layout ties the statements together: a create lists all its columns, an insert only the leading
 * ones that the body carries.
 */
#include "output/clickhouse/ClickHouseStatements.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tallowmere {

namespace {

// Field names that carry a flow's start time, in every layout the decoders produce.
constexpr std::array<std::string_view, 6> StartTimeNames{"StartTime",
                                                         "FIRST_SWITCHED",
                                                         "flowStartSeconds",
                                                         "flowStartMilliseconds",
                                                         "flowStartMicroseconds",
                                                         "flowStartNanoseconds"};

// Backslashes are escaped along with the quote; otherwise a text ending in a backslash would
// swallow the closing quote. With a single quote, it's becomes 'it\'s'. The reserve covers the
// worst case, each character escaped plus the two quotes.
std::string Escaped(const std::string& text, char quote) {
    std::string out;
    out.reserve(2 * text.size() + 2);
    out += quote;
    for (char c : text) {
        if (c == quote || c == '\\') out += '\\';
        out += c;
    }
    out += quote;
    return out;
}

// The two names are quoted apart, so a dot inside a name stays part of it: database a.b and table
// c give `a.b`.`c`.
std::string Qualified(const std::string& database, const std::string& table) {
    return QuoteClickHouseName(database) + "." + QuoteClickHouseName(table);
}

// The columns of a table: every column typed, the computed ones with their definition
// unless plain (a Distributed table reads them from the local tables as they are).
std::string ColumnList(const TClickHouseLayout& layout, bool plain) {
    std::string list = " (";
    for (std::size_t i = 0; i < layout.Columns.size(); ++i) {
        const TClickHouseTableColumn& column = layout.Columns[i];
        if (i > 0) list += ", ";
        list += QuoteClickHouseName(column.Name) + " " + column.Type;
        if (!plain && !column.Defined.empty()) list += " " + column.Defined;
    }
    return list + ")";
}

// TabSeparated escapes of one field undone.
std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing after it to decode and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        // The escaped character is consumed together with its backslash, so an escaped backslash
        // followed by n yields a backslash and an n, not a line feed.
        const char c = field[++i];
        switch (c) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case '0':
                out.push_back('\0');
                break;
            // Covers the escaped backslash and quote, which stand for themselves; an unknown
            // escape just loses its backslash.
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}

}  // namespace

std::string QuoteClickHouseName(const std::string& name) {
    return Escaped(name, '`');
}

std::string ClickHouseLiteral(const std::string& text) {
    return Escaped(text, '\'');
}

int StartTimeField(const THeaderList& headers) {
    // The headers are the outer loop, so the first matching field of the row wins, whatever the
    // order of StartTimeNames. Names must match in letter case too.
    for (std::size_t i = 0; i < headers.size(); ++i)
        for (std::string_view name : StartTimeNames)
            if (headers[i].Name == name) return static_cast<int>(i);
    return -1;
}

std::string ClickHouseDescribeStatement(const std::string& database, const std::string& table) {
    return "DESCRIBE TABLE " + Qualified(database, table) + " FORMAT TabSeparated";
}

std::string ClickHouseCreateStatement(const std::string& database, const std::string& table,
                                      const TClickHouseLayout& layout) {
    const std::string time = QuoteClickHouseName(layout.TimeColumn);
    // An existing table makes this succeed without a change, whatever its columns are, so a caller
    // that cares must compare them with DESCRIBE. One partition per day lets old data be dropped
    // by whole partitions.
    return "CREATE TABLE IF NOT EXISTS " + Qualified(database, table) + ColumnList(layout, false) +
           " ENGINE = MergeTree PARTITION BY toYYYYMMDD(" + time + ") ORDER BY " + time;
}

std::string ClickHouseCreateDistributedStatement(const std::string& database,
                                                 const std::string& table,
                                                 const TClickHouseLayout& layout,
                                                 const std::string& cluster,
                                                 const std::string& localTable) {
    // The engine takes cluster, database and table as string arguments, hence literals and not
    // quoted names. rand() is the sharding key, which matters only for rows inserted through this
    // table.
    return "CREATE TABLE IF NOT EXISTS " + Qualified(database, table) + ColumnList(layout, true) +
           " ENGINE = Distributed(" + ClickHouseLiteral(cluster) + ", " +
           ClickHouseLiteral(database) + ", " + ClickHouseLiteral(localTable) + ", rand())";
}

std::string ClickHouseInsertStatement(const std::string& database, const std::string& table,
                                      const TClickHouseLayout& layout, bool native) {
    std::string list;
    // Only the first Inserted columns are named; the server fills the rest from their definitions.
    // RowBinary carries no names, so the body must hold the values in just this order.
    for (std::size_t i = 0; i < layout.Inserted; ++i) {
        if (i > 0) list += ",";
        list += QuoteClickHouseName(layout.Columns[i].Name);
    }
    return "INSERT INTO " + Qualified(database, table) + " (" + list + ") FORMAT " +
           (native ? "Native" : "RowBinary");
}

std::string ClickHouseCreateRollupStatement(const std::string& database, const std::string& table,
                                            const TClickHouseRollup& rollup) {
    std::string columns, keys, sums;
    for (const TClickHouseTableColumn& column : rollup.Columns)
        columns +=
            (columns.empty() ? "" : ", ") + QuoteClickHouseName(column.Name) + " " + column.Type;
    for (const std::string& key : rollup.Keys)
        keys += (keys.empty() ? "" : ", ") + QuoteClickHouseName(key);
    for (const std::string& sum : rollup.Sums)
        sums += (sums.empty() ? "" : ", ") + QuoteClickHouseName(sum);
    // Rows with equal ORDER BY keys have their sums columns added up when parts merge. That
    // happens in the background, so a query must still group and sum. The partition expression
    // needs a column called Time among rollup.Columns.
    return "CREATE TABLE IF NOT EXISTS " + Qualified(database, table) + " (" + columns +
           ") ENGINE = SummingMergeTree((" + sums +
           ")) PARTITION BY toYYYYMMDD(`Time`) ORDER BY (" + keys + ")";
}

std::string ClickHouseCreateRollupViewStatement(const std::string& database,
                                                const std::string& view, const std::string& table,
                                                const std::string& source,
                                                const TClickHouseRollup& rollup) {
    std::string select;
    // Here Defined is an expression over the source's columns. The alias matters: the view's
    // results reach the target table's columns by name.
    for (const TClickHouseTableColumn& column : rollup.Columns)
        select += (select.empty() ? "" : ", ") + column.Defined + " AS " +
                  QuoteClickHouseName(column.Name);
    return "CREATE MATERIALIZED VIEW IF NOT EXISTS " + Qualified(database, view) + " TO " +
           Qualified(database, table) + " AS SELECT " + select + " FROM " +
           Qualified(database, source);
}

std::string ClickHouseOldPartitionsStatement(const std::string& database, const std::string& table,
                                             const std::string& firstKept) {
    // A partition usually has several parts, hence DISTINCT; parts already replaced by a merge are
    // not active. The ids are compared as text, which works because yyyymmdd has a fixed width:
    // within a year, 0131 sorts before 0201.
    return "SELECT DISTINCT partition_id FROM system.parts WHERE active AND database = " +
           ClickHouseLiteral(database) + " AND table = " + ClickHouseLiteral(table) +
           " AND partition_id < " + ClickHouseLiteral(firstKept) + " FORMAT TabSeparated";
}

std::string ClickHouseDropPartitionStatement(const std::string& database, const std::string& table,
                                             const std::string& partition) {
    // The ID form takes the partition_id text as system.parts shows it, so the value read by the
    // statement above can be passed on unchanged.
    return "ALTER TABLE " + Qualified(database, table) + " DROP PARTITION ID " +
           ClickHouseLiteral(partition);
}

std::vector<TClickHouseColumn> ParseClickHouseDescribe(const std::string& answer) {
    std::vector<TClickHouseColumn> columns;
    std::string_view rest = answer;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Without a further line feed, end is npos and substr takes all that is left, so a last
        // line lacking its line feed is still read.
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        // A line without a tab gets an empty type, so an answer of a single column can be read
        // here as well, with its value in Name.
        const std::string_view type = tab == std::string_view::npos ? "" : line.substr(tab + 1);
        // Fields are split at raw tabs before the escapes are undone, because a tab inside a value
        // arrives escaped and must not split it. Fields after the type are dropped: id, UInt32 and
        // two empty fields give Name id and Type UInt32.
        columns.push_back(
            {Unescaped(line.substr(0, tab)), Unescaped(type.substr(0, type.find('\t')))});
    }
    return columns;
}

}  // namespace tallowmere
