#include "output/odbc/DatabaseStatements.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "decoding/Protocols.h"
#include "logging/LocalTimestamp.h"
#include "output/SourceName.h"
#include "text/TextRules.h"

namespace tallowmere {

std::string SqlLiteral(const std::string& text, TDatabaseKind kind) {
    std::string literal = "'";
    for (char c : text) {
        if (c == '\'' || (c == '\\' && kind == dkMySql)) literal.push_back(c);
        literal.push_back(c);
    }
    literal.push_back('\'');
    return literal;
}

std::string QuoteIdentifier(const std::string& name, const std::string& quote) {
    if (quote.empty() || quote == " ") return name;
    std::string quoted = quote;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, quote.size(), quote) == 0) {
            quoted += quote;
            quoted += quote;
            i += quote.size() - 1;
        } else {
            quoted.push_back(name[i]);
        }
    }
    return quoted + quote;
}

std::string BuildTableName(TDatabaseKind kind, const std::string& prefix, const std::string& source,
                           int senderId, int templateId,
                           std::chrono::system_clock::time_point when) {
    return BuildTableName(kind, prefix, source, senderId, StreamVersionName(templateId), when);
}

std::string BuildTableName(TDatabaseKind kind, const std::string& prefix, const std::string& source,
                           int senderId, const std::string& streamName,
                           std::chrono::system_clock::time_point when) {
    const std::string stamp = FormatLocalTimestamp(when);
    const std::string ids =
        std::to_string(static_cast<std::uint32_t>(senderId)) + "_" + streamName + "_";
    if (kind == dkOracle) return prefix + ids + stamp.substr(2);
    return prefix + SourceTableNamePart(source) + "_" + ids + stamp;
}

namespace {

std::uint64_t Digest(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// InnoDB's bound on the part of a row kept in its page (8,126 bytes), with room for the row's
// own header and the id column.
constexpr std::size_t MySqlRowBudget = 8000;
// What an off-row column keeps in the row: its pointer.
constexpr std::size_t MySqlOffRowCost = 20;

// The bytes a varchar(width) column may take in the row, in the widest character set (4 bytes
// per character), with its length bytes.
std::size_t MySqlVarcharCost(std::size_t width) {
    return 4 * width + (4 * width > 255 ? 2 : 1);
}

// The columns quoted and separated by commas; with marker, that text once per column instead.
std::string QuotedList(const std::vector<std::string>& columns, const std::string& quote,
                       const char* marker = nullptr) {
    std::string list;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) list += ",";
        list += marker != nullptr ? std::string(marker) : QuoteIdentifier(columns[i], quote);
    }
    return list;
}

std::string InsertInto(const std::string& tableName, const std::vector<std::string>& columns,
                       const std::string& quote) {
    return "insert into " + QuoteIdentifier(tableName, quote) + " (" + QuotedList(columns, quote) +
           ")";
}

// Which columns go off the row: the widest first, until the rest fits the budget.
std::vector<bool> MySqlOffRowColumns(const std::vector<std::size_t>& widths) {
    std::vector<bool> offRow(widths.size(), false);
    std::size_t total = 0;
    for (const std::size_t width : widths) total += MySqlVarcharCost(width);
    std::vector<std::size_t> order(widths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return widths[a] > widths[b]; });
    for (const std::size_t i : order) {
        if (total <= MySqlRowBudget) break;
        total -= MySqlVarcharCost(widths[i]);
        total += MySqlOffRowCost;
        offRow[i] = true;
    }
    return offRow;
}

}  // namespace

std::string FitTableName(const std::string& Name, std::size_t MaxLength) {
    if (MaxLength == 0 || Name.size() <= MaxLength) return Name;
    static const char* hex = "0123456789abcdef";
    std::string digest(16, '0');
    std::uint64_t hash = Digest(Name);
    for (std::size_t i = 16; i-- > 0; hash >>= 4) digest[i] = hex[hash & 15];
    constexpr std::size_t TailLength = 15;
    const std::string tail = Name.substr(Name.size() - TailLength);
    const std::size_t fixed = 1 + digest.size() + TailLength;
    const std::size_t head = MaxLength > fixed ? MaxLength - fixed : 0;
    return (Name.substr(0, head) + "_" + digest + tail).substr(0, MaxLength);
}

std::size_t MaxTableNameLength(TDatabaseKind kind, unsigned reported) {
    constexpr std::size_t MySqlLimit = 64;
    if (kind == dkMySql && (reported == 0 || reported > MySqlLimit)) return MySqlLimit;
    return reported;
}

std::vector<std::string> ColumnNames(const THeaderList& headers) {
    std::vector<std::string> names;
    std::vector<std::string> taken;  // lower-cased
    for (const THeaderField& field : headers) {
        std::string name = field.Name;
        for (int n = 2; std::find(taken.begin(), taken.end(), LowerCaseAscii(name)) != taken.end();
             ++n)
            name = field.Name + "_" + std::to_string(n);
        taken.push_back(LowerCaseAscii(name));
        names.push_back(std::move(name));
    }
    return names;
}

std::string TableCountQuery(TDatabaseKind kind, const std::string& tableName,
                            const std::string& databaseName) {
    const std::string literal = SqlLiteral(tableName, kind);
    switch (kind) {
        case dkSqlServer:
            return "select count(*) from dbo.sysobjects where TYPE = 'U' and upper(NAME) = " +
                   literal;
        case dkOracle:
            return "select count(*) from USER_TABLES where TABLE_NAME = " + literal;
        case dkAccess:
            return "select count(*) from MSysObjects where (MSysObjects.Name = " + literal +
                   ") and ((MSysObjects.Type) In (1,4,6))";
        case dkMySql:
            return "select table_name from information_schema.tables where (table_schema = " +
                   SqlLiteral(databaseName, kind) + ")";
        case dkOther:
            break;
    }
    return "";
}

std::string ProbeStatement(const std::string& tableName, const std::string& quote) {
    return "select * from " + QuoteIdentifier(tableName, quote) + " where 1=2";
}

std::string CreateTableStatement(TDatabaseKind kind, const std::string& tableName,
                                 const THeaderList& headers, const std::string& quote) {
    std::string sql = "create table " + QuoteIdentifier(tableName, quote);
    switch (kind) {
        case dkSqlServer:
            sql += " (id int not null IDENTITY PRIMARY KEY, ";
            break;
        case dkAccess:
            sql += " (id AUTOINCREMENT PRIMARY KEY, ";
            break;
        // The id column numbers itself only as a key.
        case dkMySql:
            sql += " (id int not null AUTO_INCREMENT PRIMARY KEY, ";
            break;
        case dkOracle:
        case dkOther:
            sql += " (";
            break;
    }
    const std::vector<std::string> names = ColumnNames(headers);
    std::vector<std::size_t> widths;
    for (const THeaderField& field : headers)
        widths.push_back(static_cast<std::size_t>(std::max(ColumnWidth(field), 1)));
    const std::vector<bool> offRow =
        kind == dkMySql ? MySqlOffRowColumns(widths) : std::vector<bool>(widths.size(), false);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) sql += ",";
        sql += QuoteIdentifier(names[i], quote) +
               (offRow[i] ? std::string(" mediumtext")
                          : " varchar(" + std::to_string(widths[i]) + ")");
    }
    return sql + ")";
}

std::string InsertStatement(const std::string& tableName, const std::vector<std::string>& columns,
                            const std::string& quote, std::size_t rows) {
    std::string marks = "(";
    marks += QuotedList(columns, quote, "?");
    marks += ")";
    std::string sql = InsertInto(tableName, columns, quote);
    sql.reserve(sql.size() + 8 + rows * (marks.size() + 1));
    for (std::size_t r = 0; r < std::max<std::size_t>(rows, 1); ++r) {
        sql += r == 0 ? " values " : ",";
        sql += marks;
    }
    return sql;
}

std::string ColumnArrayInsertStatement(const std::string& tableName,
                                       const std::vector<std::string>& columns,
                                       const std::string& quote) {
    return InsertInto(tableName, columns, quote) + " select * from unnest(" +
           QuotedList(columns, quote, "?::varchar[]") + ")";
}

}  // namespace tallowmere
