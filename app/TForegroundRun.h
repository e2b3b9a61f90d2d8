// The foreground run ("/RUN", "--run"): loads NetFlow.ini from AppFolders() as the service start
// does, runs the collector until Ctrl-C or SIGTERM with every log line echoed to standard error,
// then stops it as the service stop does.
#pragma once

#include <ostream>

namespace tallowmere {

// The exit status: 0 after a stop by signal, 1 when the configuration cannot be read.
int RunInForeground(std::ostream& err);

}  // namespace tallowmere
