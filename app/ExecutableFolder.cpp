#include "app/ExecutableFolder.h"

#include <unistd.h>

#include <vector>

namespace tallowmere {

std::string ExecutableFolder() {
    std::vector<char> path(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < path.size()) {
            const std::string exe(path.data(), static_cast<std::size_t>(n));
            const auto slash = exe.rfind('/');
            if (slash == std::string::npos) return {};
            return slash == 0 ? std::string("/") : exe.substr(0, slash);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace tallowmere
