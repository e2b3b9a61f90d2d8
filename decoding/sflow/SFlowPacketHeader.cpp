/*
 * Fills a flow row's values from the first bytes of a sampled packet, each layer handing over to
 * the next. DecodeSampledHeader picks the outermost layer; the Ethernet step finds the type behind
 * the tags and gives the IP step its offset, and the IP step does the same for the transport
 * header. The same reader and values pass through all steps, with offsets counted from the start
 * of the sample. A step that cannot find the next layer returns, and the fields set so far remain.
 */
#include "decoding/sflow/SFlowPacketHeader.h"

namespace tallowmere {

namespace {

constexpr std::uint16_t EtherTypeIPv4 = 0x0800;
constexpr std::uint16_t EtherTypeIPv6 = 0x86DD;
constexpr std::uint16_t EtherTypeVlan = 0x8100;
constexpr std::uint16_t EtherTypeQinQ = 0x88A8;
constexpr std::uint16_t EtherTypeQinQOld = 0x9100;

constexpr std::uint8_t ProtoIcmp = 1;
constexpr std::uint8_t ProtoTcp = 6;
constexpr std::uint8_t ProtoUdp = 17;
constexpr std::uint8_t ProtoIcmpV6 = 58;

bool IsTag(std::uint16_t type) {
    return type == EtherTypeVlan || type == EtherTypeQinQ || type == EtherTypeQinQOld;
}

// Checks no bounds: callers first ask Holds for the full length of the address. The pointer leads
// into the sampled bytes themselves.
const std::uint8_t* At(const TBigEndianReader& r, std::size_t offset) {
    return r.Bytes().data() + offset;
}

// The transport header at offset, as far as it was sampled; fragment: a later fragment, which
// holds no transport header.
void DecodeTransport(const TBigEndianReader& r, std::size_t offset, std::uint8_t protocol,
                     TSFlowFlowValues& values) {
    switch (protocol) {
        case ProtoTcp:
        case ProtoUdp:
            // The ports need only the first four bytes, so a TCP header cut after eight still
            // gives both ports, without the flags from byte 13.
            if (!r.Holds(offset, 4)) return;
            values.SetNumber(sfL4SrcPort, r.U16(offset));
            values.SetNumber(sfL4DstPort, r.U16(offset + 2));
            if (protocol == ProtoTcp && r.Holds(offset + 13, 1))
                values.SetNumber(sfTcpFlags, r.U8(offset + 13));
            return;
        case ProtoIcmp:
        case ProtoIcmpV6:
            if (!r.Holds(offset, 2)) return;
            // Type and code are kept together as one number, the type in the high byte: an ICMP
            // echo request, type 8 and code 0, gives 0x0800.
            values.SetNumber(protocol == ProtoIcmp ? sfIcmpType : sfIcmpTypeV6, r.U16(offset));
            return;
        default:
            return;
    }
}

void DecodeIPv4(const TBigEndianReader& r, std::size_t offset, TSFlowFlowValues& values) {
    if (!r.Holds(offset, 1) || r.U8(offset) >> 4 != 4) return;
    values.SetNumber(sfIpVersion, 4);
    if (r.Holds(offset + 1, 1)) values.SetNumber(sfSrcTos, r.U8(offset + 1));
    if (r.Holds(offset + 2, 2)) values.SetNumber(sfIpLength, r.U16(offset + 2));
    if (r.Holds(offset + 8, 1)) values.SetNumber(sfIpTtl, r.U8(offset + 8));
    // The protocol byte lies before both addresses, so a sample that ends ahead of it has nothing
    // more to give. Past this point bytes 6 and 7, read below for the fragment offset, are known
    // to be held.
    if (!r.Holds(offset + 9, 1)) return;
    const std::uint8_t protocol = r.U8(offset + 9);
    values.SetNumber(sfProtocol, protocol);
    if (r.Holds(offset + 12, 4)) values.SetNumber(sfIpv4SrcAddr, r.U32(offset + 12));
    if (r.Holds(offset + 16, 4)) values.SetNumber(sfIpv4DstAddr, r.U32(offset + 16));
    // The low four bits count 4-byte words: a first byte of 0x45 gives 5 * 4 = 20, and options
    // make it longer.
    const std::size_t headerLength = std::size_t{r.U8(offset) & 0x0Fu} * 4;
    // The mask drops the three flag bits and keeps the fragment offset. A first fragment, such as
    // 0x2000, goes on to its ports; a later one, such as 0x00B9, would have payload read as ports.
    const bool laterFragment = (r.U16(offset + 6) & 0x1FFF) != 0;
    if (headerLength < 20 || laterFragment) return;
    DecodeTransport(r, offset + headerLength, protocol, values);
}

void DecodeIPv6(const TBigEndianReader& r, std::size_t offset, TSFlowFlowValues& values) {
    if (!r.Holds(offset, 1) || r.U8(offset) >> 4 != 6) return;
    values.SetNumber(sfIpVersion, 6);
    if (r.Holds(offset, 4)) {
        // The word holds version, traffic class and flow label: 0x6B812345 gives class 0xB8 and
        // label 0x12345.
        const std::uint32_t first = r.U32(offset);
        values.SetNumber(sfSrcTos, (first >> 20) & 0xFF);
        values.SetNumber(sfIpv6FlowLabel, first & 0xFFFFF);
    }
    if (r.Holds(offset + 4, 2)) values.SetNumber(sfIpLength, r.U16(offset + 4));
    if (r.Holds(offset + 7, 1)) values.SetNumber(sfIpTtl, r.U8(offset + 7));
    if (r.Holds(offset + 8, 16)) values.SetBytes(sfIpv6SrcAddr, At(r, offset + 8));
    if (r.Holds(offset + 24, 16)) values.SetBytes(sfIpv6DstAddr, At(r, offset + 24));
    if (!r.Holds(offset + 6, 1)) return;
    // The extension headers that say how long they are are skipped to the upper layer; the
    // protocol is the header after them, as far as the sample reaches.
    std::uint8_t next = r.U8(offset + 6);
    std::size_t position = offset + 40;
    // Each extension header moves the position by at least 8 bytes; the limit bounds the work for
    // one packet. If 16 of them pass without an upper layer, the protocol stays empty.
    for (int k = 0; k < 16; ++k) {
        std::size_t length = 0;
        switch (next) {
            case 0:    // hop-by-hop options
            case 43:   // routing
            case 60:   // destination options
            case 135:  // mobility
                // The length byte counts 8-byte units after the first, so 0 means 8 bytes and 1
                // means 16.
                length = (std::size_t{r.U8(position + 1)} + 1) * 8;
                break;
            case 44:  // fragment: a later fragment holds no transport header
                if (!r.Holds(position, 4)) return;
                // The mask leaves out the low three bits, among them the more-fragments flag:
                // 0x0001 is a first fragment and is read on, 0x0008 a later one, for which only
                // the protocol is noted.
                if ((r.U16(position + 2) & 0xFFF8) != 0) {
                    values.SetNumber(sfProtocol, r.U8(position));
                    return;
                }
                length = 8;
                break;
            case 51:  // authentication header
                // This header counts in 4-byte words, less two: a value of 4 means 24 bytes.
                length = (std::size_t{r.U8(position + 1)} + 2) * 4;
                break;
            default:
                values.SetNumber(sfProtocol, next);
                DecodeTransport(r, position, next, values);
                return;
        }
        if (!r.Holds(position, 2)) return;
        // The type of the following header is in the current one, so it is read before the
        // position moves on.
        next = r.U8(position);
        position += length;
    }
}

void DecodeEthernet(const TBigEndianReader& r, TSFlowFlowValues& values) {
    if (r.Holds(0, 6)) values.SetBytes(sfInDstMac, At(r, 0));
    if (r.Holds(6, 6)) values.SetBytes(sfInSrcMac, At(r, 6));
    std::size_t position = 12;
    if (!r.Holds(position, 2)) return;
    std::uint16_t type = r.U16(position);
    // The position stays on the type field: 12 without tags, 16 after one, 20 after two. A third
    // tag is not opened; its type becomes the ethernetType and no IP layer is read.
    for (int tags = 0; tags < 2 && IsTag(type); ++tags) {
        if (!r.Holds(position + 2, 2)) return;
        // The outer tag fills sfVlanId, the inner one sfCustomerVlanId. The mask removes the
        // priority bits: 0xA064 is VLAN 100.
        values.SetNumber(tags == 0 ? sfVlanId : sfCustomerVlanId, r.U16(position + 2) & 0x0FFF);
        position += 4;
        if (!r.Holds(position, 2)) return;
        type = r.U16(position);
    }
    values.SetNumber(sfEthernetType, type);
    position += 2;
    if (type == EtherTypeIPv4) {
        DecodeIPv4(r, position, values);
    } else if (type == EtherTypeIPv6) {
        DecodeIPv6(r, position, values);
    }
}

}  // namespace

void DecodeSampledHeader(const TBigEndianReader& header, std::uint32_t protocol,
                         TSFlowFlowValues& values) {
    switch (protocol) {
        case shpEthernet:
            DecodeEthernet(header, values);
            return;
        case shpIPv4:
            DecodeIPv4(header, 0, values);
            return;
        case shpIPv6:
            DecodeIPv6(header, 0, values);
            return;
        default:
            return;
    }
}

}  // namespace tallowmere
