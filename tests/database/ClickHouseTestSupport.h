// The ClickHouse servers of the test run (one alone, two shards of a cluster, one that tests stop
// and start), and an inspector that reads their tables through an HTTP client of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "decoding/FlowRow.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "output/clickhouse/ClickHouseStatements.h"
#include "platform/ClickHouseHttp.h"

namespace tallowmere::testing {

// Stops or starts one ClickHouse server of the test run ("stop-clickhouse"/"start-clickhouse").
inline bool ClickHouseServerAction(const std::string& action, const std::string& name) {
    // The variable is unset when the test run did not start the servers; there is then nothing to
    // stop or start, and the caller gets false.
    const char* file = std::getenv("TM_DB_SERVERS_FILE");
    if (file == nullptr) return false;
    std::string state = file;
    // The script is given the folder that holds the file: "/tmp/run/servers" becomes "/tmp/run".
    state = state.substr(0, state.rfind('/'));
    // TM_SOURCE_DIR must be a string literal, since it is joined to its neighbours at compile
    // time. The paths are quoted for the shell, but action and name are not, so both must be
    // single plain words.
    const std::string command = "bash '" TM_SOURCE_DIR "/scripts/db-servers.sh' " + action + " '" +
                                state + "' " + name + " >/dev/null 2>&1";
    // The call blocks until the script has ended, and 0 means that it ran and reported success.
    return std::system(command.c_str()) == 0;
}

// TabSeparated lines into rows of unescaped fields.
inline std::vector<TRow> ParseTabSeparated(const std::string& text) {
    std::vector<TRow> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts as a row. An empty text gives no rows, but an
        // empty line gives a row with one empty field, as a single empty string column is sent.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        TRow row;
        std::string value;
        // The index runs one past the end so that the last field is closed by the same branch as
        // those before a tab. The length is tested first, so the line is not read at that
        // position.
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == '\t') {
                row.push_back(value);
                value.clear();
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                // The increment consumes the escaped character, so an escaped tab becomes part of
                // the value while a raw one ends the field. A character not listed stands for
                // itself, which covers the backslash and the quote.
                const char c = line[++i];
                value.push_back(c == 'n'   ? '\n'
                                : c == 't' ? '\t'
                                : c == 'r' ? '\r'
                                : c == '0' ? '\0'
                                : c == 'b' ? '\b'
                                : c == 'f' ? '\f'
                                           : c);
            } else {
                value.push_back(line[i]);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Everything read here passes through Exec, and Query turns the response into rows. A failed
// statement yields an empty result, just as a query without rows does, so a test that must tell
// them apart checks IsOpen or LastError.
class TClickHouseInspector {
  public:
    // A connection string that does not parse leaves FServer null, and each request then fails.
    // With several servers listed only the first is asked, so a test that looks at two shards
    // needs an inspector for each.
    explicit TClickHouseInspector(const std::string& connectionString) {
        TClickHouseSettings settings;
        std::string error;
        if (ParseClickHouseSettings(connectionString, settings, error))
            FServer = std::make_unique<TClickHouseHttp>(
                settings.Servers.at(0), std::chrono::seconds(10), std::chrono::seconds(60));
    }
    // Sends a real query on each call, so the answer follows a server that is stopped and started
    // while the inspector lives.
    bool IsOpen() { return FServer && Exec("SELECT 1"); }

    bool Exec(const std::string& sql) {
        if (!FServer) return false;
        return FServer->Post(sql, {}) == TClickHouseHttp::TResult::Ok;
    }
    std::string LastError() const { return FServer ? FServer->ErrorMsg() : "no server"; }
    std::vector<TRow> Query(const std::string& sql) {
        // The format is appended to the text, so callers pass a statement without a FORMAT clause
        // or a closing semicolon.
        if (!Exec(sql + " FORMAT TabSeparated")) return {};
        return ParseTabSeparated(FServer->Response());
    }
    std::string Value(const std::string& sql) {
        const auto rows = Query(sql);
        return rows.empty() || rows[0].size() == 0 ? "" : std::string(rows[0][0]);
    }

    std::string Version() { return Value("SELECT version()"); }

    // Tables of the current database whose names start with prefix, sorted.
    std::vector<std::string> Tables(const std::string& prefix) {
        // startsWith compares the prefix literally; LIKE would take its underscores as wildcards.
        // Tables that add a suffix to a stream's name, such as "_2" or "_local", are returned too.
        std::vector<std::string> names;
        for (const TRow& row : Query("SELECT name FROM system.tables WHERE database = "
                                     "currentDatabase() AND startsWith(name, " +
                                     ClickHouseLiteral(prefix) + ") ORDER BY name"))
            names.emplace_back(row[0]);
        return names;
    }
    std::vector<TClickHouseColumn> Columns(const std::string& table) {
        std::vector<TClickHouseColumn> columns;
        // DESCRIBE gives name and type as the first two fields, in the table's column order; what
        // follows them is ignored.
        for (const TRow& row : Query("DESCRIBE TABLE " + QuoteClickHouseName(table)))
            columns.push_back({std::string(row[0]), std::string(row[1])});
        return columns;
    }
    // The table's engine and sorting key, as system.tables gives them.
    std::string Engine(const std::string& table) {
        return Value(
            "SELECT engine FROM system.tables WHERE database = currentDatabase() AND "
            "name = " +
            ClickHouseLiteral(table));
    }
    std::string SortingKey(const std::string& table) {
        return Value(
            "SELECT sorting_key FROM system.tables WHERE database = currentDatabase() "
            "AND name = " +
            ClickHouseLiteral(table));
    }

    // Every row as the files show it (each column's value converted back to the text of its
    // field's kind), sorted by their texts.
    std::vector<TRow> RowsAsText(const std::string& table, const THeaderList& headers,
                                 const std::vector<std::string>& columns) {
        // headers[i] supplies the kind and columns[i] the name, so columns needs at least as many
        // entries as headers. The names are separate because a repeated field has a column name of
        // its own, such as IN_BYTES_2.
        std::string list;
        for (std::size_t i = 0; i < headers.size(); ++i) {
            if (!list.empty()) list += ",";
            list += ClickHouseTextOf(QuoteClickHouseName(columns[i]), headers[i].Kind);
        }
        std::vector<TRow> rows = Query("SELECT " + list + " FROM " + QuoteClickHouseName(table));
        // The server promises no row order without ORDER BY. Sorting here uses the same comparison
        // as the tests' expected rows, and keeps duplicates visible.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The ClickHouse expression that turns a column of the kind back into the files' text.
    static std::string ClickHouseTextOf(const std::string& column, TFieldKind kind) {
        const std::string time = "formatDateTime(" + column + ", '%Y%m%d%H%M%S')";
        switch (kind) {
            case TFieldKind::fkDecimal:
                return "toString(" + column + ")";
            case TFieldKind::fkIPv4:
                return "IPv4NumToString(" + column + ")";
            case TFieldKind::fkIPv6: {
                // hex gives 32 digits for the 16 bytes and substring counts from 1, so the groups
                // start at 1, 5, 9 and so on to 29. This keeps leading zeros and capitals, as in
                // 2001:0DB8:0000, where IPv6NumToString would shorten the address.
                std::string groups = "concat(";
                for (int i = 0; i < 8; ++i)
                    groups += (i > 0 ? ", ':', " : "") + std::string("substring(hex(") + column +
                              "), " + std::to_string(4 * i + 1) + ", 4)";
                return groups + ")";
            }
            case TFieldKind::fkMac:
                return "MACNumToString(" + column + ")";
            case TFieldKind::fkTime:
                return time;
            case TFieldKind::fkTimeOrEmpty:
                // An empty time is stored as NULL, and the files show it as an empty text.
                return "ifNull(" + time + ", '')";
            case TFieldKind::fkNumberList:
                // [64496,64497,64999] becomes "64496 64497 64999"; the numbers must be made
                // strings first because arrayStringConcat joins only strings.
                return "arrayStringConcat(arrayMap(x -> toString(x), " + column + "), ' ')";
            default:
                return column;
        }
    }
    // The table's partitions (days), sorted.
    std::vector<std::string> Partitions(const std::string& table) {
        std::vector<std::string> days;
        // A day can have several parts, hence DISTINCT, and parts already merged into others stay
        // listed for a while, hence active.
        for (const TRow& row : Query("SELECT DISTINCT partition_id FROM system.parts WHERE active "
                                     "AND database = currentDatabase() AND table = " +
                                     ClickHouseLiteral(table) + " ORDER BY partition_id"))
            days.emplace_back(row[0]);
        return days;
    }
    std::string PartitionKey(const std::string& table) {
        return Value(
            "SELECT partition_key FROM system.tables WHERE database = currentDatabase() "
            "AND name = " +
            ClickHouseLiteral(table));
    }

    // The named columns of every row, sorted by their texts.
    std::vector<TRow> Rows(const std::string& table, const std::vector<std::string>& columns) {
        std::string list;
        for (const std::string& column : columns) {
            if (!list.empty()) list += ",";
            list += QuoteClickHouseName(column);
        }
        std::vector<TRow> rows = Query("SELECT " + list + " FROM " + QuoteClickHouseName(table));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::size_t RowCount(const std::string& table) {
        const std::string count = Value("SELECT count() FROM " + QuoteClickHouseName(table));
        // An empty text means that the query failed, as count() itself always returns a row; such
        // a failure is also reported as 0.
        return count.empty() ? 0 : std::stoull(count);
    }
    void DropTables(const std::string& prefix) {
        // The list of names is complete before the first DROP, so the drops can use the same
        // client. Only this server's tables go: the shards of a cluster are cleared one by one.
        for (const std::string& table : Tables(prefix))
            Exec("DROP TABLE " + QuoteClickHouseName(table));
    }

  private:
    std::unique_ptr<TClickHouseHttp> FServer;
};

}  // namespace tallowmere::testing
