#include "reception/TUdpSocket.h"

#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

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
    const bool bound = BindToAny(FFd, FIsV6, port);
    if (!bound) FLastError = errno;
    return bound;
}

bool TUdpSocket::SharePort() {
    const int on = 1;
    if (::setsockopt(FFd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0) return true;
    FLastError = errno;
    return false;
}

namespace {

// The sender's address as the program reads it: 32-bit words in host order of the bytes in
// network order, as a classic BPF load gives them.
std::uint32_t AddressWord(const TSenderAddress& sender, std::size_t word) {
    const std::uint8_t* b = sender.Bytes.data() + 4 * word;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// The source address in the IP header: bytes 12-15 of IPv4, 8-23 of IPv6; the program reaches
// the network header through the negative offset SKF_NET_OFF, since its data start past UDP's.
constexpr std::uint32_t SourceAddressOffset(bool v6) {
    return static_cast<std::uint32_t>(SKF_NET_OFF) + (v6 ? 8 : 12);
}

}  // namespace

bool TUdpSocket::SteerBySender(std::span<const TSteer> steers) {
    // For each sender: compare its address word by word, skipping to the next sender at the first
    // difference, and return its socket on a match; any other sender goes to socket 0.
    const std::size_t words = FIsV6 ? 4 : 1;
    std::vector<sock_filter> program;
    for (const TSteer& steer : steers) {
        for (std::size_t w = 0; w < words; ++w) {
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                       SourceAddressOffset(FIsV6) + 4 * static_cast<int>(w)));
            // Past the loads and compares still to come, and the return.
            const auto skip = static_cast<std::uint8_t>(2 * (words - w - 1) + 1);
            program.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AddressWord(steer.Sender, w), 0, skip));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, steer.Socket));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    if (program.size() > BPF_MAXINSNS) {
        FLastError = E2BIG;
        return false;
    }
    const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(FFd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &fprog, sizeof fprog) == 0)
        return true;
    FLastError = errno;
    return false;
}

void TUdpSocket::TakeOver(TUdpSocket& other) {
    Close();
    FIsV6 = other.FIsV6;
    FKernelDrops = other.FKernelDrops.load();
    FFd = other.FFd.exchange(-1);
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

bool TUdpSocket::CountKernelDrops() {
    const int on = 1;
    if (::setsockopt(FFd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0) return true;
    FLastError = errno;
    return false;
}

void TUdpSocket::ReadKernelDrops() {
    std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
    socklen_t len = sizeof info;
    if (::getsockopt(FFd, SOL_SOCKET, SO_MEMINFO, info.data(), &len) != 0 ||
        len <= SK_MEMINFO_DROPS * sizeof(std::uint32_t))
        return;
    // Both counts are the same counter read at different times: keep the later one.
    RaiseKernelDrops(info[SK_MEMINFO_DROPS]);
}

void TUdpSocket::RaiseKernelDrops(std::uint32_t drops) {
    // The counter only grows (it wraps at 2^32): the newest reading is the highest.
    std::uint32_t seen = FKernelDrops.load(std::memory_order_relaxed);
    while (static_cast<std::int32_t>(drops - seen) > 0 &&
           !FKernelDrops.compare_exchange_weak(seen, drops, std::memory_order_relaxed)) {
    }
}

bool TUdpSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
    const timeval tv{static_cast<time_t>(timeout.count() / 1000),
                     static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    if (::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) return true;
    FLastError = errno;
    return false;
}

namespace {

// Room for the drop counter that SO_RXQ_OVFL attaches to a datagram.
constexpr std::size_t DropControlSize = CMSG_SPACE(sizeof(std::uint32_t));

// The drop counter attached to a received datagram, if any: the kernel attaches it once it has
// dropped something on the socket.
bool DropCounterOf(const msghdr& msg, std::uint32_t& drops) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
            c->cmsg_len >= CMSG_LEN(sizeof drops)) {
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            return true;
        }
    }
    return false;
}

}  // namespace

TReceiveResult TUdpSocket::Receive(std::span<std::uint8_t> buffer, TSenderAddress& sender) {
    const std::span<std::uint8_t> buffers[] = {buffer};
    TReceivedDatagram result;
    if (ReceiveMany(buffers, std::span(&result, 1)) == 0) result.Result = {false, 0, EAGAIN};
    sender = result.Sender;
    return result.Result;
}

std::size_t TUdpSocket::ReceiveMany(std::span<const std::span<std::uint8_t>> buffers,
                                    std::span<TReceivedDatagram> results, bool wait) {
    const std::size_t count = std::min({buffers.size(), results.size(), MaxBatch});
    if (count == 0) return 0;
    std::array<sockaddr_storage, MaxBatch> from;
    std::array<iovec, MaxBatch> iov;
    std::array<mmsghdr, MaxBatch> msgs{};
    alignas(cmsghdr) std::array<std::array<char, DropControlSize>, MaxBatch> control;
    for (std::size_t i = 0; i < count; ++i) {
        iov[i] = {buffers[i].data(), buffers[i].size()};
        msghdr& msg = msgs[i].msg_hdr;
        msg.msg_name = &from[i];
        msg.msg_namelen = sizeof from[i];
        msg.msg_iov = &iov[i];
        msg.msg_iovlen = 1;
        msg.msg_control = control[i].data();
        msg.msg_controllen = control[i].size();
    }

    int n;
    do {
        n = ::recvmmsg(FFd, msgs.data(), static_cast<unsigned>(count),
                       MSG_WAITFORONE | (wait ? 0 : MSG_DONTWAIT), nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;  // the timeout passed
    if (n < 0) {
        results[0] = {{false, 0, errno}, {}};
        return 1;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        // A socket shut down by Shutdown gives an empty message without a sender once nothing
        // waits any more: the wake-up, no datagram.
        if (msgs[i].msg_len == 0 && msgs[i].msg_hdr.msg_namelen == 0) return i;
        const std::size_t stored = std::min<std::size_t>(msgs[i].msg_len, buffers[i].size());
        if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)
            results[i] = {{false, stored, EMSGSIZE}, {}};
        else
            results[i] = {{true, stored, 0}, SenderOf(from[i])};
        std::uint32_t drops = 0;
        if (DropCounterOf(msgs[i].msg_hdr, drops)) RaiseKernelDrops(drops);
    }
    return static_cast<std::size_t>(n);
}

bool TUdpSocket::StopTaking() {
    // One instruction: accept 0 bytes of every datagram, which drops it.
    sock_filter dropAll = BPF_STMT(BPF_RET | BPF_K, 0);
    const sock_fprog program{1, &dropAll};
    if (::setsockopt(FFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) return true;
    FLastError = errno;
    return false;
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
