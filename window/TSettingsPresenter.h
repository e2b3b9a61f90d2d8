// The decisions of the settings window, without Qt: loading and saving "NetFlow.ini", whether the
// window may close, and the parts for the sources, the destination and the service. The window's
// collector (and its logger, which shows lines in LogWindow) lives here.
#pragma once

#include <string>

#include "app/TCollector.h"
#include "config/NFAppConfiguration.h"
#include "logging/ILogWindow.h"
#include "window/ISettingsView.h"
#include "window/TDestinationPresenter.h"
#include "window/TServicePresenter.h"
#include "window/TSettingsEnvironment.h"
#include "window/TSourcesPresenter.h"

namespace tallowmere {

class TSettingsPresenter {
  public:
    // Config outlives the presenter; Folders: where "NetFlow.ini", the log and the templates are.
    TSettingsPresenter(ISettingsView& View, ILogWindow& LogWindow, TNFAppConfiguration& Config,
                       TAppFolders Folders, const TSettingsEnvironment& Environment);
    // The parts that log go before the logger, which goes with the collector.
    ~TSettingsPresenter() = default;
    TSettingsPresenter(const TSettingsPresenter&) = delete;
    TSettingsPresenter& operator=(const TSettingsPresenter&) = delete;

    // Reads "NetFlow.ini" (its faults go to the log) and shows it, unmodified.
    void Load();
    void Save();
    // Asks first when the configuration is not saved.
    bool MayClose();
    // Stops the window's collector: its threads are told, given a moment, then freed.
    void Close();

    TCollector& Collector() { return FCollector; }
    TSourcesPresenter& Sources() { return FSources; }
    TDestinationPresenter& Destination() { return FDestination; }
    TServicePresenter& Service() { return FService; }

  private:
    std::string ConfigPath() const;

    ISettingsView& FView;
    TNFAppConfiguration& FConfig;
    const TAppFolders FFolders;
    const std::string FUnitFolder;
    TCollector FCollector;
    TDestinationPresenter FDestination;
    TSourcesPresenter FSources;
    TServicePresenter FService;
};

}  // namespace tallowmere
