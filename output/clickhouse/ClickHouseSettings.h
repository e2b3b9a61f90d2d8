// What a ClickHouse connection string says (its items: docs/clickhouse.md). The password item
// follows the rule of the masking (the first Pwd or Password item); a value may stand in ODBC's
// braces (Pwd={secret}).
#pragma once

#include <string>
#include <vector>

#include "platform/ClickHouseHttp.h"

namespace tallowmere {

struct TClickHouseSettings {
    std::vector<TClickHouseEndpoint> Servers;  // each with database, user and password
    std::string Database = "default";
    std::string Cluster;    // empty: one server, no Distributed table
    int RetentionDays = 0;  // 0: keep everything
    bool Rollup = false;    // Rollup=5m: five-minute sums per stream
    bool Gzip = false;      // Compression=gzip: insert bodies sent gzip-compressed
};

// The Driver item's value (in upper case) of a ClickHouse connection string.
inline constexpr const char* ClickHouseDriver = "CLICKHOUSE";
// True when the connection string's Driver item names ClickHouse (letter case ignored, ODBC's
// braces allowed).
bool IsClickHouseConnectionString(const std::string& connectionString);

// Reads the settings; false with errorMsg set when a server or port cannot be read. The
// password never appears in errorMsg.
bool ParseClickHouseSettings(const std::string& connectionString, TClickHouseSettings& settings,
                             std::string& errorMsg);

}  // namespace tallowmere
