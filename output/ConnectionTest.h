// The connection test of the settings window: opens the connection string's database once and
// says which engine answered.
#pragma once

#include <string>

namespace tallowmere {

struct TConnectionTestResult {
    bool Connected = false;
    // Connected: "Connected to ... database engine (name version)"; otherwise the error's own
    // text. Never holds the password.
    std::string Message;
};

// Blocks for up to the connection time-out (30 s); call it off the window's thread.
TConnectionTestResult TestDatabaseConnection(const std::string& connectionString);

}  // namespace tallowmere
