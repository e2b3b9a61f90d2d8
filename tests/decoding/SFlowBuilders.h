// Builders of sFlow version 5 datagrams for the tests: a datagram header, samples and records,
// each given with its format and a length that the builder counts (or that a test sets wrong).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/decoding/DatagramBuilder.h"

namespace tallowmere::test {

using TBytes = std::vector<std::uint8_t>;

// A record or sample: format word, length word (the data's own unless given), data, padded.
inline TBytes SFlowItem(std::uint32_t format, const TBytes& data,
                        std::optional<std::uint32_t> length = std::nullopt) {
    TDatagramBuilder b;
    b.U32(format).U32(length.value_or(static_cast<std::uint32_t>(data.size()))).Bytes(data);
    while (b.Size() % 4 != 0) b.U8(0);
    return b.Build();
}

inline TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The datagram header with an IPv4 agent address, then the samples.
inline TBytes SFlowDatagram(const std::vector<TBytes>& samples, std::uint32_t sequence = 7,
                            std::uint32_t subAgent = 3,
                            std::optional<std::uint32_t> count = std::nullopt) {
    TDatagramBuilder b;
    b.U32(5).U32(1).IPv4(192, 0, 2, 1).U32(subAgent).U32(sequence).U32(123456);
    b.U32(count.value_or(static_cast<std::uint32_t>(samples.size())));
    for (const TBytes& s : samples) b.Bytes(s);
    return b.Build();
}

// A compact flow sample (format 1) holding the records.
inline TBytes FlowSample(const std::vector<TBytes>& records, std::uint32_t sequence = 11,
                         std::optional<std::uint32_t> recordCount = std::nullopt) {
    TDatagramBuilder b;
    b.U32(sequence)
        .U32(0x00000005)  // source id: type 0, ifIndex 5
        .U32(512)         // sampling rate
        .U32(40000)       // sample pool
        .U32(2)           // drops
        .U32(5)           // input ifIndex
        .U32(0x80000003)  // output: format 2 (to 3 interfaces)
        .U32(recordCount.value_or(static_cast<std::uint32_t>(records.size())));
    for (const TBytes& r : records) b.Bytes(r);
    return b.Build();
}

// A counters sample (format 2, or 4 expanded) holding the records.
inline TBytes CounterSample(const std::vector<TBytes>& records, bool expanded = false,
                            std::uint32_t sequence = 21) {
    TDatagramBuilder b;
    b.U32(sequence);
    if (expanded) {
        b.U32(0).U32(70000);
    } else {
        b.U32(0x00000007);
    }
    b.U32(static_cast<std::uint32_t>(records.size()));
    for (const TBytes& r : records) b.Bytes(r);
    return b.Build();
}

// The sampled header record (format 1) of a packet's first bytes; frame: the frame's length.
inline TBytes HeaderRecord(const TBytes& packet, std::uint32_t protocol = 1,
                           std::uint32_t frame = 1514,
                           std::optional<std::uint32_t> headerLength = std::nullopt) {
    TDatagramBuilder b;
    b.U32(protocol).U32(frame).U32(4).U32(
        headerLength.value_or(static_cast<std::uint32_t>(packet.size())));
    b.Bytes(packet);
    while (b.Size() % 4 != 0) b.U8(0);
    return SFlowItem(1, b.Build());
}

// An Ethernet frame's start: MACs, tags (VLAN ids), the type, then the payload.
inline TBytes EthernetFrame(std::uint16_t type, const TBytes& payload,
                            std::initializer_list<std::uint16_t> vlans = {}) {
    TDatagramBuilder b;
    b.Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).Bytes({0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB});
    bool outer = true;
    for (std::uint16_t vlan : vlans) {
        b.U16(outer && vlans.size() == 2 ? 0x88A8 : 0x8100).U16(vlan);
        outer = false;
    }
    b.U16(type).Bytes(payload);
    return b.Build();
}

inline TBytes IPv4Packet(std::uint8_t protocol, const TBytes& transport,
                         std::uint16_t fragment = 0) {
    TDatagramBuilder b;
    b.U8(0x45).U8(0x28).U16(static_cast<std::uint16_t>(20 + transport.size())).U16(1).U16(fragment);
    b.U8(64).U8(protocol).U16(0).IPv4(10, 0, 0, 1).IPv4(10, 0, 0, 2).Bytes(transport);
    return b.Build();
}

inline TBytes IPv6Packet(std::uint8_t next, const TBytes& rest) {
    TDatagramBuilder b;
    b.U32(0x6B812345).U16(static_cast<std::uint16_t>(rest.size())).U8(next).U8(255);
    b.Bytes({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    b.Bytes({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
    b.Bytes(rest);
    return b.Build();
}

inline TBytes TcpHeader(std::uint16_t src, std::uint16_t dst, std::uint8_t flags) {
    TDatagramBuilder b;
    b.U16(src).U16(dst).U32(1).U32(0).U8(0x50).U8(flags).U16(1024).U32(0);
    return b.Build();
}

inline TBytes UdpHeader(std::uint16_t src, std::uint16_t dst) {
    TDatagramBuilder b;
    b.U16(src).U16(dst).U16(8).U16(0);
    return b.Build();
}

}  // namespace tallowmere::test
