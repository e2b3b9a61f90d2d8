// The connection test of a ClickHouse destination: asks its servers, in turn, for their version.
#pragma once

#include <string>

#include "output/ConnectionTest.h"

namespace tallowmere {

// Blocks for up to the connection time-out (30 s) a server.
TConnectionTestResult TestClickHouseConnection(const std::string& connectionString);

}  // namespace tallowmere
