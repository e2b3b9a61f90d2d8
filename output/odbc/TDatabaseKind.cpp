#include "output/odbc/TDatabaseKind.h"

#include <algorithm>

#include "text/TextRules.h"

namespace tallowmere {

namespace {

bool Contains(const std::string& text, const char* key) {
    return text.find(key) != std::string::npos;
}

}  // namespace

std::string ProviderNameOf(const std::string& dbmsName) {
    const std::string upper = UpperCaseAscii(dbmsName);
    if (Contains(upper, "MARIADB") && !Contains(upper, "MYSQL")) return dbmsName + " (MySQL)";
    if (Contains(upper, "MICROSOFT SQL SERVER")) return dbmsName + " (SQLOLEDB)";
    if (Contains(upper, "ACCESS") && !Contains(upper, "ACE")) return dbmsName + " (ACE)";
    return dbmsName;
}

TDatabaseKind DatabaseKindOf(const std::string& providerName) {
    const std::string upper = UpperCaseAscii(providerName);
    if (Contains(upper, "ORA")) return dkOracle;
    if (Contains(upper, "MYSQL")) return dkMySql;
    if (Contains(upper, "ACE") || Contains(upper, "JET")) return dkAccess;
    if (Contains(upper, "SQLOLEDB")) return dkSqlServer;
    return dkOther;
}

bool HasIdColumn(TDatabaseKind kind) {
    return kind == dkSqlServer || kind == dkAccess || kind == dkMySql;
}

}  // namespace tallowmere
