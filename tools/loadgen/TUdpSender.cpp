#include "tools/loadgen/TUdpSender.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileIo.h"

namespace tallowmere::loadgen {

namespace {

// Copies the first address found into the caller's storage, so the resolver's list can be freed
// here. sockaddr_storage is large enough for either IP family, and length tells how much of it is
// in use.
bool Resolve(const std::string& host, int port, int family, sockaddr_storage& out,
             socklen_t& length, std::string& error) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace

TUdpSender::~TUdpSender() {
    if (FFd >= 0) ::close(FFd);
}

bool TUdpSender::Open(const std::string& host, int port, const std::string& bindAddress,
                      std::string& error, int sourcePort) {
    if (!Resolve(host, port, AF_UNSPEC, FTarget, FTargetLength, error)) return false;
    FFd = ::socket(FTarget.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (FFd < 0) {
        error = std::string("cannot open a UDP socket: ") + ErrnoText(errno);
        return false;
    }
    const int sendBuffer = 8 << 20;
    ::setsockopt(FFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (sourcePort != 0) {
        const int one = 1;
        if (::setsockopt(FFd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
            error = std::string("cannot share the source port: ") + ErrnoText(errno);
            return false;
        }
    }
    if (!bindAddress.empty() || sourcePort != 0) {
        sockaddr_storage local{};
        socklen_t localLength = 0;
        const std::string from = !bindAddress.empty()            ? bindAddress
                                 : FTarget.ss_family == AF_INET6 ? std::string("::")
                                                                 : std::string("0.0.0.0");
        if (!Resolve(from, sourcePort, FTarget.ss_family, local, localLength, error)) return false;
        if (::bind(FFd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
            error = "cannot send from " + from + " port " + std::to_string(sourcePort) + ": " +
                    ErrnoText(errno);
            return false;
        }
    }
    return true;
}

// Works through the list in groups of up to 64, so 150 datagrams go as 64, 64 and 22. The headers
// and buffers point into the caller's data, which must stay in place until the call returns.
std::size_t TUdpSender::Send(const std::vector<std::span<const std::uint8_t>>& datagrams) {
    constexpr std::size_t Batch = 64;
    std::size_t refused = 0;
    iovec iov[Batch];
    mmsghdr msgs[Batch];
    for (std::size_t first = 0; first < datagrams.size(); first += Batch) {
        const std::size_t n = std::min(Batch, datagrams.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& d = datagrams[first + i];
            // iovec has no const form; the cast is only to fit its type, as sending does not write
            // to the data.
            iov[i] = {const_cast<std::uint8_t*>(d.data()), d.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &FTarget;
            msgs[i].msg_hdr.msg_namelen = FTargetLength;
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t done = 0;
        while (done < n) {
            // sendmmsg may stop early and return how many went out. It reports an error only when
            // the first message of the call fails, so the next call starts at the failing one and
            // an error then belongs to msgs[done].
            const int sent = ::sendmmsg(FFd, msgs + done, static_cast<unsigned>(n - done), 0);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else {
                ++refused;  // this one cannot go; try the rest
                ++done;
            }
        }
    }
    return refused;
}

}  // namespace tallowmere::loadgen
