// The version part of a stream's file and table names: the NetFlow version for NetFlow streams,
// "syslog" for a source's syslog stream. The router keys its streams by a number; the streams
// of the other protocols lie above every NetFlow version.
#pragma once

#include <string>

namespace tallowmere {

// The router's number of a source's syslog stream.
inline constexpr int SyslogStream = 0x7E000000;

std::string StreamVersionName(int templateId);

}  // namespace tallowmere
