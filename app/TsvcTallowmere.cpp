/*
 * Takes the service through installation entries, start, reload and stop. Start and reload both
 * read the file through LoadConfiguration, which reports what is wrong to the system log and
 * returns null for a file that is not to be used. FCollector stays null until a configuration has
 * been accepted; a start without one leaves the service idle, and a later reload can still create
 * the collector. AppConfiguration holds the configuration in use and has to be set before
 * CreateWorkingThreads runs.
 */
#include "app/TsvcTallowmere.h"

#include <sstream>

#include "app/AppState.h"
#include "config/Config.h"
#include "config/ConfigFile.h"

namespace tallowmere {

// Joins the non-empty lines with "; ": "a\r\n\r\nb\n" becomes "a; b".
std::string OneLineErrors(const std::string& ErrorMsg) {
    std::string text;
    std::istringstream lines(ErrorMsg);
    for (std::string line; std::getline(lines, line);) {
        // Has to come before the test for an empty line, or a blank line ending in CR LF would
        // count as text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

TsvcTallowmere::TsvcTallowmere(const TServiceManager& Manager, TEventLog EventLog)
    : FManager(Manager), FEventLog(EventLog) {}

void TsvcTallowmere::Information(const std::string& Message) const {
    FEventLog.Report(Message, DefaultEventSource, false, false);
}

void TsvcTallowmere::Error(const std::string& Message) const {
    FEventLog.Report(Message, DefaultEventSource, true, false);
}

void TsvcTallowmere::ServiceBeforeInstall() {
    Information("Tallowmere: Installing service");
    FInstError = false;
}

void TsvcTallowmere::ServiceAfterInstall() {
    // A description that cannot be written does not undo the installation. It only sets the flag,
    // which InstallService reads for its message.
    if (!FManager.SetDescription(ServiceDescription)) FInstError = true;
    Information(FInstError ? "Tallowmere: Service installed with errors"
                           : "Tallowmere: Service installed");
}

void TsvcTallowmere::ServiceStart() {
    StopRequested = false;
    FIniPath.clear();
    Information("Tallowmere: Starting service");
    FIniPath = ConfigFileName(AppFolders().Config);
    AppConfiguration = LoadConfiguration(false);
    if (!AppConfiguration) {
        // An empty configuration stands in, so AppConfiguration is not null while the service
        // waits without a collector for a reload.
        AppConfiguration = std::make_unique<TNFAppConfiguration>();
        return;
    }
    CreateWorkingThreads();
}

// Whole makes the file all or nothing: one refused source rejects it. Otherwise refused sources
// are left out and the rest is used, unless the file itself is refused. Refusals and other
// problems are counted separately: two refused sources and a wrong checksum at a start add 2 to
// ConfigLoadErrors, not 3.
std::unique_ptr<TNFAppConfiguration> TsvcTallowmere::LoadConfiguration(bool Whole) {
    auto config = std::make_unique<TNFAppConfiguration>();
    std::string loadError;
    if (!LoadConfigFile(AppFolders().Config, *config, loadError)) {
        ++ConfigLoadErrors;
        Error("Tallowmere: Configuration file \"" + FIniPath +
              "\" is not accessible or contains errors.");
        return nullptr;
    }
    const std::vector<std::string> refusals = RefusalLines(FIniPath, *config);
    for (const std::string& line : refusals) {
        // The remark about leaving the source out is added only when loading goes on without it,
        // not when the whole file is about to be rejected.
        const bool source = !config->FileRefused() && !Whole;
        Error("Tallowmere: " + line +
              (source ? "; this source is left out, the others are received" : ""));
        // At a start there is no collector yet; CreateWorkingThreads then writes these lines to
        // the run's log.
        if (FCollector) FCollector->Logger()->Log(lsError, line);
    }
    if (!refusals.empty()) ++ConfigLoadErrors;
    if (config->FileRefused() || (Whole && !refusals.empty())) {
        Error("Tallowmere: Configuration file \"" + FIniPath + "\" is refused" +
              (Whole ? "" : ": nothing is collected until it is corrected and read again"));
        return nullptr;
    }
    // A hand edit that spoils a check must not stop collection: the problem is reported and the
    // collector runs with what was read.
    std::string problems = OneLineErrors(config->ErrorMsg());
    // Adds the checksum problem only if the messages do not already name that key, so it is not
    // reported twice.
    if (!config->ChecksumOk() && problems.find("key \"Config\"") == std::string::npos) {
        problems = "Incorrect data checksum for key \"Config\"" +
                   (problems.empty() ? std::string() : "; " + problems);
    }
    if (!problems.empty()) {
        ++ConfigLoadErrors;
        Error("Tallowmere: Configuration file \"" + FIniPath +
              "\" is loaded with errors: " + problems);
    }
    return config;
}

void TsvcTallowmere::ServiceReload() {
    Information("Tallowmere: Reading the configuration again");
    FIniPath = ConfigFileName(AppFolders().Config);
    // With a collector running, a partly refused file is rejected whole, so that a mistake in one
    // entry does not end the reception of a source. Without one, the rule of a start applies.
    std::unique_ptr<TNFAppConfiguration> config = LoadConfiguration(FCollector != nullptr);
    if (!config) {
        if (FCollector) {
            FCollector->Logger()->Log(lsError, "Configuration file \"" + FIniPath +
                                                   "\" is not accessible or contains errors: "
                                                   "the running configuration stays in place");
        }
        return;
    }
    if (!FCollector) {
        AppConfiguration = std::move(config);
        CreateWorkingThreads();
        return;
    }
    // Has to come before the move below, which leaves config null.
    FCollector->Reload(*config);
    // The collector keeps copies of what it receives; the configuration read is the process's.
    AppConfiguration = std::move(config);
}

// Needs AppConfiguration to be set. The logger is created ahead of Start so that the refused
// sources are in the log before collection begins.
void TsvcTallowmere::CreateWorkingThreads() {
    FCollector = std::make_unique<TCollector>(TCollectorOwner::coService, AppFolders());
    TLogger& logger = FCollector->EnsureLogger();
    logger.SetEchoToStdErr(true);
    // The sources refused when the file was read were told to the system log only: the log of
    // the run did not exist yet.
    for (const std::string& line : RefusalLines(FIniPath, *AppConfiguration))
        logger.Log(lsError, line + "; this source is left out, the others are received");
    FCollector->Start(*AppConfiguration);
}

// Without a collector only StopRequested records the stop; the next ServiceStart clears it. The
// configuration is released last, after the collector has been told to stop.
void TsvcTallowmere::ServiceStop() {
    if (FCollector) {
        FCollector->StopService();
    } else {
        StopRequested = true;
    }
    AppConfiguration.reset();
}

}  // namespace tallowmere
