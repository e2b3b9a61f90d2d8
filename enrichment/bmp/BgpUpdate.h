// The reader of a BGP UPDATE message (RFC 4271) as a BMP Route Monitoring message carries it:
// withdrawn routes and NLRI of IPv4, MP_REACH_NLRI and MP_UNREACH_NLRI of IPv4 and IPv6 unicast
// (RFC 4760), AS_PATH of 2- or 4-byte AS numbers with AS4_PATH (RFC 6793), NEXT_HOP, and the
// path identifiers of ADD-PATH (RFC 7911) where the peer sends them. Other attributes, address
// families and message types are skipped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "enrichment/bmp/TRoute.h"

namespace tallowmere::bmp {

struct TPrefix {
    TIpAddress Address;  // bits past Length are zero
    std::uint8_t Length = 0;
    std::uint32_t PathId = 0;  // ADD-PATH: the path's identifier, where the peer sends them
    auto operator<=>(const TPrefix&) const = default;
    std::string ToString() const;
};

// The families whose prefixes carry a path identifier (ADD-PATH), as a set of bits.
inline constexpr std::uint8_t PathIdsV4 = 1;
inline constexpr std::uint8_t PathIdsV6 = 2;
inline constexpr std::uint8_t PathIdsFor(std::uint8_t family) {
    return family == 4 ? PathIdsV4 : family == 6 ? PathIdsV6 : 0;
}

struct TBgpUpdate {
    std::vector<TPrefix> Withdrawn;
    std::vector<TPrefix> Announced;  // IPv4 NLRI and MP_REACH_NLRI alike
    TRouteAttributes Attributes;     // NextHop: NEXT_HOP
    TIpAddress MpNextHop;            // the next hop of MP_REACH_NLRI
    std::uint8_t PathIds = 0;        // the families read with path identifiers (PathIdsV4, ...)
    bool IsEndOfRib() const { return Withdrawn.empty() && Announced.empty(); }
    // The next hop of an announced prefix: MP_REACH_NLRI's for IPv6, NEXT_HOP's for IPv4 when
    // it has one.
    const TIpAddress& NextHopOf(const TPrefix& prefix) const;
};

inline constexpr std::size_t BgpHeaderSize = 19;  // marker, length, type
inline constexpr std::uint8_t BgpOpen = 1;
inline constexpr std::uint8_t BgpUpdateType = 2;

// The length that the BGP header at the start of bytes gives, 0 when bytes hold no valid header
// (marker not all ones, length under 19).
std::size_t BgpMessageLength(std::span<const std::uint8_t> bytes);

// Reads one whole BGP message (header included) into out. twoByteAs: the sender's AS_PATH holds
// 2-byte AS numbers (the BMP peer's A flag); a path that does not fit that width is tried with
// the other. Returns what is wrong, empty when the message is sound. Malformed path attributes
// turn the announced prefixes into withdrawn ones (RFC 7606's treat-as-withdraw); a message
// whose lengths do not hold together gives neither. pathIds: the families whose withdrawn
// routes and NLRI start with a 4-byte path identifier (the peer negotiated ADD-PATH for them).
std::string ReadBgpUpdate(std::span<const std::uint8_t> message, bool twoByteAs, TBgpUpdate& out,
                          std::uint8_t pathIds = 0);

}  // namespace tallowmere::bmp
