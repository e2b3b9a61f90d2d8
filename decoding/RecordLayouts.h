// The record layouts of NetFlow versions 1, 5, 6, 7 and the fourteen V8 aggregation schemes.
#pragma once

#include <cstdint>

#include "decoding/TRecordLayout.h"

namespace tallowmere {

extern const TPacketLayout V1Packet, V5Packet, V6Packet, V7Packet, V8Packet;
extern const TRecordLayout V1Record, V5Record, V6Record, V7Record;

// The layout of a V8 aggregation scheme by its protocol number (1 to 14); null for others.
const TRecordLayout* V8AggregationLayout(std::uint8_t aggregation);

}  // namespace tallowmere
