/*
 * Resolves the /proc/self/exe link to a path and cuts that path at its last slash.
 */
#include "app/ExecutableFolder.h"

#include <unistd.h>

#include <vector>

namespace tallowmere {

std::string ExecutablePath() {
    std::vector<char> path(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error, so a completely filled buffer counts as cut:
        // 4096 bytes returned means another try with 8192.
        if (static_cast<std::size_t>(n) < path.size()) {
            return std::string(path.data(), static_cast<std::size_t>(n));
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace tallowmere
