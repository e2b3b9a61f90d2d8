#include "output/files/OutputFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files/FileIo.h"

namespace tallowmere {

namespace {

// The folder as the configuration names it, without the "/" that file names are joined with.
std::string Shown(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

TFolderPrepared PrepareOutputFolder(const std::string& folder) {
    const std::string shown = Shown(folder);
    if (OutputFolderProblem(folder).empty()) return {};
    struct stat info {};
    if (::stat(shown.c_str(), &info) == 0 || errno != ENOENT)
        return {{}, OutputFolderProblem(folder)};
    std::error_code error;
    std::filesystem::create_directories(shown, error);
    if (error)
        return {{},
                "The output folder \"" + shown +
                    "\" does not exist and cannot be made: " + error.message()};
    return {shown, OutputFolderProblem(folder)};
}

std::string OutputFolderProblem(const std::string& folder) {
    const std::string shown = Shown(folder);
    struct stat info {};
    if (::stat(shown.c_str(), &info) != 0)
        return "The output folder \"" + shown + "\" cannot be used: " + ErrnoText(errno);
    if (!S_ISDIR(info.st_mode)) return "The output folder \"" + shown + "\" is not a folder";
    if (::access(shown.c_str(), W_OK | X_OK) != 0)
        return "The output folder \"" + shown + "\" cannot be written: " + ErrnoText(errno);
    return {};
}

}  // namespace tallowmere
