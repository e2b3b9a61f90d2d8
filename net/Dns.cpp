// Resolution through the system resolver: one look-up for IPv4 and one for IPv6 (no v4-mapped
// results), the first answer of each.
#include "net/Dns.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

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
    for (const addrinfo* Info = List.get(); Info != nullptr; Info = Info->ai_next) {
        TAddress Address{};
        if (Family == AF_INET && Info->ai_family == AF_INET &&
            Info->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in Sin{};
            std::memcpy(&Sin, Info->ai_addr, sizeof Sin);
            std::memcpy(Address.data(), &Sin.sin_addr, Address.size());
            return Address;
        }
        if (Family == AF_INET6 && Info->ai_family == AF_INET6 &&
            Info->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 Sin6{};
            std::memcpy(&Sin6, Info->ai_addr, sizeof Sin6);
            std::memcpy(Address.data(), &Sin6.sin6_addr, Address.size());
            return Address;
        }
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
