#include "platform/TServiceManager.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/RunProgram.h"

namespace tallowmere {

namespace {

constexpr auto StateTimeout = std::chrono::seconds(3);

// ExecStart= takes a quoted word with C escapes, and '%' starts a specifier.
std::string QuotedExecPath(const std::string& Path) {
    std::string word = "\"";
    for (const char c : Path) {
        if (c == '\\' || c == '"') word += '\\';
        if (c == '%') word += '%';
        word += c;
    }
    return word + "\"";
}

// The unit as installed. The collector writes into whatever folder or database a configuration
// names, so no file-system protection is set; the rest keeps it from touching the kernel, other
// processes' namespaces or devices. CAP_NET_ADMIN lets the receivers force their large socket
// buffers, CAP_NET_BIND_SERVICE lets a source use a port below 1024, and the two DAC
// capabilities let root write into folders owned by other users, as root can outside the unit.
std::string UnitText(const std::string& ExePath) {
    return std::string(
               "[Unit]\n"
               "Description=") +
           ServiceDisplayName +
           "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           QuotedExecPath(ExePath) +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=5\n"
           "TimeoutStopSec=30\n"
           "NoNewPrivileges=yes\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "PrivateMounts=yes\n"
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallErrorNumber=EPERM\n"
           "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_BIND_SERVICE CAP_DAC_OVERRIDE "
           "CAP_DAC_READ_SEARCH\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Writes beside the target and renames over it, so that a unit is either whole or absent.
bool WriteFileAtomically(const std::string& Path, const std::string& Text, std::string& Error) {
    const std::string temporary = Path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << Text;
        out.flush();
        if (!out) {
            Error = "cannot write \"" + temporary + "\"";
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::permissions(temporary, std::filesystem::perms(0644), ec);
    std::filesystem::rename(temporary, Path, ec);
    if (ec) {
        Error = "cannot write \"" + Path + "\": " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// The first line of what a program printed, for a one-line message.
std::string FirstLine(const std::string& Text) {
    std::string line = Text.substr(0, Text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool Systemctl(const std::vector<std::string>& Args, std::string& Error) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    const TProgramResult result = RunProgram(argv);
    if (result.Started && result.ExitStatus == 0) return true;
    std::string command = "systemctl";
    for (const auto& arg : Args) command += " " + arg;
    const std::string said = FirstLine(result.Output);
    Error = command + " failed" + (said.empty() ? "" : ": " + said);
    return false;
}

TServiceState StateOf(const std::string& LoadState, const std::string& ActiveState) {
    if (LoadState == "not-found") return TServiceState::ssNotInstalled;
    if (ActiveState == "active" || ActiveState == "reloading") return TServiceState::ssRunning;
    if (ActiveState == "activating") return TServiceState::ssStartPending;
    if (ActiveState == "deactivating") return TServiceState::ssStopPending;
    return TServiceState::ssStopped;
}

}  // namespace

TServiceManager::TServiceManager(std::string UnitFolder) : FUnitFolder(std::move(UnitFolder)) {}

std::string TServiceManager::UnitPath() const {
    std::string path = FUnitFolder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + ServiceName + ".service";
}

TServiceState TServiceManager::State() const {
    // Asked once a second by the window: a manager that does not answer soon counts as none.
    const TProgramResult result = RunProgram(
        {"systemctl", "show", ServiceName, "--property=LoadState,ActiveState"}, StateTimeout);
    if (!result.Started || result.ExitStatus != 0) return TServiceState::ssNoManager;
    std::string loadState, activeState;
    std::istringstream lines(result.Output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("LoadState=", 0) == 0) loadState = line.substr(10);
        if (line.rfind("ActiveState=", 0) == 0) activeState = line.substr(12);
    }
    if (loadState.empty()) return TServiceState::ssNoManager;
    return StateOf(loadState, activeState);
}

bool TServiceManager::Start(std::string& Error) const {
    return Systemctl({"start", ServiceName}, Error);
}

bool TServiceManager::Stop(std::string& Error) const {
    return Systemctl({"stop", ServiceName}, Error);
}

bool TServiceManager::Install(const std::string& ExePath, std::string& Error) const {
    for (const unsigned char c : ExePath) {
        if (c < 0x20 || c == 0x7F) {
            Error = "the executable's path holds a control character and cannot go into a unit";
            return false;
        }
    }
    if (!WriteFileAtomically(UnitPath(), UnitText(ExePath), Error)) return false;
    if (Systemctl({"daemon-reload"}, Error) && Systemctl({"enable", ServiceName}, Error)) {
        return true;
    }
    // A unit that the manager never took would look installed to the next look at the folder.
    std::remove(UnitPath().c_str());
    std::string ignored;
    Systemctl({"daemon-reload"}, ignored);
    return false;
}

bool TServiceManager::SetDescription(const std::string& Text) const {
    std::string unit;
    {
        // Opened for reading and writing, which fails for a unit that is not there.
        std::fstream in(UnitPath(), std::ios::in | std::ios::out | std::ios::binary);
        if (!in) return false;
        std::ostringstream content;
        content << in.rdbuf();
        unit = content.str();
    }
    std::string result;
    bool replaced = false;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (!replaced && line.rfind("Description=", 0) == 0) {
            line = "Description=" + Text;
            replaced = true;
        }
        result += line + "\n";
    }
    std::string error;
    return replaced && WriteFileAtomically(UnitPath(), result, error);
}

bool TServiceManager::Uninstall(std::string& Error) const {
    std::error_code ec;
    if (!std::filesystem::exists(UnitPath(), ec)) {
        Error = "the service is not installed (no \"" + UnitPath() + "\")";
        return false;
    }
    if (!Systemctl({"disable", "--now", ServiceName}, Error)) return false;
    if (!std::filesystem::remove(UnitPath(), ec)) {
        Error = "cannot remove \"" + UnitPath() + "\": " + ec.message();
        return false;
    }
    return Systemctl({"daemon-reload"}, Error);
}

}  // namespace tallowmere
