// One route of the route table: the prefix, its origin AS, AS path and next hop. The attributes
// are shared by every prefix that a router announced with the same path and next hop, so that a
// full table holds each path once (see docs/enrichment-routes.md).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::bmp {

// An IPv4 or IPv6 address; IPv4 in the first four bytes. Family 0 is no address.
struct TIpAddress {
    std::uint8_t Family = 0;  // 4, 6 or 0
    std::array<std::uint8_t, 16> Bytes{};

    static TIpAddress V4(std::uint32_t hostOrder);
    static TIpAddress V6(std::span<const std::uint8_t, 16> bytes);
    // "192.0.2.1" or "2001:db8::1"; Family 0 when the text is neither.
    static TIpAddress Parse(std::string_view text);
    std::uint32_t V4Value() const;
    std::string ToString() const;
    auto operator<=>(const TIpAddress&) const = default;
};

// What a router said of a prefix, besides the prefix itself.
struct TRouteAttributes {
    std::uint32_t OriginAs = 0;         // the last AS of the path, 0 when the path is empty
    TIpAddress NextHop;                 // family 0 when the router gave none
    std::vector<std::uint32_t> AsPath;  // every AS of every segment, in order (sets flattened)
    bool operator==(const TRouteAttributes&) const = default;
};

struct TRoute {
    TIpAddress Prefix;  // the first address of the prefix
    std::uint8_t PrefixLength = 0;
    const TRouteAttributes* Attributes = nullptr;  // never null in a table

    std::uint32_t OriginAs() const { return Attributes->OriginAs; }
    const std::vector<std::uint32_t>& AsPath() const { return Attributes->AsPath; }
    const TIpAddress& NextHop() const { return Attributes->NextHop; }
    // "10.0.0.0/24 AS 65002 path 65001 65002 next-hop 192.0.2.9"
    std::string ToString() const;
};

}  // namespace tallowmere::bmp
