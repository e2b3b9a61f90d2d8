// syslog keeps a pointer to the ident given to openlog, and openlog/closelog are process-wide
// (the C library's state, shared by every event log of the process), so each entry is sent under
// one lock with the ident alive until closelog.
#include "platform/EventLog.h"

#include <syslog.h>

#include <mutex>

namespace tallowmere {

namespace {

std::mutex& EventLogLock() {
    static std::mutex lock;
    return lock;
}

int PriorityOf(bool error, bool warning) {
    if (error) return LOG_ERR;
    return warning ? LOG_WARNING : LOG_INFO;
}

}  // namespace

void TEventLog::Report(const std::string& message, const std::string& sourceName, bool error,
                       bool warning) const {
    const std::string ident = sourceName.empty() ? DefaultEventSource : sourceName;
    std::lock_guard guard(EventLogLock());
    openlog(ident.c_str(), LOG_PID | (FCopyToStdErr ? LOG_PERROR : 0), LOG_DAEMON);
    // The message is data, never a format: a '%' in it must reach the log as it is.
    syslog(LOG_DAEMON | PriorityOf(error, warning), "%s", message.c_str());
    closelog();
}

}  // namespace tallowmere
