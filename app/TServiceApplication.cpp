#include "app/TServiceApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/TStopSignals.h"
#include "app/TsvcTallowmere.h"
#include "platform/EventLog.h"
#include "platform/ServiceNotify.h"

namespace tallowmere {

namespace {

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
    TsvcTallowmere module(Manager);
    module.ServiceBeforeInstall();
    std::string error;
    if (!Manager.Install(ExePath, error)) {
        Err << "tallowmere: the service could not be installed: " << error << '\n';
        return 1;
    }
    module.ServiceAfterInstall();
    Out << "tallowmere: service " << ServiceName << " installed"
        << (module.InstError() ? " with errors (its description could not be written)" : "")
        << " as " << Manager.UnitPath() << "; start it with: systemctl start " << ServiceName
        << '\n';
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
    std::signal(SIGHUP, SIG_IGN);
    // Under systemd the entries reach the journal through syslog; a copy on a standard error
    // that is the journal too would show each one twice.
    SetEventLogCopyToStdErr(!StdErrIsJournal());
    TsvcTallowmere module(Manager);
    module.ServiceStart();
    NotifyServiceReady();
    const int signal = signals.Wait();
    NotifyServiceStopping();
    if (TCollector* collector = module.Collector()) {
        collector->Logger()->Log(
            lsInfo, std::string("Stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    module.ServiceStop();
    return 0;
}

}  // namespace tallowmere
