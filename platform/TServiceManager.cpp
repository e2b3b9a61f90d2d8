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

// A unit's path word: quoted, with C escapes, and '%' (which starts a specifier) doubled.
std::string QuotedPath(const std::string& Path) {
    std::string word = "\"";
    for (const char c : Path) {
        if (c == '\\' || c == '"') word += '\\';
        if (c == '%') word += '%';
        word += c;
    }
    return word + "\"";
}

// The words of a unit's list value as QuotedPath wrote them (or unquoted), without escapes.
std::vector<std::string> UnquotedWords(const std::string& Value) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < Value.size()) {
        if (Value[i] == ' ' || Value[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        const bool quoted = Value[i] == '"';
        if (quoted) ++i;
        for (; i < Value.size(); ++i) {
            const char c = Value[i];
            if (quoted ? c == '"' : (c == ' ' || c == '\t')) break;
            // A backslash escapes the next character, and "%%" is one '%'.
            const bool escaped =
                i + 1 < Value.size() && (c == '\\' || (c == '%' && Value[i + 1] == '%'));
            if (escaped) ++i;
            word += Value[i];
        }
        ++i;  // the closing quote or the blank
        words.push_back(word);
    }
    return words;
}

bool HasControlCharacter(const std::string& Text) {
    for (const unsigned char c : Text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// A text as one Description= value: without control characters, '%' doubled.
std::string DescriptionValue(const std::string& Text) {
    std::string value;
    for (const char c : Text) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) value += c;
        if (c == '%') value += '%';
    }
    return value;
}

std::string FolderOf(const std::string& Path) {
    return std::filesystem::path(Path).parent_path().lexically_normal().string();
}

std::string WithoutTrailingSlash(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

bool IsInside(const std::string& Path, const std::string& Folder) {
    const std::string folder = WithoutTrailingSlash(Folder);
    const std::string path = WithoutTrailingSlash(Path);
    return path == folder || folder == "/" || path.rfind(folder + "/", 0) == 0;
}

// The folders that ProtectHome= hides.
bool IsUnderHomes(const std::string& Path) {
    return IsInside(Path, "/home") || IsInside(Path, "/root") || IsInside(Path, "/run/user");
}

// ReadWritePaths= of the unit: the application folder (or the own folders of a layout), which
// must be there, and the other folders, each of which may be missing at a start (a folder the
// configuration names but nobody made yet must not keep the service from starting; its writer
// then reports the folder).
std::string WritablePathsLine(const TServiceUnit& Unit) {
    std::string line = "ReadWritePaths=";
    if (Unit.OwnFolders.empty()) {
        line += QuotedPath(FolderOf(Unit.ExePath));
    } else {
        for (std::size_t i = 0; i < Unit.OwnFolders.size(); ++i) {
            if (i > 0) line += ' ';
            line +=
                QuotedPath(std::filesystem::path(Unit.OwnFolders[i]).lexically_normal().string());
        }
    }
    for (const std::string& folder : Unit.WritableFolders) {
        std::string optional = "-";
        optional += std::filesystem::path(folder).lexically_normal().string();
        line += ' ';
        line += QuotedPath(optional);
    }
    line += '\n';
    return line;
}

// Homes are hidden unless the executable or a folder it writes lies in one; then they are
// read-only, and ReadWritePaths= opens that folder again.
std::string ProtectHomeLine(const TServiceUnit& Unit) {
    bool inHomes = IsUnderHomes(Unit.ExePath);
    for (const std::string& folder : Unit.OwnFolders) inHomes = inHomes || IsUnderHomes(folder);
    for (const std::string& folder : Unit.WritableFolders)
        inHomes = inHomes || IsUnderHomes(folder);
    return inHomes ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
}

// The unit as installed: the service runs as its own system user, sees the file hierarchy
// read-only except the folders it writes, and keeps of root's capabilities only the one that
// binds ports below 1024 (a syslog source on 514). Large receive buffers come from
// net.core.rmem_max: CAP_NET_ADMIN, which would let it force them, also lets a process
// reconfigure the host's interfaces, routes and firewall. UMask leaves flow files readable by
// the service's group, for the tools that read them.
std::string FoldersComment(const TServiceUnit& Unit) {
    if (Unit.OwnFolders.empty()) return "";
    std::string text =
        "# The files of this installation, as the layout file beside the executable "
        "names them:\n";
    if (!Unit.ConfigFolder.empty()) {
        text += "# NetFlow.ini and NetFlow.key in " + Unit.ConfigFolder + " (read-only here);\n";
    }
    text += "# the templates and the logs in";
    for (const std::string& folder : Unit.OwnFolders) text += " " + folder;
    return text + ".\n";
}

std::string UnitText(const TServiceUnit& Unit) {
    return FoldersComment(Unit) +
           "[Unit]\n"
           "Description=" +
           Unit.Description +
           "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           QuotedPath(Unit.ExePath) +
           "\n"
           "User=" +
           Unit.User +
           "\n"
           "Group=" +
           Unit.User +
           "\n"
           // SIGHUP: the collector reads its configuration again and tells systemd when done.
           "ExecReload=/bin/kill -HUP $MAINPID\n"
           "Restart=on-failure\n"
           "RestartSec=5\n"
           "TimeoutStopSec=30\n"
           "UMask=0027\n"
           "ProtectSystem=strict\n" +
           WritablePathsLine(Unit) + ProtectHomeLine(Unit) +
           "NoNewPrivileges=yes\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "PrivateMounts=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "ProcSubset=pid\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "RemoveIPC=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallFilter=~@privileged @resources\n"
           "SystemCallErrorNumber=EPERM\n"
           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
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

bool TServiceManager::Reload(std::string& Error) const {
    return Systemctl({"reload", ServiceName}, Error);
}

bool TServiceManager::Start(std::string& Error) const {
    return Systemctl({"start", ServiceName}, Error);
}

bool TServiceManager::Stop(std::string& Error) const {
    return Systemctl({"stop", ServiceName}, Error);
}

std::string ServiceUnitText(const TServiceUnit& Unit) {
    TServiceUnit unit = Unit;
    unit.Description = DescriptionValue(Unit.Description);
    return UnitText(unit);
}

bool TServiceManager::Install(const TServiceUnit& Unit, std::string& Error) const {
    if (HasControlCharacter(Unit.ExePath) || HasControlCharacter(Unit.ConfigFolder)) {
        Error = "the executable's path holds a control character and cannot go into a unit";
        return false;
    }
    std::vector<std::string> folders = Unit.OwnFolders;
    folders.insert(folders.end(), Unit.WritableFolders.begin(), Unit.WritableFolders.end());
    for (const std::string& folder : folders) {
        if (HasControlCharacter(folder)) {
            Error =
                "the folder \"" + folder + "\" holds a control character and cannot go into a unit";
            return false;
        }
    }
    // The unit is whole before the manager reads it: a unit changed after the reload would be
    // reported as changed on disk until the next one.
    if (!WriteFileAtomically(UnitPath(), ServiceUnitText(Unit), Error)) return false;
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
    const std::string wanted = DescriptionValue(Text);
    std::string result;
    bool found = false;
    bool same = false;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (!found && line.rfind("Description=", 0) == 0) {
            found = true;
            same = line == "Description=" + wanted;
            line = "Description=" + wanted;
        }
        result += line + "\n";
    }
    if (!found) return false;
    if (same) return true;
    std::string error;
    return WriteFileAtomically(UnitPath(), result, error) && Systemctl({"daemon-reload"}, error);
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

std::vector<std::string> TServiceManager::WritableFolders() const {
    std::vector<std::string> folders;
    std::ifstream in(UnitPath(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ReadWritePaths=", 0) != 0) continue;
        for (std::string word : UnquotedWords(line.substr(15))) {
            if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.erase(0, 1);
            if (!word.empty()) folders.push_back(word);
        }
    }
    return folders;
}

bool FolderIsWritable(const std::string& Folder, const std::vector<std::string>& Writable) {
    const std::string folder = std::filesystem::path(Folder).lexically_normal().string();
    for (const std::string& writable : Writable) {
        if (IsInside(folder, std::filesystem::path(writable).lexically_normal().string())) {
            return true;
        }
    }
    return false;
}

}  // namespace tallowmere
