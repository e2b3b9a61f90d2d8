#include "app/TServiceApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "app/AppState.h"
#include "app/ServiceFolders.h"
#include "app/TStopSignals.h"
#include "app/TsvcTallowmere.h"
#include "config/ConfigFile.h"
#include "config/Security.h"
#include "config/SecurityKey.h"
#include "platform/EventLog.h"
#include "platform/ServiceAccount.h"
#include "platform/ServiceNotify.h"
#include "reception/TUdpNetFlowReceiver.h"

namespace tallowmere {

namespace {

// The folders the configuration has the service write. No configuration yet is none; one that
// cannot be read is an error, since the service could not write where it will say.
bool ServiceFoldersOf(const std::string& ConfigFolder, std::vector<std::string>& Folders,
                      std::string& Error) {
    std::error_code ec;
    if (!std::filesystem::exists(ConfigFileName(ConfigFolder), ec)) return true;
    TNFAppConfiguration config;
    std::string loadError;
    if (!LoadConfigFile(ConfigFolder, config, loadError)) {
        Error = "the configuration \"" + ConfigFileName(ConfigFolder) + "\" cannot be read" +
                (loadError.empty() ? "" : ": " + OneLineErrors(loadError));
        return false;
    }
    Folders = DataFolders(config);
    return true;
}

// The service's user, its key file, its own folders and its data folders, before the unit names
// them. Every folder is checked before anything changes. Beside the executable (no layout), the
// executable's folder is its own folder and holds the configuration; with a layout, the state
// and log folders are its own and the configuration folder only lends it NetFlow.ini and the key.
bool GiveFoldersToService(const std::string& ExeFolder, const std::optional<TAppFolders>& Layout,
                          const std::vector<std::string>& DataFolders, std::string& Error) {
    const std::string configFolder = Layout ? Layout->Config : ExeFolder;
    std::vector<std::string> own{ExeFolder};
    if (Layout) own = {Layout->State, Layout->Logs};
    for (const std::string& folder : own) {
        if (!MayGiveFolder(folder, Error)) return false;
    }
    for (const std::string& data : DataFolders) {
        if (!MayGiveFolder(data, Error)) return false;
    }
    if (!EnsureSystemUser(ServiceUser, Error)) return false;
    // The key is made now if there is none, so that the one a later configuration command uses
    // is the one given to the service.
    try {
        LoadOrCreateKeyFile(KeyFileNameFor(ConfigFileName(configFolder)));
    } catch (const ECipherError& e) {
        Error = e.what();
        return false;
    }
    if (Layout) {
        if (!GiveConfigurationFiles(configFolder, ServiceUser, Error)) return false;
        for (const std::string& folder : own) {
            if (!GiveDataFolder(folder, ServiceUser, Error)) return false;
        }
    } else if (!GiveApplicationFolder(ExeFolder, ServiceUser, Error)) {
        return false;
    }
    for (const std::string& data : DataFolders) {
        if (!GiveDataFolder(data, ServiceUser, Error)) return false;
    }
    return true;
}

std::string FolderList(const std::vector<std::string>& Folders) {
    std::string list;
    for (const std::string& folder : Folders) {
        list += (list.empty() ? "\"" : ", \"") + folder + "\"";
    }
    return list;
}

// net.core.rmem_max, the largest receive buffer a process without CAP_NET_ADMIN gets; 0 when
// it cannot be read.
int ReceiveBufferLimit() {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long long value = 0;
    in >> value;
    return in && value > 0 && value < (1LL << 31) ? static_cast<int>(value) : 0;
}

std::vector<std::string> OwnAndDataFolders(const TServiceUnit& Unit, const std::string& ExeFolder) {
    std::vector<std::string> folders = Unit.OwnFolders;
    if (folders.empty()) folders.push_back(ExeFolder);
    folders.insert(folders.end(), Unit.WritableFolders.begin(), Unit.WritableFolders.end());
    return folders;
}

bool NeedsRoot(const char* What, std::ostream& Err) {
    if (::geteuid() == 0) return false;
    Err << "tallowmere: " << What << " the service needs root rights (run it as root, for example "
        << "with sudo)\n";
    return true;
}

}  // namespace

bool StdErrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

int InstallService(const TServiceManager& Manager, const std::string& ExePath, std::ostream& Out,
                   std::ostream& Err) {
    if (NeedsRoot("installing", Err)) return 1;
    // Where no systemd runs, nothing is changed: the unit could not be taken.
    if (Manager.State() == TServiceState::ssNoManager) {
        Err << "tallowmere: the service could not be installed: no service manager answers "
               "(systemd does not run on this machine); nothing was changed\n";
        return 1;
    }
    // The installation's entries go to the system log only.
    TsvcTallowmere module(Manager, TEventLog(false));
    module.ServiceBeforeInstall();
    std::string error;
    const std::string folder = std::filesystem::path(ExePath).parent_path().string();
    TServiceUnit unit;
    unit.ExePath = ExePath;
    unit.Description = ServiceDescription;
    if (AppLayout) {
        unit.OwnFolders = {AppLayout->State, AppLayout->Logs};
        unit.ConfigFolder = AppLayout->Config;
    }
    if (!ServiceFoldersOf(AppFolders().Config, unit.WritableFolders, error) ||
        !GiveFoldersToService(folder, AppLayout, unit.WritableFolders, error) ||
        !Manager.Install(unit, error)) {
        Err << "tallowmere: the service could not be installed: " << error << '\n';
        return 1;
    }
    module.ServiceAfterInstall();
    Out << "tallowmere: service " << ServiceName << " installed"
        << (module.InstError() ? " with errors (its description could not be written)" : "")
        << " as " << Manager.UnitPath() << "; it runs as the user " << ServiceUser << " and writes "
        << FolderList(OwnAndDataFolders(unit, folder)) << "; start it with: systemctl start "
        << ServiceName << '\n';
    const int rmemMax = ReceiveBufferLimit();
    if (rmemMax > 0 && rmemMax < TUdpNetFlowReceiver::WantedReceiveBuffer) {
        Out << "tallowmere: note: the kernel limits the service's receive buffers to " << rmemMax
            << " bytes (net.core.rmem_max); for " << TUdpNetFlowReceiver::WantedReceiveBuffer
            << " bytes: echo net.core.rmem_max=" << TUdpNetFlowReceiver::WantedReceiveBuffer
            << " > /etc/sysctl.d/60-tallowmere.conf && sysctl --system\n";
    }
    return 0;
}

int UninstallService(const TServiceManager& Manager, std::ostream& Out, std::ostream& Err) {
    if (NeedsRoot("removing", Err)) return 1;
    std::string error;
    if (!Manager.Uninstall(error)) {
        Err << "tallowmere: the service could not be removed: " << error << '\n';
        return 1;
    }
    Out << "tallowmere: service " << ServiceName << " stopped and removed\n";
    return 0;
}

int RunService(const TServiceManager& Manager) {
    // Blocked before any thread starts, so that only the wait below takes them.
    TStopSignals signals;
    // Under systemd the entries reach the journal through syslog; a copy on a standard error
    // that is the journal too would show each one twice.
    TsvcTallowmere module(Manager, TEventLog(!StdErrIsJournal()));
    module.ServiceStart();
    NotifyServiceReady();
    int signal = signals.Wait();
    for (; signal == SIGHUP; signal = signals.Wait()) {
        NotifyServiceReloading();
        module.ServiceReload();
        NotifyServiceReady();
    }
    NotifyServiceStopping();
    if (TCollector* collector = module.Collector()) {
        collector->Logger()->Log(
            lsInfo, std::string("Stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    module.ServiceStop();
    return 0;
}

}  // namespace tallowmere
