#include "platform/DisplayAvailable.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tallowmere {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A connection to a local stream socket; Abstract puts it into the abstract namespace.
bool CanConnect(const std::string& path, bool Abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = Abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

bool XDisplayAvailable() {
    const std::string display = Env("DISPLAY");
    if (display.empty()) return false;
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    // A display on another host (ssh forwarding, say) is left for the toolkit to try.
    if (!host.empty() && host != "unix") return true;
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    const std::string path = "/tmp/.X11-unix/X" + number;
    return CanConnect(path, true) || CanConnect(path, false);
}

bool WaylandAvailable() {
    const std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    if (name.front() == '/') return CanConnect(name, false);
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && CanConnect(runtime + "/" + name, false);
}

}  // namespace

bool DisplayAvailable() {
    const std::string platform = Env("QT_QPA_PLATFORM");
    if (platform.rfind("xcb", 0) == 0) return XDisplayAvailable();
    if (platform.rfind("wayland", 0) == 0) return WaylandAvailable();
    if (!platform.empty()) return true;  // offscreen, vnc, eglfs, ...: no display server needed
    return WaylandAvailable() || XDisplayAvailable();
}

}  // namespace tallowmere
