// The sampled packet header of an sFlow flow record read through its layers: Ethernet with up
// to two 802.1Q tags, IPv4, IPv6 (extension headers skipped), then TCP, UDP, ICMP or ICMPv6.
// A header cut short yields the fields it holds whole; the rest stay empty.
#pragma once

#include <cstdint>

#include "decoding/TBigEndianReader.h"
#include "decoding/sflow/TSFlowFlowValues.h"

namespace tallowmere {

// sFlow's header_protocol numbers of the layers this reads from.
enum TSFlowHeaderProtocol : std::uint32_t {
    shpEthernet = 1,
    shpIPv4 = 11,
    shpIPv6 = 12,
};

// header: the sampled bytes themselves (its Bytes() stay valid while values is used).
void DecodeSampledHeader(const TBigEndianReader& header, std::uint32_t protocol,
                         TSFlowFlowValues& values);

}  // namespace tallowmere
