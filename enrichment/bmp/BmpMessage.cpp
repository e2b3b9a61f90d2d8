// See BmpMessage.h.
#include "enrichment/bmp/BmpMessage.h"

#include <algorithm>
#include <array>

#include "enrichment/bmp/TWireCursor.h"

namespace tallowmere::bmp {
namespace {

constexpr std::uint8_t PeerLocRib = 3;
constexpr std::uint8_t FlagV6 = 0x80;
constexpr std::uint8_t FlagPostPolicy = 0x40;
constexpr std::uint8_t FlagRibOut = 0x10;

TBmpPeer ReadPeer(TWireCursor& in) {
    TBmpPeer peer;
    peer.Type = in.U8();
    peer.Flags = in.U8();
    peer.Distinguisher = in.U64();
    auto address = in.Take(16);
    peer.As = in.U32();
    peer.BgpId = in.U32();
    in.Take(8);  // timestamp
    if (!in.Ok() || peer.Type == PeerLocRib) return peer;
    if (peer.Flags & FlagV6) {
        peer.Address.Family = 6;
        std::copy(address.begin(), address.end(), peer.Address.Bytes.begin());
    } else {
        peer.Address.Family = 4;
        std::copy(address.begin() + 12, address.end(), peer.Address.Bytes.begin());
    }
    return peer;
}

// Walks TLVs (type, length, value) to the end; text gets the value of the first TLV whose type
// is one of the wanted ones, the later wanted types preferred.
bool ReadTlvs(TWireCursor in, std::initializer_list<std::uint16_t> wanted, std::string& text) {
    int best = -1;
    while (in.Ok() && !in.AtEnd()) {
        const std::uint16_t type = in.U16();
        auto value = in.Take(in.U16());
        const auto at = std::find(wanted.begin(), wanted.end(), type);
        if (in.Ok() && at != wanted.end() && at - wanted.begin() > best) {
            best = static_cast<int>(at - wanted.begin());
            text.assign(value.begin(), value.end());
        }
    }
    return in.Ok();
}

// The ADD-PATH modes (RFC 7911: 1 receive, 2 send, 3 both) that an OPEN message's capabilities
// give IPv4 and IPv6 unicast; the optional parameters may have the extended length of RFC 9072.
std::array<std::uint8_t, 2> AddPathModes(std::span<const std::uint8_t> open) {
    std::array<std::uint8_t, 2> modes{};
    TWireCursor in(open.subspan(std::min<std::size_t>(BgpHeaderSize + 9, open.size())));
    std::size_t length = in.U8();
    const bool extended = length == 255 && in.Left() > 0 && open[BgpHeaderSize + 10] == 255;
    if (extended) {
        in.U8();
        length = in.U16();
    }
    TWireCursor params(in.Take(length));
    while (params.Ok() && !params.AtEnd()) {
        const std::uint8_t type = params.U8();
        TWireCursor value(params.Take(extended ? params.U16() : params.U8()));
        while (type == 2 && value.Ok() && !value.AtEnd()) {
            const std::uint8_t code = value.U8();
            TWireCursor capability(value.Take(value.U8()));
            while (code == 69 && capability.Left() >= 4) {
                const std::uint16_t afi = capability.U16();
                const std::uint8_t safi = capability.U8();
                const std::uint8_t mode = capability.U8();
                if (safi == 1 && (afi == 1 || afi == 2)) modes[afi - 1] = mode;
            }
        }
    }
    return modes;
}

// A Peer Up carries the local address and ports, then the OPEN messages the router sent and
// received. Path identifiers come before each prefix of a family where the router said it
// receives them and the peer that it sends them (RFC 7911 section 4).
std::string ReadPeerUp(TWireCursor& in, std::uint8_t& pathIds) {
    in.Take(16 + 2 + 2);
    std::array<std::uint8_t, 2> modes[2];
    for (auto& mode : modes) {
        auto rest = in.Rest();
        const std::size_t length = BgpMessageLength(rest);
        if (length == 0 || length > rest.size() || rest[18] != BgpOpen)
            return "a Peer Up does not carry two whole BGP OPEN messages";
        mode = AddPathModes(rest.first(length));
        in = TWireCursor(rest.subspan(length));
    }
    for (int family = 0; family < 2; ++family)
        if ((modes[0][family] & 1) != 0 && (modes[1][family] & 2) != 0)
            pathIds |= family == 0 ? PathIdsV4 : PathIdsV6;
    std::string ignored;
    return in.Ok() && ReadTlvs(in, {}, ignored) ? "" : "a Peer Up is shorter than its header";
}

std::string ReadPeerDown(TWireCursor& in, std::string& text) {
    static constexpr const char* Reasons[] = {
        "reason 0",
        "the router closed the session with a notification",
        "the router closed the session",
        "the peer closed the session with a notification",
        "the peer closed the session without a notification",
        "the peer was de-configured",
        "the Loc-RIB is no longer monitored",
    };
    const std::uint8_t reason = in.U8();
    in.Rest();
    if (!in.Ok()) return "a Peer Down has no reason";
    text = reason < std::size(Reasons) ? Reasons[reason] : "reason " + std::to_string(reason);
    return {};
}

std::string ReadStatistics(TWireCursor& in) {
    const std::uint32_t count = in.U32();
    for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
        in.U16();
        in.Take(in.U16());
    }
    return in.Ok() && in.AtEnd() ? "" : "a Statistics Report's counters do not fill it";
}

std::string ReadPerPeer(TBmpType type, TWireCursor& in, TBmpMessage& out,
                        const TPathIdsOf& pathIdsOf) {
    out.Peer = ReadPeer(in);
    if (!in.Ok()) return "the message is shorter than its per-peer header";
    switch (type) {
        case TBmpType::RouteMonitoring: {
            const std::uint8_t pathIds = pathIdsOf ? pathIdsOf(out.Peer) : 0;
            std::string error = ReadBgpUpdate(in.Rest(), out.Peer.TwoByteAs(), out.Update, pathIds);
            return error.empty() ? error : "Route Monitoring: " + error;
        }
        case TBmpType::PeerDown:
            return ReadPeerDown(in, out.Text);
        case TBmpType::PeerUp:
            return ReadPeerUp(in, out.PathIds);
        case TBmpType::Statistics:
            return ReadStatistics(in);
        default: {
            std::string ignored;
            return ReadTlvs(in, {}, ignored) ? "" : "a Route Mirroring's TLVs run past it";
        }
    }
}

}  // namespace

TRibKind TBmpPeer::Rib() const {
    if (Type == PeerLocRib) return TRibKind::LocRib;
    if (Flags & FlagRibOut) return TRibKind::RibOut;
    return (Flags & FlagPostPolicy) ? TRibKind::PostPolicy : TRibKind::PrePolicy;
}

std::string TBmpPeer::ToString() const {
    static constexpr const char* Kinds[] = {"Loc-RIB", "post-policy", "pre-policy", "Adj-RIB-Out"};
    std::string text = Type == PeerLocRib ? "the router's Loc-RIB" : "peer " + Address.ToString();
    text += " AS " + std::to_string(As);
    if (Distinguisher != 0) text += " RD " + std::to_string(Distinguisher);
    return text + " (" + Kinds[static_cast<int>(Rib())] + ")";
}

std::size_t BmpMessageLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < BmpCommonHeaderSize) return 0;
    return (std::size_t{bytes[1]} << 24) | (std::size_t{bytes[2]} << 16) |
           (std::size_t{bytes[3]} << 8) | bytes[4];
}

std::string ReadBmpMessage(std::span<const std::uint8_t> message, TBmpMessage& out,
                           const TPathIdsOf& pathIdsOf) {
    out = TBmpMessage{};
    TWireCursor in(message);
    const std::uint8_t version = in.U8();
    const std::uint32_t length = in.U32();
    const std::uint8_t type = in.U8();
    if (!in.Ok()) return "the message is shorter than the BMP header";
    if (version != BmpVersion) return "BMP version " + std::to_string(version) + ", not 3";
    if (length != message.size())
        return "the BMP length " + std::to_string(length) + " is not the message's " +
               std::to_string(message.size()) + " bytes";
    if (type > static_cast<std::uint8_t>(TBmpType::RouteMirroring))
        return "unknown BMP message type " + std::to_string(type);
    out.Type = static_cast<TBmpType>(type);
    switch (out.Type) {
        case TBmpType::Initiation:
            return ReadTlvs(in, {0, 1, 2}, out.Text) ? "" : "an Initiation's TLVs run past it";
        case TBmpType::Termination:
            return ReadTlvs(in, {0}, out.Text) ? "" : "a Termination's TLVs run past it";
        default:
            return ReadPerPeer(out.Type, in, out, pathIdsOf);
    }
}

}  // namespace tallowmere::bmp
