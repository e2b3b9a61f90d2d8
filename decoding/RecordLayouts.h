// The record layouts of NetFlow versions 1, 5, 6, 7 and the fourteen V8 aggregation schemes,
// and the table of which version's datagrams have which layouts.
#pragma once

#include <cstdint>

#include "decoding/TRecordLayout.h"

namespace tallowmere {

inline constexpr TPacketLayout V1Packet{1, 16, false};
inline constexpr TPacketLayout V5Packet{5, 24, true};
inline constexpr TPacketLayout V6Packet{6, 24, true};
inline constexpr TPacketLayout V7Packet{7, 24, false};
inline constexpr TPacketLayout V8Packet{8, 28, true};

extern const TRecordLayout V1Record, V5Record, V6Record, V7Record;

// The versions whose records all have one layout. V8 is not among them: its record layout is
// the one of each datagram's aggregation.
inline constexpr TVersionLayout VersionLayouts[] = {
    {&V1Packet, &V1Record},
    {&V5Packet, &V5Record},
    {&V6Packet, &V6Record},
    {&V7Packet, &V7Record},
};

// The entry of VersionLayouts for version; null for the others.
constexpr const TVersionLayout* FindVersionLayout(std::uint16_t version) {
    for (const TVersionLayout& layout : VersionLayouts)
        if (layout.Packet->Version == version) return &layout;
    return nullptr;
}

// The layout of a V8 aggregation scheme by its protocol number (1 to 14); null for others.
const TRecordLayout* V8AggregationLayout(std::uint8_t aggregation);

}  // namespace tallowmere
