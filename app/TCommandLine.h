// What the command line asks the program to do. The service switches win wherever they stand,
// in any letter case; otherwise the first argument names the mode.
#pragma once

#include <string>
#include <vector>

namespace tallowmere {

enum class TCommand {
    cmdInteractive,  // no argument: a person's start (the settings window)
    cmdRun,          // "/RUN", "--run": the collector in the foreground
    cmdHelp,
    cmdVersion,
    cmdConfig,     // "--config ...": change or show NetFlow.ini
    cmdStatus,     // "status": what the running collector receives and writes
    cmdTemplates,  // "templates": the templates kept in NetFlow.templates
    cmdQuery,      // "query ...": a query over the output folder's flow files
    cmdInstall,    // "/INSTALL", "--install"
    cmdUninstall,  // "/UNINSTALL", "--uninstall"
    cmdUsageError,
};

struct TCommandLine {
    TCommand Command = TCommand::cmdInteractive;
    std::vector<std::string> ConfigArgs;  // the words after "--config" or "query"
    std::string Error;                    // for cmdUsageError: one line, without a newline
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

}  // namespace tallowmere
