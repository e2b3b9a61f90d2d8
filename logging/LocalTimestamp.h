// Local time as "yyyymmddhhnnss", the form of log lines and of file and table names.
#pragma once

#include <chrono>
#include <string>

namespace tallowmere {

std::string FormatLocalTimestamp(std::chrono::system_clock::time_point when);
std::string LocalTimestampNow();

}  // namespace tallowmere
