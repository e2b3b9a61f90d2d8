// The system service as systemd knows it: its state, start and stop, and the unit that installs
// it. Every systemctl call is a spawned argument vector, found on PATH, never a shell line.
#pragma once

#include <string>

namespace tallowmere {

inline constexpr const char* ServiceName = "svcTallowmere";
inline constexpr const char* ServiceDisplayName = "Tallowmere";
inline constexpr const char* ServiceDescription =
    "Tallowmere. Collects data from NetFlow sources and stores into a flat file or a database.";
inline constexpr const char* DefaultUnitFolder = "/etc/systemd/system";

// The states the window tells apart (systemctl show --property=LoadState,ActiveState).
enum class TServiceState {
    ssNoManager,     // systemctl missing, or no service manager answers
    ssNotInstalled,  // LoadState=not-found
    ssStopped,       // inactive, failed
    ssStartPending,  // activating
    ssStopPending,   // deactivating
    ssRunning,       // active, reloading
};

class TServiceManager {
  public:
    // UnitFolder receives "svcTallowmere.service"; tests point it at a temporary folder.
    explicit TServiceManager(std::string UnitFolder = DefaultUnitFolder);

    std::string UnitPath() const;

    TServiceState State() const;
    // systemctl start / stop; false with Error set when systemctl could not be run or failed.
    bool Start(std::string& Error) const;
    bool Stop(std::string& Error) const;

    // Writes the unit for the executable ExePath (atomically), reloads and enables it.
    bool Install(const std::string& ExePath, std::string& Error) const;
    // The after-install step: opens the existing unit without creating it and sets its
    // Description= line; false when the unit cannot be opened or written.
    bool SetDescription(const std::string& Text) const;
    // Stops and disables the service, removes the unit and reloads.
    bool Uninstall(std::string& Error) const;

  private:
    std::string FUnitFolder;
};

}  // namespace tallowmere
