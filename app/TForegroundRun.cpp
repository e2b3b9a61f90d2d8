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

    TCollector collector(TCollectorOwner::coService, AppFolders());
    TLogger& logger = collector.EnsureLogger();
    logger.SetEchoToStdErr(true);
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
