#include "window/TServicePresenter.h"

namespace tallowmere {

namespace {

std::string ServiceStateText(TServiceState state) {
    switch (state) {
        case TServiceState::ssStopped:
            return "Service - NOT RUNNING";
        case TServiceState::ssStartPending:
            return "Service - STARTING";
        case TServiceState::ssStopPending:
            return "Service - STOPPING";
        case TServiceState::ssRunning:
            return "Service - RUNNING";
        default:
            return "";
    }
}

// The buttons for an installed service in State: install, run caption, run, standalone.
TServiceButtons InstalledButtons(TServiceState State) {
    switch (State) {
        case TServiceState::ssStopped:
            return {"Uninstall Svc", true, "Run Svc", true, true};
        case TServiceState::ssStartPending:
            return {"Uninstall Svc", false, "Run Svc", false, false};
        case TServiceState::ssStopPending:
            return {"Uninstall Svc", false, "Run Svc", false, true};
        default:
            return {"Uninstall Svc", false, "Stop Svc", true, false};
    }
}

}  // namespace

TServicePresenter::TServicePresenter(ISettingsView& View, TCollector& Collector,
                                     TNFAppConfiguration& Config, std::string ExePath)
    : FView(View),
      FCollector(Collector),
      FConfig(Config),
      FOwnCommand(*Collector.Logger(), std::move(ExePath)) {}

void TServicePresenter::ShowButtons(TServiceButtons Buttons) {
    FButtons = std::move(Buttons);
    FView.ShowServiceButtons(FButtons);
}

void TServicePresenter::UpdateServiceState() {
    const TServiceState state = FServiceManager.State();
    FInstalled = state != TServiceState::ssNoManager && state != TServiceState::ssNotInstalled;
    FServiceRunning = state == TServiceState::ssRunning;
    if (state == TServiceState::ssNoManager) {
        FView.ShowServiceStatus("Service status is unknown. Could not open service manager.");
        ShowButtons({"Install Svc", false, "Run Svc", false, true});
    } else if (state == TServiceState::ssNotInstalled) {
        FView.ShowServiceStatus("Service is not installed");
        ShowButtons({"Install Svc", true, "Run Svc", false, true});
    } else {
        FView.ShowServiceStatus("Service is installed. " + ServiceStateText(state));
        ShowButtons(InstalledButtons(state));
    }
}

void TServicePresenter::InstallClicked() {
    FOwnCommand.Start(FInstalled ? "/UNINSTALL" : "/INSTALL");
}

void TServicePresenter::RunClicked() {
    if (FServiceManager.State() == TServiceState::ssNoManager) {
        FView.Critical("Can't open the Service Manager");
        return;
    }
    std::string error;
    const bool done = FServiceRunning ? FServiceManager.Stop(error) : FServiceManager.Start(error);
    if (!done) FCollector.Logger()->Log(lsError, error);
}

void TServicePresenter::OfferReload() {
    if (FServiceManager.State() != TServiceState::ssRunning) return;
    if (!FView.Confirm("The service is running with the configuration it read before. Reload it "
                       "now to use the saved one?",
                       "Confirm", "Yes", "No"))
        return;
    std::string error;
    if (FServiceManager.Reload(error)) {
        FCollector.Logger()->Log(lsInfo, "The service reads the saved configuration");
    } else {
        FCollector.Logger()->Log(lsError, error);
    }
}

void TServicePresenter::StandaloneClicked() {
    if (!FStandalone) {
        FStandalone = true;
        FView.ShowStandaloneCaption("Stop");
        FView.FollowService(false);
        TServiceButtons buttons = FButtons;
        buttons.InstallEnabled = false;
        buttons.RunEnabled = false;
        ShowButtons(buttons);
        FView.FocusLog();
        const std::string message = FCollector.Start(FConfig);
        if (!message.empty()) FView.Alert(message, "Error!");
        return;
    }
    StopStandalone();
    FStandalone = false;
    FView.ShowStandaloneCaption("Run Standalone");
    FView.FollowService(true);
}

void TServicePresenter::StopStandalone() {
    FCollector.StopStandalone();
}

}  // namespace tallowmere
