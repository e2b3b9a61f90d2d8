#include "reception/TUdpSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tallowmere {

TUdpSocket::~TUdpSocket() {
    Close();
}

bool TUdpSocket::Open(bool ipv6) {
    Close();
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        FLastError = errno;
        return false;
    }
    if (ipv6) {
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            FLastError = errno;
            ::close(fd);
            return false;
        }
    }
    FIsV6 = ipv6;
    FFd = fd;
    return true;
}

bool TUdpSocket::Bind(std::uint16_t port) {
    int rc;
    if (FIsV6) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(port);
        local.sin6_addr = in6addr_any;
        rc = ::bind(FFd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = ::bind(FFd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    if (rc != 0) FLastError = errno;
    return rc == 0;
}

int TUdpSocket::GrowReceiveBuffer(int bytes) {
    // SO_RCVBUFFORCE passes the system's rmem_max but needs CAP_NET_ADMIN; SO_RCVBUF is capped.
    if (::setsockopt(FFd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        FLastError = errno;
    }
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::getsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) {
        FLastError = errno;
        return 0;
    }
    return granted;
}

TReceiveResult TUdpSocket::Receive(std::span<std::uint8_t> buffer, TSenderAddress& sender) {
    sockaddr_storage from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    ssize_t n;
    do {
        n = ::recvmsg(FFd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {false, 0, errno};

    const std::size_t stored = std::min(static_cast<std::size_t>(n), buffer.size());
    if (msg.msg_flags & MSG_TRUNC) return {false, stored, EMSGSIZE};

    sender = TSenderAddress{};
    if (from.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
        sender.IsV6 = true;
        std::memcpy(sender.Bytes.data(), &a.sin6_addr, 16);
        sender.Port = ntohs(a.sin6_port);
    } else if (from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        std::memcpy(sender.Bytes.data(), &a.sin_addr, 4);
        sender.Port = ntohs(a.sin_port);
    }
    return {true, stored, 0};
}

void TUdpSocket::Shutdown() {
    const int fd = FFd.load();
    // On an unconnected UDP socket this answers ENOTCONN, yet it still marks the socket shut
    // and wakes every receive blocked on it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TUdpSocket::Close() {
    const int fd = FFd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

std::uint16_t TUdpSocket::LocalPort() const {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
}

}  // namespace tallowmere
