// Socket addresses as the receivers meet them: the sender of a datagram or a connection read out
// of the kernel's socket address, and a socket bound to the unspecified address of its family.
// Free functions without state; safe from any thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace tallowmere {

// The sender of one datagram (or the peer of one connection) in wire form: 4 bytes for IPv4,
// 16 for IPv6.
struct TSenderAddress {
    bool IsV6 = false;
    std::array<std::uint8_t, 16> Bytes{};
    std::uint16_t Port = 0;  // host order; never compared, kept for messages and tests
};

// The address and port of an AF_INET or AF_INET6 socket address; all zero for another family.
TSenderAddress SenderOf(const sockaddr_storage& From);

// Binds Fd to the unspecified address (in6addr_any for IPv6, INADDR_ANY for IPv4) and Port;
// true when bound, false with errno as bind(2) left it.
bool BindToAny(int Fd, bool IsV6, std::uint16_t Port);

}  // namespace tallowmere
