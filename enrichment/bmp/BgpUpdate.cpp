// See BgpUpdate.h.
#include "enrichment/bmp/BgpUpdate.h"

#include <algorithm>

#include "enrichment/bmp/TWireCursor.h"

namespace tallowmere::bmp {
namespace {

constexpr std::uint8_t AttrExtendedLength = 0x10;
constexpr std::uint8_t AttrNextHop = 3;
constexpr std::uint8_t AttrAsPath = 2;
constexpr std::uint8_t AttrMpReach = 14;
constexpr std::uint8_t AttrMpUnreach = 15;
constexpr std::uint8_t AttrAs4Path = 17;
constexpr std::uint16_t AfiIpv4 = 1;
constexpr std::uint16_t AfiIpv6 = 2;
constexpr std::uint8_t SafiUnicast = 1;
constexpr std::uint8_t SegmentSet = 1;
constexpr std::uint8_t SegmentSequence = 2;

// Reads prefixes (length in bits, then the bytes that hold them; with pathIds for the family,
// each after its 4-byte path identifier) until the cursor's end.
bool ReadPrefixes(TWireCursor in, std::uint8_t family, std::uint8_t pathIds,
                  std::vector<TPrefix>& out) {
    const unsigned maxBits = family == 4 ? 32 : 128;
    const bool withIds = (pathIds & PathIdsFor(family)) != 0;
    while (!in.AtEnd()) {
        TPrefix prefix;
        if (withIds) prefix.PathId = in.U32();
        prefix.Length = in.U8();
        if (!in.Ok()) return false;
        if (prefix.Length > maxBits) return false;
        auto bytes = in.Take((prefix.Length + 7u) / 8u);
        if (!in.Ok()) return false;
        prefix.Address.Family = family;
        std::copy(bytes.begin(), bytes.end(), prefix.Address.Bytes.begin());
        if (prefix.Length % 8 != 0)
            prefix.Address.Bytes[prefix.Length / 8] &=
                static_cast<std::uint8_t>(0xff00u >> (prefix.Length % 8));
        out.push_back(prefix);
    }
    return true;
}

// The ASes of an AS_PATH or AS4_PATH of the given width, or false when the segments do not
// fill the attribute exactly. Confederation segments are left out: they are not part of the
// path that others see.
bool ReadAsPath(std::span<const std::uint8_t> value, unsigned width,
                std::vector<std::uint32_t>& path) {
    path.clear();
    TWireCursor in(value);
    while (!in.AtEnd()) {
        const std::uint8_t type = in.U8();
        const std::uint8_t count = in.U8();
        auto ases = in.Take(std::size_t{count} * width);
        if (!in.Ok() || count == 0) return false;
        if (type != SegmentSet && type != SegmentSequence && type != 3 && type != 4) return false;
        if (type != SegmentSet && type != SegmentSequence) continue;
        TWireCursor as(ases);
        for (unsigned i = 0; i < count; ++i) path.push_back(width == 2 ? as.U16() : as.U32());
    }
    return true;
}

bool ReadAddress(std::span<const std::uint8_t> bytes, std::uint8_t family, TIpAddress& out) {
    const std::size_t size = family == 4 ? 4 : 16;
    if (bytes.size() < size) return false;
    out.Family = family;
    out.Bytes = {};
    std::copy_n(bytes.begin(), size, out.Bytes.begin());
    return true;
}

std::uint8_t FamilyOf(std::uint16_t afi) {
    return afi == AfiIpv4 ? 4 : afi == AfiIpv6 ? 6 : 0;
}

class TAttributeReader {
  public:
    TAttributeReader(bool twoByteAs, TBgpUpdate& out) : FTwoByteAs(twoByteAs), FOut(out) {}

    std::string Read(std::span<const std::uint8_t> attributes) {
        TWireCursor in(attributes);
        while (!in.AtEnd()) {
            const std::uint8_t flags = in.U8();
            const std::uint8_t type = in.U8();
            const std::size_t length = (flags & AttrExtendedLength) ? in.U16() : in.U8();
            auto value = in.Take(length);
            if (!in.Ok()) return "a path attribute runs past the attributes";
            if (std::string error = ReadOne(type, value); !error.empty()) return error;
        }
        MergeAs4Path();
        const auto& path = FOut.Attributes.AsPath;
        FOut.Attributes.OriginAs = path.empty() ? 0 : path.back();
        return {};
    }

  private:
    std::string ReadOne(std::uint8_t type, std::span<const std::uint8_t> value) {
        switch (type) {
            case AttrAsPath: {
                FPathWidth = FTwoByteAs ? 2 : 4;
                if (ReadAsPath(value, FPathWidth, FOut.Attributes.AsPath)) return {};
                FPathWidth = FTwoByteAs ? 4 : 2;
                if (ReadAsPath(value, FPathWidth, FOut.Attributes.AsPath)) return {};
                return "AS_PATH segments do not fill the attribute";
            }
            case AttrAs4Path:
                if (!ReadAsPath(value, 4, FAs4Path)) return "AS4_PATH segments do not fill it";
                FHasAs4Path = true;
                return {};
            case AttrNextHop:
                if (value.size() != 4) return "NEXT_HOP is not 4 bytes";
                ReadAddress(value, 4, FOut.Attributes.NextHop);
                return {};
            case AttrMpReach:
                return ReadMpReach(value);
            case AttrMpUnreach:
                return ReadMpUnreach(value);
            default:
                return {};
        }
    }

    std::string ReadMpReach(std::span<const std::uint8_t> value) {
        TWireCursor in(value);
        const std::uint8_t family = FamilyOf(in.U16());
        const std::uint8_t safi = in.U8();
        auto nextHop = in.Take(in.U8());
        in.U8();  // reserved
        auto nlri = in.Rest();
        if (!in.Ok()) return "MP_REACH_NLRI is shorter than its next hop says";
        if (family == 0 || safi != SafiUnicast) return {};
        // An IPv6 next hop may be followed by its link-local one; IPv4 routes may have an IPv6
        // next hop (RFC 8950).
        const std::uint8_t hopFamily = nextHop.size() >= 16 ? 6 : 4;
        if (!nextHop.empty() && !ReadAddress(nextHop, hopFamily, FOut.MpNextHop))
            return "MP_REACH_NLRI has a next hop of " + std::to_string(nextHop.size()) + " bytes";
        if (!ReadPrefixes(TWireCursor(nlri), family, FOut.PathIds, FOut.Announced))
            return "an MP_REACH_NLRI prefix is too long or runs past the attribute";
        return {};
    }

    std::string ReadMpUnreach(std::span<const std::uint8_t> value) {
        TWireCursor in(value);
        const std::uint8_t family = FamilyOf(in.U16());
        const std::uint8_t safi = in.U8();
        auto nlri = in.Rest();
        if (!in.Ok()) return "MP_UNREACH_NLRI is shorter than 3 bytes";
        if (family == 0 || safi != SafiUnicast) return {};
        if (!ReadPrefixes(TWireCursor(nlri), family, FOut.PathIds, FOut.Withdrawn))
            return "an MP_UNREACH_NLRI prefix is too long or runs past the attribute";
        return {};
    }

    // RFC 6793 4.2.3: of a 2-byte AS_PATH longer than AS4_PATH, the leading ASes that AS4_PATH
    // does not cover stay and AS4_PATH replaces the rest; a shorter one ignores AS4_PATH.
    void MergeAs4Path() {
        auto& path = FOut.Attributes.AsPath;
        if (!FHasAs4Path || FPathWidth != 2 || path.size() < FAs4Path.size()) return;
        path.resize(path.size() - FAs4Path.size());
        path.insert(path.end(), FAs4Path.begin(), FAs4Path.end());
    }

    bool FTwoByteAs;
    TBgpUpdate& FOut;
    unsigned FPathWidth = 4;
    bool FHasAs4Path = false;
    std::vector<std::uint32_t> FAs4Path;
};

}  // namespace

std::string TPrefix::ToString() const {
    return Address.ToString() + "/" + std::to_string(Length) +
           (PathId != 0 ? " path " + std::to_string(PathId) : "");
}

const TIpAddress& TBgpUpdate::NextHopOf(const TPrefix& prefix) const {
    if (prefix.Address.Family == 4 && Attributes.NextHop.Family != 0) return Attributes.NextHop;
    return MpNextHop;
}

std::size_t BgpMessageLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < BgpHeaderSize) return 0;
    if (!std::all_of(bytes.begin(), bytes.begin() + 16, [](std::uint8_t b) { return b == 0xff; }))
        return 0;
    const std::size_t length = (std::size_t{bytes[16]} << 8) | bytes[17];
    return length < BgpHeaderSize ? 0 : length;
}

std::string ReadBgpUpdate(std::span<const std::uint8_t> message, bool twoByteAs, TBgpUpdate& out,
                          std::uint8_t pathIds) {
    out = TBgpUpdate{};
    out.PathIds = pathIds;
    const std::size_t length = BgpMessageLength(message);
    if (length == 0) return "the BGP header has no marker or a length under 19";
    if (length != message.size())
        return "the BGP length " + std::to_string(length) + " is not the " +
               std::to_string(message.size()) + " bytes that carry it";
    TWireCursor in(message.subspan(16 + 2));
    if (in.U8() != BgpUpdateType) return "the BGP message is not an UPDATE";
    auto withdrawn = in.Take(in.U16());
    auto attributes = in.Take(in.U16());
    auto nlri = in.Rest();
    if (!in.Ok()) return "the withdrawn routes or path attributes run past the UPDATE";
    if (!ReadPrefixes(TWireCursor(withdrawn), 4, pathIds, out.Withdrawn)) {
        out.Withdrawn.clear();
        return "a withdrawn prefix is too long or runs past its field";
    }
    std::string error = TAttributeReader(twoByteAs, out).Read(attributes);
    if (!ReadPrefixes(TWireCursor(nlri), 4, pathIds, out.Announced)) {
        out = TBgpUpdate{};
        out.PathIds = pathIds;
        return "an NLRI prefix is too long or runs past the UPDATE";
    }
    if (!error.empty()) {
        out.Withdrawn.insert(out.Withdrawn.end(), out.Announced.begin(), out.Announced.end());
        out.Announced.clear();
        out.Attributes = TRouteAttributes{};
    }
    return error;
}

}  // namespace tallowmere::bmp
