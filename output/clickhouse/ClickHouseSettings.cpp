/*
 * Reads a ClickHouse connection string into settings, checking each item and stopping at the first
 * bad one with a message. The items shared by all servers come first, because each server entry
 * then receives the default port, database, user and password read from them. On a false result
 * settings may be partly filled, so they count only when the parse succeeds.
 */
#include "output/clickhouse/ClickHouseSettings.h"

#include <algorithm>
#include <charconv>

#include "config/Masking.h"
#include "output/ConnectionItems.h"
#include "text/SplitString.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr int DefaultPort = 8123;
constexpr int MaxRetentionDays = 36500;

bool ParsePort(const std::string& text, int& port) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // The whole text must be the number, so "8123x" fails as 0 and 65536 do. On failure port keeps
    // what it held.
    if (parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
bool ParseServer(const std::string& text, int defaultPort, TClickHouseEndpoint& server) {
    server.Port = defaultPort;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        // The brackets are dropped from the host: "[::1]:9000" gives "::1" and port 9000.
        server.Host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // Exactly one colon divides host and port. A bare IPv6 address has at least two and is
        // taken whole as the host below.
        server.Host = text.substr(0, text.find(':'));
        portText = text.substr(text.find(':') + 1);
    } else {
        server.Host = text;
    }
    if (server.Host.empty()) return false;
    // "host:" leaves portText empty and so keeps the default port, as "host" does.
    return portText.empty() || ParsePort(portText, server.Port);
}

}  // namespace

bool IsClickHouseConnectionString(const std::string& connectionString) {
    return ConnectionDriver(connectionString) == ClickHouseDriver;
}

bool ParseClickHouseSettings(const std::string& connectionString, TClickHouseSettings& settings,
                             std::string& errorMsg) {
    // Clears what an earlier parse left, so that items not named here get their defaults.
    settings = {};
    const auto items = ConnectionItems(connectionString);
    int defaultPort = DefaultPort;
    const std::string portText = ItemValue(items, {"PORT"});
    if (!portText.empty() && !ParsePort(portText, defaultPort)) {
        errorMsg = "ClickHouse connection string: Port \"" + portText + "\" is not a port number";
        return false;
    }
    const std::string database = ItemValue(items, {"DATABASE"});
    if (!database.empty()) settings.Database = database;
    settings.Cluster = ItemValue(items, {"CLUSTER"});
    const std::string retention = ItemValue(items, {"RETENTION"});
    if (!retention.empty()) {
        const char* end = retention.data() + retention.size();
        // Written straight into settings and range-checked afterwards. Without a Retention item
        // the default of the settings stays.
        const auto parsed = std::from_chars(retention.data(), end, settings.RetentionDays);
        if (parsed.ec != std::errc() || parsed.ptr != end || settings.RetentionDays < 1 ||
            settings.RetentionDays > MaxRetentionDays) {
            errorMsg = "ClickHouse connection string: Retention \"" + retention +
                       "\" is not a number of days from 1 to " + std::to_string(MaxRetentionDays);
            return false;
        }
    }
    std::string user = ItemValue(items, {"UID", "USER"});
    if (user.empty()) user = "default";
    const std::string password = WithoutBraces(ExtractPassword(connectionString));

    const std::string rollup = ItemValue(items, {"ROLLUP"});
    // Compared as written, so "5M" is refused, while the compression below is lower-cased first
    // and "GZIP" passes.
    if (!rollup.empty() && rollup != "5m") {
        errorMsg = "ClickHouse connection string: Rollup \"" + rollup + "\" is not 5m";
        return false;
    }
    settings.Rollup = !rollup.empty();
    const std::string compressionText = ItemValue(items, {"COMPRESSION"});
    const std::string compression = LowerCaseAscii(compressionText);
    if (!compression.empty() && compression != "gzip" && compression != "none") {
        errorMsg = "ClickHouse connection string: Compression \"" + compressionText +
                   "\" is not gzip or none";
        return false;
    }
    // Without a Compression item this is false, the same as for "none".
    settings.Gzip = compression == "gzip";
    // With Port=8443, "a, b:9000" gives a on 8443 and b on 9000; blanks around an entry are
    // trimmed.
    for (const std::string& entry : SplitString(ItemValue(items, {"SERVER", "HOST"}), ",", false)) {
        TClickHouseEndpoint server;
        if (!ParseServer(Trim(entry), defaultPort, server)) {
            errorMsg = "ClickHouse connection string: server \"" + Trim(entry) +
                       "\" is not host, host:port or [address]:port";
            return false;
        }
        server.Database = settings.Database;
        server.User = user;
        server.Password = password;
        settings.Servers.push_back(std::move(server));
    }
    if (settings.Servers.empty()) {
        errorMsg = "ClickHouse connection string names no server (Server=host:8123)";
        return false;
    }
    return true;
}

}  // namespace tallowmere
