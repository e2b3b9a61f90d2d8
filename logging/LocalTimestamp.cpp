#include "logging/LocalTimestamp.h"

#include <cstdio>
#include <ctime>

namespace tallowmere {

std::string FormatLocalTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string LocalTimestampNow() {
    return FormatLocalTimestamp(std::chrono::system_clock::now());
}

}  // namespace tallowmere
