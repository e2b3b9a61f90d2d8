// The sFlow version 5 field vocabulary: the columns of a flow sample's row and of each counter
// record format's row, with display widths and presentations. Where a value means what a V9
// field means it carries the V9 name and the V9 presentation, so that one query reads both;
// the rest carry sFlow's own names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "decoding/templates/V9FieldTypes.h"

namespace tallowmere {

struct TSFlowField {
    const char* Name;
    std::uint8_t Width;  // display width in characters
    TV9Presentation Presentation;
};

// The columns of a flow sample's row, in row order (the indexes of TSFlowFlowField).
enum TSFlowFlowField : std::uint8_t {
    sfAgentAddress,
    sfSubAgentId,
    sfDatagramSequence,
    sfAgentUptime,
    sfSampleSequence,
    sfSourceIdType,
    sfSourceIdIndex,
    sfSamplingInterval,
    sfSamplePool,
    sfDrops,
    sfInputFormat,
    sfInputSnmp,
    sfOutputFormat,
    sfOutputSnmp,
    sfHeaderProtocol,
    sfInBytes,
    sfStrippedBytes,
    sfHeaderLength,
    sfInPkts,
    sfInSrcMac,
    sfInDstMac,
    sfVlanId,
    sfCustomerVlanId,
    sfEthernetType,
    sfIpVersion,
    sfIpv4SrcAddr,
    sfIpv4DstAddr,
    sfIpv6SrcAddr,
    sfIpv6DstAddr,
    sfIpv6FlowLabel,
    sfIpLength,
    sfProtocol,
    sfSrcTos,
    sfIpTtl,
    sfL4SrcPort,
    sfL4DstPort,
    sfTcpFlags,
    sfIcmpType,
    sfIcmpTypeV6,
    sfSrcVlan,
    sfSrcPriority,
    sfDstVlan,
    sfDstPriority,
    sfIpv4NextHop,
    sfIpv6NextHop,
    sfSrcMask,
    sfDstMask,
    sfBgpIpv4NextHop,
    sfBgpIpv6NextHop,
    sfRouterAs,
    sfSrcAs,
    sfSrcPeerAs,
    sfDstAs,
    sfDstAsPath,
    sfCommunities,
    sfLocalPref,
    sfFlowFieldCount
};

extern const std::array<TSFlowField, sfFlowFieldCount> SFlowFlowFields;

// The columns every counter record's row starts with, before the record's own.
enum TSFlowCounterField : std::uint8_t {
    scAgentAddress,
    scSubAgentId,
    scDatagramSequence,
    scAgentUptime,
    scSampleSequence,
    scSourceIdType,
    scSourceIdIndex,
    scCounterFieldCount
};

extern const std::array<TSFlowField, scCounterFieldCount> SFlowCounterSampleFields;

// One counter of a counter record: an unsigned number of 4 or 8 bytes at its offset.
struct TSFlowCounter {
    std::uint16_t Offset;
    std::uint8_t Bytes;
    const char* Name;
};

// A counter record format the decoder reads: its number (enterprise 0), its size on the wire,
// its counters in row order and its name.
struct TSFlowCounterLayout {
    std::uint32_t Format;
    std::uint16_t Size;
    const char* Name;
    std::span<const TSFlowCounter> Counters;
};

// Null for a format without a layout: such records are skipped.
const TSFlowCounterLayout* FindSFlowCounterLayout(std::uint32_t format);
std::span<const TSFlowCounterLayout> SFlowCounterLayouts();

// The presentation and width of any column an sFlow stream has, by its name; null for a name
// that is none of them.
const TSFlowField* FindSFlowField(std::string_view name);

}  // namespace tallowmere
