// The database engines the database worker tells apart, recognised from the connection's
// provider name; each has its own existence query, table-name form and id column.
#pragma once

#include <string>

namespace tallowmere {

enum TDatabaseKind : int { dkSqlServer = 0, dkOracle = 1, dkAccess = 2, dkMySql = 3, dkOther = 4 };

// The provider name of an ODBC connection, from the DBMS name its driver reports: the names
// of the four engines told apart are completed so that they hold the keys DatabaseKindOf looks
// for (a MariaDB server counts as MySQL).
std::string ProviderNameOf(const std::string& dbmsName);

// The first key the upper-cased provider name contains, in this order: "ORA", "MYSQL",
// "ACE" or "JET", "SQLOLEDB"; dkOther for none.
TDatabaseKind DatabaseKindOf(const std::string& providerName);

// Kinds whose tables have an extra, self-numbering first column "id".
bool HasIdColumn(TDatabaseKind kind);

}  // namespace tallowmere
