// The system service as systemd knows it: its state, start and stop, and the unit that installs
// it. Every systemctl call is a spawned argument vector, found on PATH, never a shell line.
#pragma once

#include <string>
#include <vector>

namespace tallowmere {

inline constexpr const char* ServiceName = "svcTallowmere";
inline constexpr const char* ServiceDisplayName = "Tallowmere";
inline constexpr const char* ServiceDescription =
    "Tallowmere. Collects data from NetFlow sources and stores into a flat file or a database.";
inline constexpr const char* DefaultUnitFolder = "/etc/systemd/system";
// The system user (and group) the service runs as.
inline constexpr const char* ServiceUser = "tallowmere";

// The states the window tells apart (systemctl show --property=LoadState,ActiveState).
enum class TServiceState {
    ssNoManager,     // systemctl missing, or no service manager answers
    ssNotInstalled,  // LoadState=not-found
    ssStopped,       // inactive, failed
    ssStartPending,  // activating
    ssStopPending,   // deactivating
    ssRunning,       // active, reloading
};

// What a unit says beyond its fixed lines.
struct TServiceUnit {
    std::string ExePath;  // absolute; its folder is the application folder, always writable
    std::string Description = ServiceDisplayName;
    std::string User = ServiceUser;
    // The folders of the service's own files (template state, logs), which must exist at a
    // start; empty: the executable's folder, which then holds everything.
    std::vector<std::string> OwnFolders;
    // Where NetFlow.ini and NetFlow.key are read, when not in the executable's folder (the unit
    // says it in a comment; the folder stays read-only to the service).
    std::string ConfigFolder;
    // Folders the service writes besides the application folder (the output folder, the SQLite
    // file's folder); the rest of the file hierarchy is read-only to it.
    std::vector<std::string> WritableFolders;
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
    // systemctl reload: the running service reads its configuration again.
    bool Reload(std::string& Error) const;

    // Writes the whole unit (atomically), then reloads the manager and enables it.
    bool Install(const TServiceUnit& Unit, std::string& Error) const;
    // The after-install step: opens the existing unit without creating it and makes sure its
    // Description= line says Text. A unit that already says it is left untouched; one that does
    // not is rewritten and the manager reloaded. False when the unit cannot be opened or written.
    bool SetDescription(const std::string& Text) const;
    // Stops and disables the service, removes the unit and reloads.
    bool Uninstall(std::string& Error) const;

    // The folders the installed unit lets the service write (empty when none is installed).
    std::vector<std::string> WritableFolders() const;

  private:
    std::string FUnitFolder;
};

// The unit's text as Install writes it (the Debian package ships the same for its paths).
std::string ServiceUnitText(const TServiceUnit& Unit);

// True when Folder is one of Writable or lies inside one of them.
bool FolderIsWritable(const std::string& Folder, const std::vector<std::string>& Writable);

}  // namespace tallowmere
