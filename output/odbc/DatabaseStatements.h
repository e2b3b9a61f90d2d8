// The names and statement texts of the database worker: table names after the stream and its
// start time, the existence queries, the probe, "create table" and the parameterised inserts.
// Every table and column name is quoted with the driver's identifier quote, since field names
// hold blanks and colons ("Bybapp Router", "Scope: SYSTEM").
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/odbc/TDatabaseKind.h"

namespace tallowmere {

// The text between single quotes, each single quote inside doubled (and, for MySQL, whose
// literals also escape with a backslash, each backslash doubled).
std::string SqlLiteral(const std::string& text, TDatabaseKind kind = dkOther);

// The name between two quote characters, each quote character inside doubled; unchanged when
// the driver has no quote character (blank or empty).
std::string QuoteIdentifier(const std::string& name, const std::string& quote);

// Long form: prefix + source address characters ("." as "_", ":" dropped) + "_" + sender + "_"
// + template + "_" + "yyyymmddhhnnss". Oracle's short form drops the source and the century.
std::string BuildTableName(TDatabaseKind kind, const std::string& prefix, const std::string& source,
                           int senderId, int templateId,
                           std::chrono::system_clock::time_point when);
// The same with the stream's name (the version part, as its protocol names it) for the template.
std::string BuildTableName(TDatabaseKind kind, const std::string& prefix, const std::string& source,
                           int senderId, const std::string& streamName,
                           std::chrono::system_clock::time_point when);

// A table name the engine keeps whole: Name itself when it has at most MaxLength characters (0:
// no limit known); otherwise its start, "_", a 16-digit digest of the whole name and its last 15
// characters (the "_" and time of the long form), in MaxLength characters. Names that differ stay
// different, where an engine would cut them silently (PostgreSQL) or refuse them (MariaDB).
std::string FitTableName(const std::string& Name, std::size_t MaxLength);

// The longest table name the engine takes: what the driver reports, but at most 64 for MySQL and
// MariaDB, whose driver reports more than the server takes.
std::size_t MaxTableNameLength(TDatabaseKind kind, unsigned reported);

// The column of each header field: the field's name, except that a name an earlier field has
// already taken (letter case aside) gets "_2", "_3", ... appended, so that the table can be made.
std::vector<std::string> ColumnNames(const THeaderList& headers);

// The characters the table column of a field holds.
inline int ColumnWidth(const THeaderField& field) {
    return std::max(field.Width, field.TableWidth);
}

// The kind's query whose first value is the number of tables of that name; "" for dkOther,
// which has none.
std::string TableCountQuery(TDatabaseKind kind, const std::string& tableName,
                            const std::string& databaseName);

std::string ProbeStatement(const std::string& tableName, const std::string& quote);
// One varchar column per field, of the field's width (at least 1: a field of length 0 holds only
// empty values, and varchar(0) is refused). MySQL and MariaDB keep a row within about 8,000 bytes
// whatever the character set (InnoDB refuses a table whose widest row would not fit a page), so
// there the widest fields become mediumtext columns, stored off the row, until the rest fits.
std::string CreateTableStatement(TDatabaseKind kind, const std::string& tableName,
                                 const THeaderList& headers, const std::string& quote);
// The insert of rows rows (one "?" per column each) into the named columns.
std::string InsertStatement(const std::string& tableName, const std::vector<std::string>& columns,
                            const std::string& quote, std::size_t rows = 1);
// The insert of one varchar array per column, unnested into rows (PostgreSQL).
std::string ColumnArrayInsertStatement(const std::string& tableName,
                                       const std::vector<std::string>& columns,
                                       const std::string& quote);

}  // namespace tallowmere
