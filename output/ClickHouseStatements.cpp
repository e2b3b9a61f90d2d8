#include "output/ClickHouseStatements.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace tallowmere {

namespace {

// Field names that carry a flow's start time, in every layout the decoders produce.
constexpr std::array<std::string_view, 6> StartTimeNames{
    "StartTime",          "FIRST_SWITCHED",        "flowStartSeconds",
    "flowStartMilliseconds", "flowStartMicroseconds", "flowStartNanoseconds"};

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

std::string Qualified(const std::string& database, const std::string& table) {
    return QuoteClickHouseName(database) + "." + QuoteClickHouseName(table);
}

// The quoted names, each followed by suffix, between separators.
std::string NameList(const std::vector<std::string>& columns, const char* separator,
                     const char* suffix = "") {
    std::string list;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) list += separator;
        list += QuoteClickHouseName(columns[i]) + suffix;
    }
    return list;
}

std::string ColumnList(const std::vector<std::string>& columns) {
    return " (" + NameList(columns, ", ", " String") + ")";
}

// TabSeparated escapes of one field undone.
std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char c = field[++i];
        switch (c) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '0': out.push_back('\0'); break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

char* PutQuoted(char* p, std::string_view value) {
    *p++ = '"';
    if (value.empty()) {
        // An empty view may have no storage at all: nothing to look at or copy.
    } else if (std::memchr(value.data(), '"', value.size()) == nullptr) {
        std::memcpy(p, value.data(), value.size());
        p += value.size();
    } else {
        for (char c : value) {
            if (c == '"') *p++ = '"';
            *p++ = c;
        }
    }
    *p++ = '"';
    return p;
}

}  // namespace

std::string QuoteClickHouseName(const std::string& name) {
    return Escaped(name, '`');
}

std::string ClickHouseLiteral(const std::string& text) {
    return Escaped(text, '\'');
}

int StartTimeField(const THeaderList& headers) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        for (std::string_view name : StartTimeNames)
            if (headers[i].Name == name) return static_cast<int>(i);
    return -1;
}

std::string ClickHouseDescribeStatement(const std::string& database, const std::string& table) {
    return "DESCRIBE TABLE " + Qualified(database, table) + " FORMAT TabSeparated";
}

std::string ClickHouseCreateStatement(const std::string& database, const std::string& table,
                                      const std::vector<std::string>& columns,
                                      const std::string& orderBy) {
    std::string order = "tuple()";
    if (!orderBy.empty()) {
        order = "(";
        order += QuoteClickHouseName(orderBy);
        order += ")";
    }
    return "CREATE TABLE IF NOT EXISTS " + Qualified(database, table) + ColumnList(columns) +
           " ENGINE = MergeTree ORDER BY " + order;
}

std::string ClickHouseCreateDistributedStatement(const std::string& database,
                                                 const std::string& table,
                                                 const std::vector<std::string>& columns,
                                                 const std::string& cluster,
                                                 const std::string& localTable) {
    return "CREATE TABLE IF NOT EXISTS " + Qualified(database, table) + ColumnList(columns) +
           " ENGINE = Distributed(" + ClickHouseLiteral(cluster) + ", " +
           ClickHouseLiteral(database) + ", " + ClickHouseLiteral(localTable) + ", rand())";
}

std::string ClickHouseInsertStatement(const std::string& database, const std::string& table,
                                      const std::vector<std::string>& columns) {
    return "INSERT INTO " + Qualified(database, table) + " (" + NameList(columns, ",") +
           ") FORMAT CSVWithNames";
}

std::vector<TClickHouseColumn> ParseClickHouseDescribe(const std::string& answer) {
    std::vector<TClickHouseColumn> columns;
    std::string_view rest = answer;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        const std::string_view type = tab == std::string_view::npos ? "" : line.substr(tab + 1);
        columns.push_back({Unescaped(line.substr(0, tab)), Unescaped(type.substr(0, type.find('\t')))});
    }
    return columns;
}

void AppendClickHouseCsvHeader(TLineBuffer& out, const std::vector<std::string>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& name = columns[i];
        char* p = out.Reserve(2 * name.size() + 3);
        char* start = p;
        if (i > 0) *p++ = ',';
        p = PutQuoted(p, name);
        out.Commit(static_cast<std::size_t>(p - start));
    }
    *out.Reserve(1) = '\n';
    out.Commit(1);
}

void AppendClickHouseCsvRow(TLineBuffer& out, const TRow& row, std::size_t fields) {
    // Room for the worst case: every byte a double quote, every value quoted, a separator each.
    std::size_t room = 3 * fields + 1;
    const std::size_t present = std::min(row.size(), fields);
    for (std::size_t i = 0; i < present; ++i) room += 2 * row[i].size();
    char* p = out.Reserve(room);
    char* start = p;
    for (std::size_t i = 0; i < fields; ++i) {
        if (i > 0) *p++ = ',';
        p = PutQuoted(p, i < present ? row[i] : std::string_view());
    }
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
}

}  // namespace tallowmere
