// The connection test of an ODBC destination: opens the connection once and says which engine
// answered (ConnectionTestMessage).
#pragma once

#include <string>

#include "output/ConnectionTest.h"

namespace tallowmere {

// Blocks for up to the connection time-out (30 s).
TConnectionTestResult TestOdbcConnection(const std::string& connectionString);

}  // namespace tallowmere
