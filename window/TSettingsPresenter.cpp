#include "window/TSettingsPresenter.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/ServiceFolders.h"
#include "config/Config.h"
#include "config/ConfigFile.h"

namespace tallowmere {

namespace {

constexpr auto ClosePause = std::chrono::milliseconds(100);

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::unique_ptr<TLogger> WindowLogger(const std::string& AppFolder, ILogWindow& LogWindow) {
    return std::make_unique<TLogger>(AddTrailingBackslash(AppFolder) + "NetFlow_%s.log",
                                     &LogWindow);
}

}  // namespace

TSettingsPresenter::TSettingsPresenter(ISettingsView& View, ILogWindow& LogWindow,
                                       TNFAppConfiguration& Config, TAppFolders Folders,
                                       const TSettingsEnvironment& Environment)
    : FView(View),
      FConfig(Config),
      FFolders(std::move(Folders)),
      FUnitFolder(Environment.UnitFolder),
      FCollector(TCollectorOwner::coWindow, WindowLogger(FFolders.Logs, LogWindow), FFolders),
      FDestination(View, Config, *FCollector.Logger()),
      FSources(View, Config, [this] { FDestination.ConfigChanged(); }),
      FService(View, FCollector, Config, Environment.ExePath) {}

std::string TSettingsPresenter::ConfigPath() const {
    return ConfigFileName(FFolders.Config);
}

void TSettingsPresenter::Load() {
    TLogger& logger = *FCollector.Logger();
    std::string error;
    if (!LoadConfigFile(FFolders.Config, FConfig, error) && FileExists(ConfigPath())) {
        logger.Log(lsError, error);
    }
    if (!FConfig.ChecksumOk()) logger.Log(lsError, "Configuration checksum error");
    if (!FConfig.ErrorMsg().empty()) logger.Log(lsError, FConfig.ErrorMsg());
    // A refused value is shown as its default and saved as shown; a refused source is not shown
    // and its section is saved as the file has it.
    for (const TConfigRefusal& refusal : FConfig.Refusals()) {
        if (refusal.Scope == TConfigRefusal::rsFile && FConfig.ConfigSectionMissing()) continue;
        logger.Log(lsError, RefusalLine(ConfigPath(), refusal) +
                                (refusal.Scope == TConfigRefusal::rsSource
                                     ? "; the source is not shown, and kept in the file as it is"
                                     : "; the default is shown instead"));
    }
    FDestination.Show();
    FSources.Refresh();
    FConfig.ClearModifiedFlag();
}

void TSettingsPresenter::Save() {
    TLogger& logger = *FCollector.Logger();
    std::string error;
    if (SaveConfigFile(FFolders.Config, FConfig, error)) {
        logger.Log(lsInfo, "Configuration saved to \"" + ConfigPath() + "\"");
        const std::string note = ServiceFolderNote(TServiceManager(FUnitFolder), FConfig);
        if (!note.empty()) logger.Log(lsWarning, "Note: " + note);
        FService.OfferReload();
    } else {
        logger.Log(lsError, "Configuration is not saved");
        logger.Log(lsError, error);
    }
    FSources.Refresh();
}

bool TSettingsPresenter::MayClose() {
    return !FConfig.Modified() ||
           FView.Confirm("Configuration is not saved. Do you still want to exit?", "Warning!",
                         "Yes", "No");
}

void TSettingsPresenter::Close() {
    FCollector.RequestStop();
    std::this_thread::sleep_for(ClosePause);
    FService.StopStandalone();
}

}  // namespace tallowmere
