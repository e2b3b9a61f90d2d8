// The names and statement texts of the database worker: table names after the stream and its
// start time, the existence queries, the probe, "create table" and the parameterised insert.
// Every table and column name is quoted with the driver's identifier quote, since field names
// hold blanks and colons ("Bybapp Router", "Scope: SYSTEM").
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/TDatabaseKind.h"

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

// The kind's query whose first value is the number of tables of that name; "" for dkOther,
// which has none.
std::string TableCountQuery(TDatabaseKind kind, const std::string& tableName,
                            const std::string& databaseName);

std::string ProbeStatement(const std::string& tableName, const std::string& quote);
std::string CreateTableStatement(TDatabaseKind kind, const std::string& tableName,
                                 const THeaderList& headers, const std::string& quote);
// The insert of one row into the named columns, one "?" per column.
std::string InsertStatement(const std::string& tableName, const std::vector<std::string>& columns,
                            const std::string& quote);

}  // namespace tallowmere
