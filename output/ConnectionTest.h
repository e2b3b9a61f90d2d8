// The connection test of the settings window: opens the connection string's database once, with
// the test of the destination that takes it, and says which engine answered.
#pragma once

#include <string>

namespace tallowmere {

struct TConnectionTestResult {
    bool Connected = false;
    // Connected: "Connected to ... database engine (name version)"; otherwise the error's own
    // text. Never holds the password.
    std::string Message;
};

// The engine message of a provider name ("Connected to ORACLE database engine", ...).
std::string EngineMessage(const std::string& ProviderName);
// The success message for a connection whose driver reports the engine DbmsName, version
// DbmsVersion: the engine message of the provider name, then what the driver told in brackets,
// so that PostgreSQL and SQLite are more than "an unknown database engine".
std::string ConnectionTestMessage(const std::string& DbmsName, const std::string& DbmsVersion);

// Blocks for up to the connection time-out (30 s); call it off the window's thread.
TConnectionTestResult TestDatabaseConnection(const std::string& connectionString);

}  // namespace tallowmere
