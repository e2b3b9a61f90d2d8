// Runs the program's own executable with one switch ("/INSTALL", "/UNINSTALL") on a thread of its
// own, so that the window does not wait: an argument vector (never a shell) with standard input
// from /dev/null, so that nothing can ask for a password; what it prints is logged when it ends.
#pragma once

#include <string>

#include "logging/TLogger.h"
#include "window/TBackgroundJob.h"

namespace tallowmere {

class TOwnCommand {
  public:
    // ExePath: the executable to run, normally the program's own.
    // Its destruction waits for a command still running and for its output.
    TOwnCommand(TLogger& ALogger, std::string ExePath);

    // Starts the executable with Switch unless a command still runs (false then, and when it
    // cannot be started; both are logged). Each line it prints is logged, severity 2 when it
    // exits with 0, otherwise 10.
    bool Start(const std::string& Switch);
    bool Running() const { return FJob.Running(); }
    bool WaitIdle(std::chrono::milliseconds Timeout) { return FJob.WaitIdle(Timeout); }

  private:
    void Execute(const std::string& Switch);

    TLogger& FLogger;
    const std::string FExePath;
    TBackgroundJob FJob;  // last: joined before the path it runs goes
};

}  // namespace tallowmere
