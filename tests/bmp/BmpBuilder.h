// Builders of BMP and BGP messages field by field, for the tests, the benchmark and the fuzz
// seeds: each function returns the bytes of one wire element, so that a test shows the layout
// it sends. Header-only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "enrichment/bmp/TRoute.h"

namespace tallowmere::bmp::build {

using TBytes = std::vector<std::uint8_t>;

// Appends through resize and index: gcc 12 warns of push_back into a vector it cannot size.
inline void Put(TBytes& out, std::uint64_t value, int bytes) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bytes - 1 - i);  // more than 8 bytes: zeros in front
        out[at + static_cast<std::size_t>(i)] =
            shift >= 64 ? 0 : static_cast<std::uint8_t>(value >> shift);
    }
}
inline void PutText(TBytes& out, std::string_view text) {
    for (char c : text) Put(out, static_cast<std::uint8_t>(c), 1);
}
inline void Append(TBytes& out, const TBytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const TBytes& part : parts) Append(out, part);
    return out;
}

// "10.0.0.0/24" as NLRI: the length in bits, then the bytes that hold it.
inline TBytes Prefix(std::string_view text) {
    const auto slash = text.find('/');
    const TIpAddress address = TIpAddress::Parse(text.substr(0, slash));
    const int length = std::stoi(std::string(text.substr(slash + 1)));
    TBytes out;
    Put(out, static_cast<std::uint8_t>(length), 1);
    for (int i = 0; i < (length + 7) / 8; ++i)
        Put(out, address.Bytes[static_cast<std::size_t>(i)], 1);
    return out;
}
inline TBytes Prefixes(std::initializer_list<std::string_view> texts) {
    TBytes out;
    for (auto text : texts) Append(out, Prefix(text));
    return out;
}
// A prefix of a peer that sends path identifiers (ADD-PATH, RFC 7911): the 4-byte identifier,
// then the prefix.
struct TPath {
    std::uint32_t Id;
    std::string_view Text;
};
inline TBytes Paths(std::initializer_list<TPath> paths) {
    TBytes out;
    for (const TPath& path : paths) {
        Put(out, path.Id, 4);
        Append(out, Prefix(path.Text));
    }
    return out;
}

inline TBytes Attribute(std::uint8_t type, const TBytes& value, std::uint8_t flags = 0x40) {
    TBytes out;
    const bool extended = value.size() > 255;
    Put(out, static_cast<std::uint8_t>(flags | (extended ? 0x10 : 0)), 1);
    Put(out, type, 1);
    Put(out, value.size(), extended ? 2 : 1);
    Append(out, value);
    return out;
}
inline TBytes Origin() {
    return Attribute(1, {0});
}
// One segment (2: AS_SEQUENCE, 1: AS_SET) of ASes width bytes wide.
inline TBytes Segment(const std::vector<std::uint32_t>& ases, int width = 4,
                      std::uint8_t type = 2) {
    TBytes out{type, static_cast<std::uint8_t>(ases.size())};
    for (std::uint32_t as : ases) Put(out, as, width);
    return out;
}
inline TBytes AsPath(const std::vector<std::uint32_t>& ases, int width = 4) {
    return Attribute(2, ases.empty() ? TBytes{} : Segment(ases, width));
}
inline TBytes As4Path(const std::vector<std::uint32_t>& ases) {
    return Attribute(17, Segment(ases, 4), 0xc0);
}
inline TBytes NextHop(std::string_view text) {
    TBytes value;
    Put(value, TIpAddress::Parse(text).V4Value(), 4);
    return Attribute(3, value);
}
// IPv6 unicast reachability with a 16-byte next hop (and a link-local one when given).
inline TBytes MpReach(std::string_view nextHop, const TBytes& nlri,
                      std::string_view linkLocal = {}) {
    TBytes value;
    Put(value, 2, 2);
    Put(value, 1, 1);
    const TIpAddress hop = TIpAddress::Parse(nextHop);
    Put(value, linkLocal.empty() ? 16 : 32, 1);
    for (std::uint8_t b : hop.Bytes) Put(value, b, 1);
    if (!linkLocal.empty()) {
        const TIpAddress local = TIpAddress::Parse(linkLocal);
        for (std::uint8_t b : local.Bytes) Put(value, b, 1);
    }
    Put(value, 0, 1);
    Append(value, nlri);
    return Attribute(14, value, 0x80);
}
inline TBytes MpUnreach(const TBytes& nlri, std::uint16_t afi = 2) {
    TBytes value;
    Put(value, afi, 2);
    Put(value, 1, 1);
    Append(value, nlri);
    return Attribute(15, value, 0x80);
}

// A BGP message: marker, length, type, body.
inline TBytes BgpMessage(std::uint8_t type, const TBytes& body) {
    TBytes out(16, 0xff);
    Put(out, 19 + body.size(), 2);
    Put(out, type, 1);
    Append(out, body);
    return out;
}
inline TBytes Update(const TBytes& withdrawn, const TBytes& attributes, const TBytes& nlri) {
    TBytes body;
    Put(body, withdrawn.size(), 2);
    Append(body, withdrawn);
    Put(body, attributes.size(), 2);
    Append(body, attributes);
    Append(body, nlri);
    return BgpMessage(2, body);
}
// An OPEN; addPath, addPathV6: its ADD-PATH capability for IPv4 and IPv6 unicast (1 receive,
// 2 send, 3 both; 0 leaves the family out).
inline TBytes Open(std::uint16_t as, std::uint8_t addPath = 0, std::uint8_t addPathV6 = 0) {
    TBytes body{4};
    Put(body, as, 2);
    Put(body, 90, 2);
    Put(body, 0xc0000201, 4);
    if (addPath == 0 && addPathV6 == 0) {
        Put(body, 0, 1);
    } else {
        // One capabilities parameter: 4-byte AS (65), then ADD-PATH (69) with a tuple (AFI, SAFI
        // 1, mode) a family.
        TBytes capabilities{65, 4, 0, 0, 0xfd, 0xe8, 69, 0};
        for (const auto& [afi, mode] : {std::pair{1, addPath}, std::pair{2, addPathV6}}) {
            if (mode == 0) continue;
            Append(capabilities, TBytes{0, static_cast<std::uint8_t>(afi), 1, mode});
            capabilities[7] = static_cast<std::uint8_t>(capabilities[7] + 4);
        }
        Put(body, capabilities.size() + 2, 1);
        Put(body, 2, 1);
        Put(body, capabilities.size(), 1);
        Append(body, capabilities);
    }
    return BgpMessage(1, body);
}

// A BMP message: version 3, length, type, body.
inline TBytes Bmp(std::uint8_t type, const TBytes& body) {
    TBytes out{3};
    Put(out, 6 + body.size(), 4);
    Put(out, type, 1);
    Append(out, body);
    return out;
}
// The per-peer header; flags 0x80 for an IPv6 peer, 0x40 post-policy, 0x20 2-byte AS paths.
inline TBytes PeerHeader(std::string_view address, std::uint32_t as, std::uint8_t flags = 0,
                         std::uint8_t type = 0, std::uint64_t distinguisher = 0) {
    TBytes out{type, 0};
    const TIpAddress peer = TIpAddress::Parse(address);
    if (peer.Family == 6) flags |= 0x80;
    out[1] = flags;
    Put(out, distinguisher, 8);
    if (peer.Family == 6) {
        for (std::uint8_t b : peer.Bytes) Put(out, b, 1);
    } else {
        Put(out, 0, 12);
        for (int i = 0; i < 4; ++i) Put(out, peer.Bytes[static_cast<std::size_t>(i)], 1);
    }
    Put(out, as, 4);
    Put(out, peer.V4Value(), 4);
    Put(out, 0, 8);
    return out;
}
inline TBytes RouteMonitoring(const TBytes& peer, const TBytes& update) {
    return Bmp(0, Join({peer, update}));
}
inline TBytes Tlv(std::uint16_t type, std::string_view value) {
    TBytes out;
    Put(out, type, 2);
    Put(out, value.size(), 2);
    PutText(out, value);
    return out;
}
inline TBytes Initiation(std::string_view sysName) {
    return Bmp(4, Join({Tlv(1, "test router"), Tlv(2, sysName)}));
}
inline TBytes Termination() {
    return Bmp(5, Join({Tlv(0, "shutting down"), Tlv(1, std::string_view("\0\0", 2))}));
}
// A Peer Up; the OPEN the router sent, then the peer's, with their ADD-PATH modes (see Open).
inline TBytes PeerUp(const TBytes& peer, std::uint16_t as, std::uint8_t sentAddPath = 0,
                     std::uint8_t receivedAddPath = 0, std::uint8_t sentAddPathV6 = 0,
                     std::uint8_t receivedAddPathV6 = 0) {
    TBytes body = peer;
    Put(body, 0, 16);
    Put(body, 179, 2);
    Put(body, 40000, 2);
    Append(body, Open(65000, sentAddPath, sentAddPathV6));
    Append(body, Open(as, receivedAddPath, receivedAddPathV6));
    return Bmp(3, body);
}
inline TBytes PeerDown(const TBytes& peer, std::uint8_t reason = 4) {
    return Bmp(2, Join({peer, TBytes{reason}}));
}
inline TBytes Statistics(const TBytes& peer) {
    TBytes body = peer;
    Put(body, 1, 4);
    Put(body, 7, 2);
    Put(body, 8, 2);
    Put(body, 12345, 8);
    return Bmp(1, body);
}

// An announcement of IPv4 prefixes with a 4-byte AS path, or of IPv6 ones by MP_REACH_NLRI.
inline TBytes AnnounceV4(const TBytes& peer, std::initializer_list<std::string_view> prefixes,
                         const std::vector<std::uint32_t>& path, std::string_view nextHop) {
    return RouteMonitoring(
        peer, Update({}, Join({Origin(), AsPath(path), NextHop(nextHop)}), Prefixes(prefixes)));
}
inline TBytes AnnounceV6(const TBytes& peer, std::initializer_list<std::string_view> prefixes,
                         const std::vector<std::uint32_t>& path, std::string_view nextHop) {
    return RouteMonitoring(
        peer, Update({}, Join({Origin(), AsPath(path), MpReach(nextHop, Prefixes(prefixes))}), {}));
}
inline TBytes WithdrawV4(const TBytes& peer, std::initializer_list<std::string_view> prefixes) {
    return RouteMonitoring(peer, Update(Prefixes(prefixes), {}, {}));
}
inline TBytes WithdrawV6(const TBytes& peer, std::initializer_list<std::string_view> prefixes) {
    return RouteMonitoring(peer, Update({}, MpUnreach(Prefixes(prefixes)), {}));
}

}  // namespace tallowmere::bmp::build
