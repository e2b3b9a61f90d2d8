// The event-log writer: one entry per call, sent to the system log (syslog(3), facility daemon)
// of this host. Incoming syslog messages are read elsewhere (decoding/syslog/).
#pragma once

#include <string>

namespace tallowmere {

// The ident the system log shows when the caller names no event source.
inline constexpr const char* DefaultEventSource = "Tallowmere";

class TEventLog {
  public:
    // CopyToStdErr: also copy every entry to standard error, as "ident[pid]: message" (the
    // service does so where its standard error is not the journal already).
    explicit TEventLog(bool CopyToStdErr = false) : FCopyToStdErr(CopyToStdErr) {}

    // Writes one entry. The error flag wins over the warning flag; neither means information.
    // sourceName is the ident of the entry; an empty one falls back to DefaultEventSource.
    void Report(const std::string& message, const std::string& sourceName, bool error,
                bool warning) const;

  private:
    bool FCopyToStdErr;
};

}  // namespace tallowmere
