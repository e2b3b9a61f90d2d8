// The service part of the settings window: the service's state shown once a second, Install or
// Uninstall through the program's own executable, Run or Stop of the service, and the collector
// run inside the window (which stops following the service while it runs).
#pragma once

#include <string>

#include "app/TCollector.h"
#include "config/NFAppConfiguration.h"
#include "platform/TServiceManager.h"
#include "window/ISettingsView.h"
#include "window/TOwnCommand.h"
#include "window/TServiceButtons.h"

namespace tallowmere {

class TServicePresenter {
  public:
    TServicePresenter(ISettingsView& View, TCollector& Collector, TNFAppConfiguration& Config,
                      std::string ExePath);

    void UpdateServiceState();
    void InstallClicked();
    void RunClicked();
    void StandaloneClicked();
    // After a save: asks whether a running service is to read the saved configuration, and
    // reloads it on Yes.
    void OfferReload();
    // Stops a standalone run without touching the buttons (the window closes).
    void StopStandalone();

    bool StandaloneRunning() const { return FStandalone; }
    bool OwnCommandRunning() const { return FOwnCommand.Running(); }
    bool WaitForOwnCommand(std::chrono::milliseconds Timeout) {
        return FOwnCommand.WaitIdle(Timeout);
    }

  private:
    void ShowButtons(TServiceButtons Buttons);

    ISettingsView& FView;
    TCollector& FCollector;
    TNFAppConfiguration& FConfig;
    TServiceManager FServiceManager;
    TServiceButtons FButtons;
    bool FInstalled = false;       // Install uninstalls
    bool FServiceRunning = false;  // Run stops
    bool FStandalone = false;
    TOwnCommand FOwnCommand;
};

}  // namespace tallowmere
