// Entry point: the foreground run, the configuration commands, help and version; the service
// switches and the settings window are recognised and answered.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/ExecutableFolder.h"
#include "app/TCommandLine.h"
#include "app/TConfigCommands.h"
#include "app/TForegroundRun.h"
#include "config/Config.h"

#ifndef TM_VERSION
#define TM_VERSION "unknown"
#endif

using namespace tallowmere;

int main(int argc, char** argv) {
    // A closed standard error (the echo of the foreground run) must not end the collector.
    std::signal(SIGPIPE, SIG_IGN);
    AppFolder = ExecutableFolder();

    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.Command) {
        case TCommand::cmdRun:
            return RunInForeground(std::cerr);
        case TCommand::cmdConfig:
            return RunConfigCommand(line.ConfigArgs, std::cin, std::cout, std::cerr);
        case TCommand::cmdHelp:
            std::cout << UsageText();
            return 0;
        case TCommand::cmdVersion:
            std::cout << "tallowmere " << TM_VERSION << '\n';
            return 0;
        case TCommand::cmdInstall:
        case TCommand::cmdUninstall:
            std::cerr << "tallowmere: installing or removing the system service is not available "
                         "in this build; run the collector with /RUN\n";
            return 1;
        case TCommand::cmdUsageError:
            std::cerr << "tallowmere: " << line.Error << " (see tallowmere --help)\n";
            return 2;
        case TCommand::cmdInteractive:
            break;
    }
    std::cerr << "tallowmere: no display for the settings window; use /RUN to run the collector "
                 "in the foreground or /INSTALL to install the service (see --help)\n";
    return 1;
}
