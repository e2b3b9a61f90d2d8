#include "output/ConnectionTest.h"

#include "output/Destinations.h"
#include "output/odbc/TDatabaseKind.h"

namespace tallowmere {

std::string EngineMessage(const std::string& ProviderName) {
    switch (DatabaseKindOf(ProviderName)) {
        case dkOracle:
            return "Connected to ORACLE database engine";
        case dkMySql:
            return "Connected to MySql database engine";
        case dkAccess:
            return "Connected to MS JET/ACE database engine";
        case dkSqlServer:
            return "Connected to SQL SERVER database engine";
        case dkOther:
            break;
    }
    return "Connected to an unknown database engine";
}

std::string ConnectionTestMessage(const std::string& DbmsName, const std::string& DbmsVersion) {
    std::string engine = DbmsName.empty() ? "engine name not reported" : DbmsName;
    if (!DbmsVersion.empty()) engine += " " + DbmsVersion;
    return EngineMessage(ProviderNameOf(DbmsName)) + " (" + engine + ")";
}

TConnectionTestResult TestDatabaseConnection(const std::string& connectionString) {
    const TDestination* destination = StandardDestinations().Find(dtDatabase, connectionString);
    if (destination == nullptr || !destination->TestConnection)
        return {false, "No database destination takes this connection string"};
    return destination->TestConnection(connectionString);
}

}  // namespace tallowmere
