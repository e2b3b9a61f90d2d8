// Entry point: picks the application. The service switches select the service application
// wherever they stand; the mode switches run the collector in the foreground, change the
// configuration or print help; a start without a switch is the service when the service manager
// made it, and the settings window when a person did.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "WindowPlugin.h"
#include "app/AppFolders.h"
#include "app/AppState.h"
#include "app/ExecutableFolder.h"
#include "app/TAskCommands.h"
#include "app/TCommandLine.h"
#include "app/TConfigCommands.h"
#include "app/TForegroundRun.h"
#include "app/TQueryCommand.h"
#include "app/TServiceApplication.h"
#include "app/TStartMode.h"
#include "platform/DisplayAvailable.h"
#include "platform/TProcessList.h"
#include "platform/TServiceManager.h"

#ifndef TM_VERSION
#define TM_VERSION "unknown"
#endif

using namespace tallowmere;

namespace {

// A person's start: the settings window where a display can be opened.
int RunInteractive(int argc, char** argv) {
    if (DisplayAvailable()) return RunWindowPlugin(AppFolder, argc, argv);
    std::cerr << "tallowmere: no display for the settings window; use /RUN to run the collector "
                 "in the foreground or /INSTALL to install the service (see --help)\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error (the echo of the foreground run) must not end the collector.
    std::signal(SIGPIPE, SIG_IGN);
    AppFolder = ExecutableFolder();
    const TServiceManager manager;

    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    std::string layoutError;
    AppLayout = ReadLayoutFile(AppFolder, layoutError);
    const bool onlyText = line.Command == TCommand::cmdHelp || line.Command == TCommand::cmdVersion;
    if (!layoutError.empty() && !onlyText) {
        std::cerr << "tallowmere: " << layoutError << '\n';
        return 1;
    }
    switch (line.Command) {
        case TCommand::cmdRun:
            return RunInForeground(std::cerr);
        case TCommand::cmdConfig:
            return RunConfigCommand(line.ConfigArgs, std::cin, std::cout, std::cerr);
        case TCommand::cmdStatus:
            return RunStatusCommand(std::cout, std::cerr);
        case TCommand::cmdTemplates:
            return RunTemplatesCommand(std::cout, std::cerr);
        case TCommand::cmdQuery:
            return RunQueryCommand(line.ConfigArgs, std::cout, std::cerr, isatty(STDERR_FILENO));
        case TCommand::cmdHelp:
            std::cout << UsageText() << FoldersText(AppFolders(), AppFolder, AppLayout.has_value());
            return 0;
        case TCommand::cmdVersion:
            std::cout << "tallowmere " << TM_VERSION << '\n';
            return 0;
        case TCommand::cmdInstall:
            return InstallService(manager, ExecutablePath(), std::cout, std::cerr);
        case TCommand::cmdUninstall:
            return UninstallService(manager, std::cout, std::cerr);
        case TCommand::cmdUsageError:
            std::cerr << "tallowmere: " << line.Error << " (see tallowmere --help)\n";
            return 2;
        case TCommand::cmdInteractive:
            break;
    }
    if (DecideStartMode(TProcessList()) == TStartMode::smService) return RunService(manager);
    return RunInteractive(argc, argv);
}
