// The event-log writer: one entry per call, sent to the system log (syslog(3), facility daemon)
// of this host. Incoming syslog messages are read elsewhere (decoding/syslog/).
#pragma once

#include <string>

namespace tallowmere {

// The ident the system log shows when the caller names no event source.
inline constexpr const char* DefaultEventSource = "Tallowmere";

// Writes one entry. The error flag wins over the warning flag; neither means information.
// sourceName is the ident of the entry; an empty one falls back to DefaultEventSource.
void ReportEventLog(const std::string& message, const std::string& sourceName, bool error,
                    bool warning);

// Also copy every entry to standard error, as "ident[pid]: message" (the service does so where
// its standard error is not the journal already).
void SetEventLogCopyToStdErr(bool Copy);

}  // namespace tallowmere
