// Resolution through the system resolver: one look-up for IPv4 and one for IPv6 (no v4-mapped
// results), the first answer of each.
#include "net/Dns.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/SocketAddress.h"

namespace tallowmere {

namespace {

struct TAddrInfoFree {
    void operator()(addrinfo* List) const { ::freeaddrinfo(List); }
};

// The first address of the family, copied out of its socket address.
template <typename TAddress>
std::optional<TAddress> FirstAddress(const std::string& Name, int Family) {
    addrinfo Hints{};
    Hints.ai_family = Family;
    Hints.ai_socktype = SOCK_DGRAM;
    addrinfo* Raw = nullptr;
    if (::getaddrinfo(Name.c_str(), nullptr, &Hints, &Raw) != 0 || Raw == nullptr)
        return std::nullopt;
    const std::unique_ptr<addrinfo, TAddrInfoFree> List(Raw);
    const socklen_t Wanted = Family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    for (const addrinfo* Info = List.get(); Info != nullptr; Info = Info->ai_next) {
        if (Info->ai_family != Family || Info->ai_addrlen < Wanted) continue;
        sockaddr_storage From{};
        std::memcpy(&From, Info->ai_addr, Wanted);
        const TSenderAddress Found = SenderOf(From);
        TAddress Address{};
        std::copy_n(Found.Bytes.begin(), Address.size(), Address.begin());
        return Address;
    }
    return std::nullopt;
}

}  // namespace

THostAddresses QueryHostAddresses(std::string_view HostName) {
    THostAddresses Result;
    // A name with a NUL inside would be cut short by the resolver and name another host.
    if (HostName.empty() || HostName.find('\0') != std::string_view::npos) return Result;
    const std::string Name(HostName);
    Result.IPv4 = FirstAddress<TIPv4Address>(Name, AF_INET);
    Result.IPv6 = FirstAddress<TIPv6Address>(Name, AF_INET6);
    return Result;
}

std::string ResolveHostName(std::string_view HostName) {
    const THostAddresses Found = QueryHostAddresses(HostName);
    if (Found.IPv4) return FormatIPv4Address(*Found.IPv4);
    if (Found.IPv6) return FormatIPv6Address(*Found.IPv6);
    return std::string();
}

}  // namespace tallowmere
