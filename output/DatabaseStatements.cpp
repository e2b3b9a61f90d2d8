#include "output/DatabaseStatements.h"

#include "logging/LocalTimestamp.h"
#include "output/SourceName.h"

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
    const std::string stamp = FormatLocalTimestamp(when);
    const std::string ids = std::to_string(senderId) + "_" + std::to_string(templateId) + "_";
    if (kind == dkOracle) return prefix + ids + stamp.substr(2);
    return prefix + SourceTableNamePart(source) + "_" + ids + stamp;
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
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) sql += ",";
        sql += QuoteIdentifier(headers[i].Name, quote) + " varchar(" +
               std::to_string(headers[i].Width) + ")";
    }
    return sql + ")";
}

std::string InsertStatement(const std::string& tableName, const std::vector<std::string>& columns,
                            const std::string& quote) {
    std::string names, marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            names += ",";
            marks += ",";
        }
        names += QuoteIdentifier(columns[i], quote);
        marks += "?";
    }
    return "insert into " + QuoteIdentifier(tableName, quote) + " (" + names + ") values (" +
           marks + ")";
}

}  // namespace tallowmere
