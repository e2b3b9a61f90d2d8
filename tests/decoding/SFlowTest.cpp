// sFlow version 5 datagrams into rows: the datagram header, flow and counter samples (compact
// and expanded), the sampled header through its layers, the extended records, the counter
// record layouts, what is skipped, and every malformed length.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "decoding/Protocols.h"
#include "decoding/sflow/SFlowFields.h"
#include "decoding/sflow/TSFlowDatagram.h"
#include "decoding/sflow/TSFlowReader.h"
#include "decoding/sflow/TSFlowSampleRun.h"
#include "tests/decoding/SFlowBuilders.h"

namespace tallowmere {
namespace {

using namespace test;
using TNamedRow = std::map<std::string, std::string>;

// What the collector makes of a datagram: flow sample rows, counter rows by format, problems.
struct TDecoded {
    std::vector<TNamedRow> Flows;
    std::map<std::uint32_t, std::vector<TNamedRow>> Counters;
    std::vector<std::string> Problems;
    std::uint64_t SkippedSamples = 0;
    std::uint64_t SkippedRecords = 0;
    std::vector<std::uint32_t> Sequences;  // of the samples, in order
};

std::vector<TNamedRow> Rows(const TSFlowSampleRun& run) {
    std::vector<TNamedRow> rows;
    const THeaderList header = run.Fields();
    TRow row;
    for (int k = 0; k < run.Count(); ++k) {
        EXPECT_TRUE(run.FillRow(k, row));
        EXPECT_EQ(row.size(), header.size());
        TNamedRow named;
        for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
            named[header[i].Name] = std::string(row[i]);
        rows.push_back(named);
    }
    return rows;
}

TDecoded Decode(const TBytes& bytes, std::size_t received = SIZE_MAX) {
    const TBytes buffer = InReceiveBuffer(bytes);
    const std::size_t size = std::min(received, bytes.size());
    TSFlowDatagram datagram(buffer, size);
    TDecoded out;
    TSFlowSampleRun flows(buffer, size, nullptr);
    std::map<std::uint32_t, std::unique_ptr<TSFlowSampleRun>> counters;
    datagram.Walk(
        [&](const TSFlowSampleHead& head, std::size_t offset) {
            out.Sequences.push_back(head.Sequence);
            if (head.IsFlow) flows.AddFlowSample(offset);
        },
        [&](const TSFlowSampleHead&, std::size_t offset, const TSFlowRecord& record) {
            auto& run = counters[record.Format];
            if (!run)
                run = std::make_unique<TSFlowSampleRun>(buffer, size,
                                                        FindSFlowCounterLayout(record.Format));
            run->AddCounterRecord(offset, record);
        });
    out.Flows = Rows(flows);
    for (auto& [format, run] : counters) out.Counters[format] = Rows(*run);
    out.Problems = datagram.Problems();
    out.SkippedSamples = datagram.SkippedSamples();
    out.SkippedRecords = datagram.SkippedRecords();
    return out;
}

TBytes CutTo(TBytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

TBytes SwitchRecord() {
    TDatagramBuilder b;
    b.U32(100).U32(3).U32(200).U32(5);
    return SFlowItem(1001, b.Build());
}

TBytes RouterRecord() {
    TDatagramBuilder b;
    b.U32(1).IPv4(10, 9, 9, 1).U32(24).U32(16);
    return SFlowItem(1002, b.Build());
}

TBytes GatewayRecord() {
    TDatagramBuilder b;
    b.U32(1).IPv4(10, 8, 8, 1).U32(65000).U32(64512).U32(64513);
    b.U32(2);                                                  // two path segments
    b.U32(2).U32(3).U32(64513).U32(3356).U32(174);             // a sequence
    b.U32(1).U32(2).U32(7018).U32(701);                        // a set
    b.U32(2).U32(65000u << 16 | 100).U32(65000u << 16 | 200);  // communities
    b.U32(150);                                                // local pref
    return SFlowItem(1003, b.Build());
}

TEST(SFlowDatagram, FlowSampleThroughEthernetTwoTagsIPv4AndTcpWithExtendedRecords) {
    const TBytes frame =
        EthernetFrame(0x0800, IPv4Packet(6, TcpHeader(443, 51000, 0x18)), {100, 7});
    const TDecoded d = Decode(SFlowDatagram({SFlowItem(
        1, FlowSample({HeaderRecord(frame), SwitchRecord(), RouterRecord(), GatewayRecord()}))}));
    EXPECT_TRUE(d.Problems.empty());
    ASSERT_EQ(d.Flows.size(), 1u);
    const TNamedRow& r = d.Flows[0];
    const TNamedRow expected = {
        {"AGENT_ADDRESS", "192.0.2.1"},
        {"SUB_AGENT_ID", "3"},
        {"DATAGRAM_SEQUENCE", "7"},
        {"AGENT_UPTIME", "123456"},
        {"SAMPLE_SEQUENCE", "11"},
        {"SOURCE_ID_TYPE", "0"},
        {"SOURCE_ID_INDEX", "5"},
        {"SAMPLING_INTERVAL", "512"},
        {"SAMPLE_POOL", "40000"},
        {"DROPS", "2"},
        {"INPUT_FORMAT", "0"},
        {"INPUT_SNMP", "5"},
        {"OUTPUT_FORMAT", "2"},
        {"OUTPUT_SNMP", "3"},
        {"HEADER_PROTOCOL", "1"},
        {"IN_BYTES", "1514"},
        {"STRIPPED_BYTES", "4"},
        {"HEADER_LENGTH", std::to_string(frame.size())},
        {"IN_PKTS", "1"},
        {"IN_DST_MAC", "00:11:22:33:44:55"},
        {"IN_SRC_MAC", "66:77:88:99:AA:BB"},
        {"dot1qVlanId", "100"},
        {"dot1qCustomerVlanId", "7"},
        {"ethernetType", "2048"},
        {"IP_PROTOCOL_VERSION", "4"},
        {"IPV4_SRC_ADDR", "10.0.0.1"},
        {"IPV4_DST_ADDR", "10.0.0.2"},
        {"IPV6_SRC_ADDR", ""},
        {"IPV6_DST_ADDR", ""},
        {"IPV6_FLOW_LABEL", ""},
        {"IP_LENGTH", "40"},
        {"PROTOCOL", "6"},
        {"SRC_TOS", "28"},
        {"ipTTL", "64"},
        {"L4_SRC_PORT", "443"},
        {"L4_DST_PORT", "51000"},
        {"TCP_FLAGS", "18"},
        {"ICMP_TYPE", ""},
        {"icmpTypeCodeIPv6", ""},
        {"SRC_VLAN", "100"},
        {"SRC_PRIORITY", "3"},
        {"DST_VLAN", "200"},
        {"DST_PRIORITY", "5"},
        {"IPV4_NEXT_HOP", "10.9.9.1"},
        {"IPV6_NEXT_HOP", ""},
        {"SRC_MASK", "18"},
        {"DST_MASK", "10"},
        {"BGP_IPV4_NEXT_HOP", "10.8.8.1"},
        {"BGP_IPV6_NEXT_HOP", ""},
        {"ROUTER_AS", "65000"},
        {"SRC_AS", "64512"},
        {"SRC_PEER_AS", "64513"},
        {"DST_AS", "701"},
        {"DST_AS_PATH", "64513 3356 174 {7018,701}"},
        {"COMMUNITIES", "65000:100 65000:200"},
        {"LOCAL_PREF", "150"},
    };
    EXPECT_EQ(r, expected);
}

// The sampled header's layers, one case each: what a row holds of them.
TEST(SFlowDatagram, SampledHeadersThroughTheirLayers) {
    TDatagramBuilder hopByHop;
    hopByHop.U8(44).U8(0).Zeros(6);  // 8 bytes, then a fragment header
    TDatagramBuilder firstFragment;
    firstFragment.U8(17).U8(0).U16(0x0001).U32(99);  // offset 0, more fragments
    TDatagramBuilder laterFragment;
    laterFragment.U8(17).U8(0).U16(0x0100).U32(99);
    const TBytes udp = UdpHeader(53, 40000);
    const struct {
        const char* name;
        TBytes record;
        TNamedRow expected;
    } cases[] = {
        {"IPv6 with extension headers, UDP",
         HeaderRecord(EthernetFrame(
             0x86DD, IPv6Packet(0, Join({hopByHop.Build(), firstFragment.Build(), udp})))),
         {{"IP_PROTOCOL_VERSION", "6"},
          {"IPV6_SRC_ADDR", "2001:0DB8:0000:0000:0000:0000:0000:0001"},
          {"IPV6_DST_ADDR", "2001:0DB8:0000:0000:0000:0000:0000:0002"},
          {"SRC_TOS", "B8"},
          {"IPV6_FLOW_LABEL", "012345"},
          {"PROTOCOL", "17"},
          {"L4_SRC_PORT", "53"},
          {"L4_DST_PORT", "40000"}}},
        {"IPv6 later fragment: no ports",
         HeaderRecord(EthernetFrame(0x86DD, IPv6Packet(44, Join({laterFragment.Build(), udp})))),
         {{"PROTOCOL", "17"}, {"L4_SRC_PORT", ""}, {"L4_DST_PORT", ""}}},
        {"IPv4 later fragment: no ports",
         HeaderRecord(EthernetFrame(0x0800, IPv4Packet(17, udp, 0x0010))),
         {{"PROTOCOL", "17"}, {"IPV4_SRC_ADDR", "10.0.0.1"}, {"L4_SRC_PORT", ""}}},
        {"ICMP echo",
         HeaderRecord(EthernetFrame(0x0800, IPv4Packet(1, {8, 0, 0, 0}))),
         {{"PROTOCOL", "1"}, {"ICMP_TYPE", "0800"}, {"icmpTypeCodeIPv6", ""}}},
        {"ICMPv6 neighbour solicitation",
         HeaderRecord(EthernetFrame(0x86DD, IPv6Packet(58, {135, 0, 0, 0}))),
         {{"PROTOCOL", "58"}, {"icmpTypeCodeIPv6", "8700"}, {"ICMP_TYPE", ""}}},
        {"one 802.1Q tag",
         HeaderRecord(EthernetFrame(0x0800, IPv4Packet(17, udp), {42})),
         {{"dot1qVlanId", "42"},
          {"dot1qCustomerVlanId", ""},
          {"SRC_VLAN", "42"},
          {"L4_DST_PORT", "40000"}}},
        {"IPv4 header without Ethernet",
         HeaderRecord(IPv4Packet(17, udp), 11),
         {{"IN_SRC_MAC", ""}, {"IPV4_DST_ADDR", "10.0.0.2"}, {"L4_SRC_PORT", "53"}}},
        {"IPv6 header without Ethernet",
         HeaderRecord(IPv6Packet(17, udp), 12),
         {{"IP_PROTOCOL_VERSION", "6"}, {"L4_DST_PORT", "40000"}}},
        {"ARP: Ethernet only",
         HeaderRecord(EthernetFrame(0x0806, TBytes(28, 0))),
         {{"ethernetType", "2054"}, {"IP_PROTOCOL_VERSION", ""}, {"PROTOCOL", ""}}},
        {"a header protocol not read",
         HeaderRecord(TBytes(40, 0xFF), 7),
         {{"HEADER_PROTOCOL", "7"}, {"IN_BYTES", "1514"}, {"IN_SRC_MAC", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TDecoded d = Decode(SFlowDatagram({SFlowItem(1, FlowSample({c.record}))}));
        ASSERT_EQ(d.Flows.size(), 1u);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(d.Flows[0].at(name), value) << name;
    }
}

// A header cut short at every byte: the fields it holds whole, nothing misread.
TEST(SFlowDatagram, ATruncatedHeaderYieldsWhatItHolds) {
    const TBytes frame = EthernetFrame(0x0800, IPv4Packet(6, TcpHeader(443, 51000, 0x18)), {9});
    const TDecoded whole = Decode(SFlowDatagram({SFlowItem(1, FlowSample({HeaderRecord(frame)}))}));
    ASSERT_EQ(whole.Flows.size(), 1u);
    // Where each field is complete in the frame (18 bytes of Ethernet with its tag).
    const std::map<std::string, std::size_t> needs = {
        {"IN_DST_MAC", 6},   {"IN_SRC_MAC", 12},  {"dot1qVlanId", 16},   {"ethernetType", 18},
        {"SRC_TOS", 20},     {"PROTOCOL", 28},    {"IPV4_SRC_ADDR", 34}, {"IPV4_DST_ADDR", 38},
        {"L4_SRC_PORT", 42}, {"L4_DST_PORT", 42}, {"TCP_FLAGS", 52},
    };
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE("header of " + std::to_string(cut) + " bytes");
        const TBytes part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
        const TDecoded d = Decode(SFlowDatagram({SFlowItem(1, FlowSample({HeaderRecord(part)}))}));
        ASSERT_EQ(d.Flows.size(), 1u);
        for (const auto& [name, end] : needs)
            EXPECT_EQ(d.Flows[0].at(name), cut >= end ? whole.Flows[0].at(name) : "") << name;
    }
}

TEST(SFlowDatagram, ExpandedFlowSampleWithSampledIPv4AndIPv6) {
    TDatagramBuilder v4;
    v4.U32(1500).U32(17).IPv4(172, 16, 0, 1).IPv4(172, 16, 0, 2).U32(123).U32(456).U32(0).U32(0x10);
    TDatagramBuilder v6;
    v6.U32(900).U32(6).Fill(16, 0xAB).Fill(16, 0xCD).U32(80).U32(8080).U32(0x12).U32(0);
    for (const auto& [record, version, src, proto] :
         {std::tuple{SFlowItem(3, v4.Build()), "4", "172.16.0.1", "17"},
          std::tuple{SFlowItem(4, v6.Build()), "6", "", "6"}}) {
        TDatagramBuilder sample;
        sample.U32(99)
            .U32(2)
            .U32(1u << 25)
            .U32(1000)
            .U32(5000)
            .U32(0)
            .U32(0)
            .U32(1u << 24)
            .U32(1)
            .U32(1 << 30);
        sample.U32(1).Bytes(record);
        const TDecoded d = Decode(SFlowDatagram({SFlowItem(3, sample.Build())}));
        ASSERT_EQ(d.Flows.size(), 1u);
        const TNamedRow& r = d.Flows[0];
        EXPECT_EQ(r.at("SAMPLE_SEQUENCE"), "99");
        EXPECT_EQ(r.at("SOURCE_ID_TYPE"), "2");
        EXPECT_EQ(r.at("SOURCE_ID_INDEX"), std::to_string(1u << 25));
        EXPECT_EQ(r.at("SAMPLING_INTERVAL"), "1000");
        EXPECT_EQ(r.at("INPUT_SNMP"), std::to_string(1u << 24));
        EXPECT_EQ(r.at("OUTPUT_FORMAT"), "1");
        EXPECT_EQ(r.at("OUTPUT_SNMP"), std::to_string(1u << 30));
        EXPECT_EQ(r.at("IP_PROTOCOL_VERSION"), version);
        EXPECT_EQ(r.at("IPV4_SRC_ADDR"), src);
        EXPECT_EQ(r.at("PROTOCOL"), proto);
        EXPECT_EQ(r.at("HEADER_PROTOCOL"), "");
        EXPECT_EQ(r.at("IN_BYTES"), "");
    }
    TDatagramBuilder v6Only;
    v6Only.U32(900).U32(6).Fill(16, 0xAB).Fill(16, 0xCD).U32(80).U32(8080).U32(0x12).U32(0);
    const TDecoded d =
        Decode(SFlowDatagram({SFlowItem(1, FlowSample({SFlowItem(4, v6Only.Build())}))}));
    EXPECT_EQ(d.Flows.at(0).at("IPV6_SRC_ADDR"), "ABAB:ABAB:ABAB:ABAB:ABAB:ABAB:ABAB:ABAB");
    EXPECT_EQ(d.Flows.at(0).at("L4_DST_PORT"), "8080");
    EXPECT_EQ(d.Flows.at(0).at("TCP_FLAGS"), "12");
}

TBytes GenericCounters(std::uint32_t ifIndex) {
    TDatagramBuilder b;
    b.U32(ifIndex).U32(6).U64(10000000000ULL).U32(1).U32(3).U64(1ULL << 40);
    for (std::uint32_t k = 0; k < 6; ++k) b.U32(100 + k);
    b.U64(777);
    for (std::uint32_t k = 0; k < 6; ++k) b.U32(200 + k);
    return SFlowItem(1, b.Build());
}

TEST(SFlowDatagram, CounterSamplesByRecordFormatUnknownOnesSkippedAndCounted) {
    TDatagramBuilder ethernet;
    for (std::uint32_t k = 0; k < 13; ++k) ethernet.U32(k);
    TDatagramBuilder processor;
    processor.U32(1234).U32(2345).U32(3456).U64(8ULL << 30).U64(1ULL << 30);
    TDatagramBuilder vlan;
    vlan.U32(42).U64(5000).U32(1).U32(2).U32(3).U32(4);
    const TBytes unknownRecord = SFlowItem(2000, TBytes(12, 0x55));
    const TBytes unknownSample = SFlowItem(0x12345, TBytes(20, 0x66));
    const TDecoded d = Decode(SFlowDatagram({
        SFlowItem(
            2, CounterSample({GenericCounters(5), SFlowItem(2, ethernet.Build()), unknownRecord})),
        unknownSample,
        SFlowItem(4, CounterSample({SFlowItem(1001, processor.Build()), SFlowItem(5, vlan.Build())},
                                   true, 22)),
    }));
    EXPECT_TRUE(d.Problems.empty());
    EXPECT_EQ(d.SkippedSamples, 1u);
    EXPECT_EQ(d.SkippedRecords, 1u);
    EXPECT_EQ(d.Sequences, (std::vector<std::uint32_t>{21, 22}));
    ASSERT_EQ(d.Counters.size(), 4u);
    const TNamedRow& generic = d.Counters.at(1).at(0);
    EXPECT_EQ(generic.at("AGENT_ADDRESS"), "192.0.2.1");
    EXPECT_EQ(generic.at("SAMPLE_SEQUENCE"), "21");
    EXPECT_EQ(generic.at("SOURCE_ID_INDEX"), "7");
    EXPECT_EQ(generic.at("ifIndex"), "5");
    EXPECT_EQ(generic.at("ifSpeed"), "10000000000");
    EXPECT_EQ(generic.at("ifInOctets"), "1099511627776");
    EXPECT_EQ(generic.at("ifInUnknownProtos"), "105");
    EXPECT_EQ(generic.at("ifOutOctets"), "777");
    EXPECT_EQ(generic.at("ifPromiscuousMode"), "205");
    EXPECT_EQ(d.Counters.at(2).at(0).at("dot3StatsSymbolErrors"), "12");
    const TNamedRow& cpu = d.Counters.at(1001).at(0);
    EXPECT_EQ(cpu.at("SOURCE_ID_INDEX"), "70000");
    EXPECT_EQ(cpu.at("5s_cpu"), "1234");
    EXPECT_EQ(cpu.at("total_memory"), std::to_string(8ULL << 30));
    EXPECT_EQ(d.Counters.at(5).at(0).at("vlan_id"), "42");
    EXPECT_EQ(d.Counters.at(5).at(0).at("discards"), "4");
}

// Every length of the wire that can lie, and what is still read: the rows of what lies whole
// before it, a problem told, nothing read past it.
TEST(SFlowDatagram, MalformedLengths) {
    const TBytes good = SFlowItem(
        1, FlowSample({HeaderRecord(EthernetFrame(0x0800, IPv4Packet(17, UdpHeader(1, 2))))}));
    const TBytes sampleBody = FlowSample({SwitchRecord()});
    TDatagramBuilder shortFlow;
    shortFlow.U32(1).U32(8).Zeros(8);
    const struct {
        const char* name;
        TBytes datagram;
        std::size_t flows;
        std::size_t counters;
        bool problem;
    } cases[] = {
        {"a sample count above the samples held", SFlowDatagram({good}, 7, 3, 5), 1, 0, true},
        {"a sample length past the datagram's end",
         SFlowDatagram({good, SFlowItem(1, sampleBody, 4000)}), 1, 0, true},
        {"a sample length of 0xFFFFFFFF",
         SFlowDatagram({good, SFlowItem(1, sampleBody, 0xFFFFFFFF)}), 1, 0, true},
        {"a sample too short for its format", SFlowDatagram({good, shortFlow.Build()}), 1, 0, true},
        {"a record length past its sample: the sample keeps the records before",
         SFlowDatagram(
             {SFlowItem(1, FlowSample({SwitchRecord(), SFlowItem(1002, TBytes(12, 0), 400)}))}),
         1, 0, true},
        {"a record count above the records held",
         SFlowDatagram({SFlowItem(1, FlowSample({SwitchRecord()}, 11, 9))}), 1, 0, true},
        {"a counter record past its sample",
         SFlowDatagram(
             {SFlowItem(2, CounterSample({GenericCounters(1), SFlowItem(2, TBytes(52, 0), 999)}))}),
         0, 1, true},
        {"a counter record shorter than its format: the counters it holds",
         SFlowDatagram({SFlowItem(2, CounterSample({SFlowItem(1, TBytes(20, 1))}))}), 0, 1, false},
        {"a header length past its record",
         SFlowDatagram({SFlowItem(
             1, FlowSample({HeaderRecord(EthernetFrame(0x0800, IPv4Packet(17, UdpHeader(1, 2))), 1,
                                         1514, 60000)}))}),
         1, 0, false},
        {"an AS path count past its record",
         SFlowDatagram({SFlowItem(1, FlowSample({SFlowItem(1003, Join({TDatagramBuilder()
                                                                           .U32(1)
                                                                           .U32(1)
                                                                           .U32(2)
                                                                           .U32(3)
                                                                           .U32(4)
                                                                           .U32(0x40000000)
                                                                           .Build()}))}))}),
         1, 0, false},
        {"a datagram cut inside its header", CutTo(SFlowDatagram({good}), 20), 0, 0, false},
        {"an agent address of unknown type",
         Join({TDatagramBuilder().U32(5).U32(9).Zeros(40).Build()}), 0, 0, false},
        {"version 4", Join({TDatagramBuilder().U32(4).U32(1).Zeros(40).Build()}), 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TDecoded d = Decode(c.datagram);
        EXPECT_EQ(d.Flows.size(), c.flows);
        std::size_t counters = 0;
        for (const auto& [format, rows] : d.Counters) counters += rows.size();
        EXPECT_EQ(counters, c.counters);
        EXPECT_EQ(!d.Problems.empty(), c.problem);
    }
    // The values that stand after a lying length are not read as a record.
    const TDecoded cut = Decode(cases[4].datagram);
    ASSERT_EQ(cut.Flows.size(), 1u);
    EXPECT_EQ(cut.Flows[0].at("SRC_VLAN"), "100");
    EXPECT_EQ(cut.Flows[0].at("IPV4_NEXT_HOP"), "");
    const TDecoded shortCounters = Decode(cases[7].datagram);
    EXPECT_EQ(shortCounters.Counters.at(1).at(0).at("ifDirection"), "16843009");
    EXPECT_EQ(shortCounters.Counters.at(1).at(0).at("ifStatus"), "");
}

TEST(SFlowDatagram, IPv6AgentAndHeaderFields) {
    TDatagramBuilder b;
    b.U32(5).U32(2).Bytes({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    b.U32(0xFFFFFFFF).U32(4000000000u).U32(5).U32(1).Bytes(SFlowItem(1, FlowSample({})));
    const TBytes bytes = b.Build();
    const TBytes buffer = InReceiveBuffer(bytes);
    const TSFlowDatagram datagram(buffer, bytes.size());
    ASSERT_TRUE(datagram.HeaderFits());
    EXPECT_EQ(datagram.AgentAddress(), "2001:0DB8:0000:0000:0000:0000:0000:0009");
    EXPECT_EQ(datagram.SubAgentId(), 0xFFFFFFFFu);
    EXPECT_EQ(datagram.Sequence(), 4000000000u);
    const TDecoded d = Decode(bytes);
    ASSERT_EQ(d.Flows.size(), 1u);
    EXPECT_EQ(d.Flows[0].at("AGENT_ADDRESS"), "2001:0DB8:0000:0000:0000:0000:0000:0009");
    EXPECT_EQ(d.Flows[0].at("SUB_AGENT_ID"), "4294967295");
    EXPECT_EQ(d.Flows[0].at("IN_PKTS"), "1");
    EXPECT_EQ(d.Flows[0].at("IN_BYTES"), "");
}

TEST(SFlowFields, EveryColumnHasAPresentationAndTheStreamsTheirVersionNames) {
    for (const TSFlowField& f : SFlowFlowFields) {
        const TSFlowField* found = FindSFlowField(f.Name);
        ASSERT_NE(found, nullptr) << f.Name;
        EXPECT_GT(found->Width, 0);
    }
    for (const TSFlowCounterLayout& layout : SFlowCounterLayouts())
        for (const TSFlowCounter& c : layout.Counters)
            EXPECT_EQ(FindSFlowField(c.Name)->Presentation, TV9Presentation::vpDecimal) << c.Name;
    EXPECT_EQ(FindSFlowField("IPV6_SRC_ADDR")->Presentation, TV9Presentation::vpIPv6);
    EXPECT_EQ(FindSFlowField("IN_SRC_MAC")->Presentation, TV9Presentation::vpMac);
    EXPECT_EQ(FindSFlowField("DST_AS_PATH")->Presentation, TV9Presentation::vpText);
    EXPECT_EQ(FindSFlowField("NO_SUCH_FIELD"), nullptr);
    // A V9 name keeps V9's presentation, so that one query reads both.
    for (const char* name : {"TCP_FLAGS", "L4_SRC_PORT", "IPV4_SRC_ADDR", "SRC_MASK", "PROTOCOL"}) {
        const auto* v9 =
            std::find_if(V9FieldTypes.begin(), V9FieldTypes.end(),
                         [&](const TV9FieldType& t) { return std::string(t.Name) == name; });
        ASSERT_NE(v9, V9FieldTypes.end()) << name;
        EXPECT_EQ(FindSFlowField(name)->Presentation, v9->Presentation) << name;
    }
    // The columns every row fills are typed; those a sample may leave empty are text.
    const THeaderList flows = TSFlowSampleRun::FlowFields();
    ASSERT_EQ(flows.size(), SFlowFlowFields.size());
    EXPECT_EQ(flows[sfAgentAddress].Kind, TFieldKind::fkText);
    EXPECT_EQ(flows[sfSampleSequence].Kind, TFieldKind::fkDecimal);
    EXPECT_EQ(flows[sfOutputSnmp].Bytes, 4);
    EXPECT_EQ(flows[sfInPkts].Kind, TFieldKind::fkDecimal);
    EXPECT_EQ(flows[sfIpv4SrcAddr].Kind, TFieldKind::fkText);
    EXPECT_EQ(flows[sfInBytes].Kind, TFieldKind::fkText);
    const THeaderList generic = TSFlowSampleRun::CounterFields(*FindSFlowCounterLayout(1));
    EXPECT_EQ(generic[scSourceIdIndex].Kind, TFieldKind::fkDecimal);
    EXPECT_EQ(generic[scCounterFieldCount + 2].Name, "ifSpeed");
    EXPECT_EQ(generic[scCounterFieldCount + 2].Bytes, 8);
    EXPECT_EQ(StreamVersionName(5), "5");
    EXPECT_EQ(StreamVersionName(10), "10");
    EXPECT_EQ(StreamVersionName(TSFlowReader::FlowStream), "sflowflow");
    EXPECT_EQ(StreamVersionName(TSFlowReader::CounterStream(1001)), "sflowcounter1001");
}

}  // namespace
}  // namespace tallowmere
