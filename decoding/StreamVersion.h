// The version part of a stream's file and table names: the NetFlow version for NetFlow streams,
// "syslog" for a source's syslog stream, and for sFlow streams "sflowflow" (flow samples) or
// "sflowcounter" and the counter record's format. The router keys its streams by a number; the
// streams of the other protocols lie above every NetFlow version.
#pragma once

#include <cstdint>
#include <string>

namespace tallowmere {

// The router's number of a source's syslog stream.
inline constexpr int SyslogStream = 0x7E000000;

inline constexpr int SFlowFlowStream = 0x7F000000;
inline constexpr int SFlowCounterStreamBase = 0x7F001000;

// The router's number of the sFlow counter records of a format (enterprise 0, below 4096).
constexpr int SFlowCounterStream(std::uint32_t format) {
    return SFlowCounterStreamBase + static_cast<int>(format & 0xFFF);
}
constexpr bool IsSFlowStream(int templateId) {
    return templateId >= SFlowFlowStream && templateId < SFlowCounterStreamBase + 0x1000;
}

std::string StreamVersionName(int templateId);

}  // namespace tallowmere
