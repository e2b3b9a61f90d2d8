#include "app/TForegroundRun.h"

#include <csignal>
#include <memory>
#include <sstream>
#include <string>

#include "app/AppState.h"
#include "app/TCollector.h"
#include "app/TStopSignals.h"
#include "config/Config.h"
#include "config/ConfigFile.h"

namespace tallowmere {

namespace {

// The configuration's messages (checks that do not match, a missing section) do not stop the
// start, but an operator in front of a terminal should see them.
void ReportConfigurationMessages(TLogger& logger, const TNFAppConfiguration& config) {
    if (!config.ChecksumOk() || !config.ErrorMsg().empty()) ++ConfigLoadErrors;
    if (!config.ChecksumOk()) {
        logger.Log(lsWarning,
                   "The check of the \"Config\" section does not match: it was edited by hand");
    }
    std::istringstream lines(config.ErrorMsg());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) logger.Log(lsWarning, line);
    }
}

// A file that cannot be used, or a source of it, as error lines, each with what follows from it
// when that is said.
void ReportRefusals(TLogger& logger, const std::string& iniPath, const TNFAppConfiguration& config,
                    const std::string& consequence = {}) {
    for (const std::string& line : RefusalLines(iniPath, config))
        logger.Log(lsError, consequence.empty() ? line : line + "; " + consequence);
}

}  // namespace

int RunInForeground(std::ostream& err) {
    // Blocked before any thread starts, so that only the wait below takes the signals.
    TStopSignals signals;
    StopRequested = false;
    const std::string iniPath = ConfigFileName(AppFolders().Config);
    AppConfiguration = std::make_unique<TNFAppConfiguration>();
    std::string error;
    if (!LoadConfigFile(AppFolders().Config, *AppConfiguration, error)) {
        ++ConfigLoadErrors;
        err << "tallowmere: Configuration file \"" << iniPath
            << "\" is not accessible or contains errors." << (error.empty() ? "" : " ") << error
            << '\n';
        return 1;
    }
    if (AppConfiguration->FileRefused()) {
        ++ConfigLoadErrors;
        for (const std::string& line : RefusalLines(iniPath, *AppConfiguration))
            err << "tallowmere: " << line << '\n';
        err << "tallowmere: Configuration file \"" << iniPath
            << "\" is refused: correct it, then start again\n";
        return 1;
    }

    TCollector collector(TCollectorOwner::coService, AppFolders());
    TLogger& logger = collector.EnsureLogger();
    logger.SetEchoToStdErr(true);
    if (!AppConfiguration->Refusals().empty()) ++ConfigLoadErrors;
    ReportRefusals(logger, iniPath, *AppConfiguration,
                   "this source is left out, the others are received");
    ReportConfigurationMessages(logger, *AppConfiguration);
    collector.Start(*AppConfiguration);
    logger.Log(lsInfo, "Collector running with configuration \"" + iniPath +
                           "\"; Ctrl-C or SIGTERM stops it, SIGHUP reads it again");

    int signal = signals.Wait();
    for (; signal == SIGHUP; signal = signals.Wait()) {
        auto config = std::make_unique<TNFAppConfiguration>();
        if (!LoadConfigFile(AppFolders().Config, *config, error)) {
            ++ConfigLoadErrors;
            logger.Log(lsError, "Configuration file \"" + iniPath +
                                    "\" is not accessible or contains errors: the running "
                                    "configuration stays in place" +
                                    (error.empty() ? "" : " (" + error + ")"));
            continue;
        }
        // A running configuration is changed whole or not at all: a value that cannot be taken
        // keeps every source and the destination as they run.
        if (!config->Refusals().empty()) {
            ++ConfigLoadErrors;
            ReportRefusals(logger, iniPath, *config);
            logger.Log(lsError, "Configuration file \"" + iniPath +
                                    "\" is refused: the running configuration stays in place");
            continue;
        }
        ReportConfigurationMessages(logger, *config);
        collector.Reload(*config);
        AppConfiguration = std::move(config);
    }
    logger.Log(lsInfo, std::string("Stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    collector.StopService();
    AppConfiguration.reset();
    return 0;
}

}  // namespace tallowmere
