#include "platform/ServiceAccount.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "files/FileIo.h"
#include "platform/RunProgram.h"

namespace tallowmere {

namespace {

namespace fs = std::filesystem;

struct TAccount {
    uid_t Uid;
    gid_t Gid;
};

std::optional<TAccount> FindUser(const std::string& Name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(Name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return TAccount{found->pw_uid, found->pw_gid};
}

bool Fail(std::string& Error, const std::string& What, const std::string& Path, int Code) {
    Error = What + " \"" + Path + "\": " + ErrnoText(Code);
    return false;
}

bool ChangeOwner(const std::string& Path, uid_t Uid, gid_t Gid, std::string& Error) {
    // lchown: a link inside a data folder is not followed to wherever it points.
    if (::lchown(Path.c_str(), Uid, Gid) != 0) {
        return Fail(Error, "cannot give the service", Path, errno);
    }
    return true;
}

bool AddMode(const std::string& Path, mode_t Add, mode_t Remove, std::string& Error) {
    struct stat info {};
    if (::stat(Path.c_str(), &info) != 0) return Fail(Error, "cannot read", Path, errno);
    if (::chmod(Path.c_str(), ((info.st_mode & 07777) | Add) & ~Remove) != 0) {
        return Fail(Error, "cannot change the permissions of", Path, errno);
    }
    return true;
}

std::optional<TAccount> AccountOf(const std::string& User, std::string& Error) {
    const auto account = FindUser(User);
    if (!account) Error = "there is no user \"" + User + "\"";
    return account;
}

}  // namespace

bool EnsureSystemUser(const std::string& Name, std::string& Error) {
    if (FindUser(Name)) return true;
    const TProgramResult made = RunProgram(
        {"useradd", "--system", "--user-group", "--home-dir", "/nonexistent", "--no-create-home",
         "--shell", "/usr/sbin/nologin", "--comment", "Tallowmere NetFlow collector", Name});
    if (made.Started && made.ExitStatus == 0 && FindUser(Name)) return true;
    std::string said = made.Output.substr(0, made.Output.find('\n'));
    Error = "cannot make the system user \"" + Name + "\"" + (said.empty() ? "" : ": " + said);
    return false;
}

bool MayGiveFolder(const std::string& Folder, std::string& Error) {
    // Through any link: a folder of one's own that leads into /etc is /etc.
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::path(Folder), ec);
    if (ec || !fs::path(Folder).is_absolute()) path = fs::path(Folder).lexically_normal();
    std::vector<std::string> parts;
    for (const auto& part : path) {
        if (part != "/" && !part.empty()) parts.push_back(part.string());
    }
    static const std::vector<std::string> system = {"bin",  "boot",  "dev",   "etc",
                                                    "lib",  "lib32", "lib64", "libx32",
                                                    "proc", "sbin",  "sys",   "usr"};
    static const std::vector<std::string> shared = {"home", "var", "run",   "tmp", "srv",
                                                    "opt",  "mnt", "media", "root"};
    bool refused = !path.is_absolute() || parts.empty();
    if (!refused) {
        const std::string& top = parts.front();
        for (const auto& name : system) refused = refused || top == name;
        if (parts.size() == 1) {
            for (const auto& name : shared) refused = refused || top == name;
        }
        // /var/lib, /var/log, /home/someone and the like are shared by many.
        if (parts.size() == 2 && (top == "var" || top == "home" || top == "run")) refused = true;
    }
    if (refused) {
        Error = "the folder \"" + Folder +
                "\" is a folder of the system and is not given to the service; name a folder of "
                "its own (for example /var/lib/tallowmere)";
        return false;
    }
    return true;
}

bool GiveApplicationFolder(const std::string& Folder, const std::string& User, std::string& Error) {
    const auto account = AccountOf(User, Error);
    if (!account) return false;
    struct stat info {};
    if (::stat(Folder.c_str(), &info) != 0) return Fail(Error, "cannot read", Folder, errno);
    if (!ChangeOwner(Folder, info.st_uid, account->Gid, Error)) return false;
    if (!AddMode(Folder, S_IRWXG | S_ISVTX, 0, Error)) return false;
    return GiveConfigurationFiles(Folder, User, Error);
}

bool GiveConfigurationFiles(const std::string& Folder, const std::string& User,
                            std::string& Error) {
    const auto account = AccountOf(User, Error);
    if (!account) return false;
    // The key stays unreadable to others; the configuration keeps what others may do with it.
    const struct {
        const char* Name;
        mode_t Remove;
    } files[] = {{"NetFlow.ini", S_IWGRP}, {"NetFlow.key", S_IWGRP | S_IRWXO}};
    for (const auto& f : files) {
        const std::string file = (fs::path(Folder) / f.Name).string();
        struct stat fileInfo {};
        if (::lstat(file.c_str(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) continue;
        if (!ChangeOwner(file, fileInfo.st_uid, account->Gid, Error)) return false;
        if (!AddMode(file, S_IRGRP, f.Remove, Error)) return false;
    }
    return true;
}

bool GiveDataFolder(const std::string& Folder, const std::string& User, std::string& Error) {
    const auto account = AccountOf(User, Error);
    if (!account) return false;
    std::error_code ec;
    fs::create_directories(Folder, ec);
    if (ec) return Fail(Error, "cannot make the folder", Folder, ec.value());
    if (!ChangeOwner(Folder, account->Uid, account->Gid, Error)) return false;
    if (!AddMode(Folder, S_IRWXU, 0, Error)) return false;
    for (const auto& entry : fs::directory_iterator(Folder, ec)) {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        if (!ChangeOwner(entry.path().string(), account->Uid, account->Gid, Error)) return false;
    }
    if (ec) return Fail(Error, "cannot read the folder", Folder, ec.value());
    return true;
}

}  // namespace tallowmere
