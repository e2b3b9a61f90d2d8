// The reader of one BMP message (RFC 7854, with the Loc-RIB peer of RFC 9069): the common
// header, the per-peer header, and of each type what the route table needs: the BGP UPDATE of a
// Route Monitoring message, the reason of a Peer Down, the system name of an Initiation and the
// reason of a Termination, the ADD-PATH families of a Peer Up. Statistics Report and Route
// Mirroring messages are checked for their bounds and otherwise only counted.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "enrichment/bmp/BgpUpdate.h"

namespace tallowmere::bmp {

inline constexpr std::uint8_t BmpVersion = 3;
inline constexpr std::size_t BmpCommonHeaderSize = 6;  // version, length, type
inline constexpr std::size_t BmpPeerHeaderSize = 42;

enum class TBmpType : std::uint8_t {
    RouteMonitoring = 0,
    Statistics = 1,
    PeerDown = 2,
    PeerUp = 3,
    Initiation = 4,
    Termination = 5,
    RouteMirroring = 6,
};

// Which table of the router a peer's routes come from; the order is the order of preference.
enum class TRibKind : std::uint8_t { LocRib = 0, PostPolicy = 1, PrePolicy = 2, RibOut = 3 };

struct TBmpPeer {
    std::uint8_t Type = 0;  // 0 global, 1 RD instance, 2 local instance, 3 Loc-RIB
    std::uint8_t Flags = 0;
    std::uint64_t Distinguisher = 0;
    TIpAddress Address;  // family 0 for a Loc-RIB peer
    std::uint32_t As = 0;
    std::uint32_t BgpId = 0;

    TRibKind Rib() const;
    bool TwoByteAs() const { return Type != 3 && (Flags & 0x20) != 0; }
    // "peer 192.0.2.2 AS 65001 (pre-policy)"
    std::string ToString() const;
};

struct TBmpMessage {
    TBmpType Type = TBmpType::Initiation;
    TBmpPeer Peer;      // of the per-peer types
    TBgpUpdate Update;  // of a Route Monitoring message
    std::string Text;   // Initiation: sysName (or a string); Termination, Peer Down: the reason
    // Peer Up: the families (PathIdsV4, PathIdsV6) whose routes from the peer carry path
    // identifiers (ADD-PATH), as its two OPEN messages negotiated them.
    std::uint8_t PathIds = 0;
};

// The families whose routes a peer sends with path identifiers, as its Peer Up said.
using TPathIdsOf = std::function<std::uint8_t(const TBmpPeer&)>;

// The length that the common header at the start of bytes gives, 0 before six bytes are there.
// The caller checks the version and bounds the length.
std::size_t BmpMessageLength(std::span<const std::uint8_t> bytes);

// Reads one whole BMP message (common header included) into out; returns what is wrong, empty
// when the message is sound. A Route Monitoring message with malformed path attributes still
// gives the prefixes it withdraws (BgpUpdate.h).
// pathIdsOf tells a Route Monitoring message's peer's families with path identifiers (none when
// empty).
std::string ReadBmpMessage(std::span<const std::uint8_t> message, TBmpMessage& out,
                           const TPathIdsOf& pathIdsOf = {});

}  // namespace tallowmere::bmp
