// Ports for programs the tests start (collectors, peers): a port the kernel has just handed out
// and that was let go again, claimed so that no other test of the run gets it too. Two tests
// running side by side could otherwise be given the same port, one after the other, and one's
// program would receive the other's traffic. A claim is a file of the port's name in a folder
// that every test process of the run shares (the end-to-end harness claims in the same one);
// claims older than a quarter of an hour are of runs that ended.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace tallowmere::test {

inline bool ClaimPort(int type, std::uint16_t port) {
    std::error_code ignored;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(ignored) / "tallowmere-test-ports";
    std::filesystem::create_directories(folder, ignored);
    const std::string path =
        (folder / ((type == SOCK_DGRAM ? "udp" : "tcp") + std::to_string(port))).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat st {};
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 &&
        std::time(nullptr) - st.st_mtime > 900) {
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
        return true;
    }
    return false;
}

// A loopback port (IPv4, or IPv6 for family 6) of type SOCK_STREAM or SOCK_DGRAM that nothing
// is bound to at the moment of the call and no other test of the run was given; 0 when none
// could be had.
inline std::uint16_t ClaimedFreePort(int type, int family = 4) {
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(family == 6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_storage at{};
        socklen_t size = 0;
        if (family == 6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(at);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            size = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(at);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof v4;
        }
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), size) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0;
        ::close(fd);
        if (!bound) return 0;
        port = ntohs(family == 6 ? reinterpret_cast<sockaddr_in6&>(at).sin6_port
                                 : reinterpret_cast<sockaddr_in&>(at).sin_port);
        if (ClaimPort(type, port)) return port;
    }
    return port;
}

}  // namespace tallowmere::test
