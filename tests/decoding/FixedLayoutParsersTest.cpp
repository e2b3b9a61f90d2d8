// NetFlow V1, V5, V6 and V7: header lists, rows and the counting of whole records.
#include <gtest/gtest.h>

#include <memory>

#include "DatagramBuilder.h"
#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/fixed/TFixedVersionParser.h"

namespace tallowmere {
namespace {

using test::TDatagramBuilder;

constexpr std::uint32_t UnixSecs = 1700000000;
constexpr std::uint32_t SysUptime = 86400500;

// Header of V5, V6 and V7 (24 bytes); V7 has no engine bytes but the same size.
TDatagramBuilder Header24(std::uint16_t version, std::uint16_t count, std::uint8_t engineType = 0,
                          std::uint8_t engineId = 0) {
    TDatagramBuilder b;
    b.U16(version).U16(count).U32(SysUptime).U32(UnixSecs).U32(123456789).U32(42);
    b.U8(engineType).U8(engineId).U16(0);
    return b;
}

// Bytes 0 to 45 of a V5, V6 or V7 record; i makes each record's values its own.
void AddV5Part(TDatagramBuilder& b, std::uint8_t i) {
    b.IPv4(192, 168, 1, i).IPv4(10, 0, 0, 1).IPv4(172, 16, 0, 254);  // src, dst, next hop
    b.U16(3).U16(65535);                                             // snmp in, out
    b.U32(0xFFFFFFFF).U32(1500u + i);                                // packets, bytes
    b.U32(86399999).U32(86400500);                                   // first, last
    b.U16(443).U16(51000);                                           // ports
    b.U8(0xEE).U8(0x1B).U8(6).U8(0x10);                              // pad, flags, proto, tos
    b.U16(64512).U16(13335).U8(24).U8(32);                           // AS, masks
}

std::vector<std::uint8_t> V5Datagram(std::uint16_t count, int records) {
    TDatagramBuilder b = Header24(5, count, 7, 9);
    for (int i = 0; i < records; ++i) {
        AddV5Part(b, static_cast<std::uint8_t>(i));
        b.U16(0xBEEF);
    }
    return b.Build();
}

const TRow V5Row0 = {
    "192.168.1.0",    "10.0.0.1",       "172.16.0.254", "3",     "65535", "4294967295", "1500",
    "20231114221319", "20231114221320", "443",          "51000", "27",    "6",          "16",
    "64512",          "13335",          "24",           "32"};

TEST(V5Parser, HeaderListHasTheEighteenFieldsWithWidths) {
    const auto data = V5Datagram(1, 1);
    const TNetFlowV5Parser parser(data, data.size());
    using enum TFieldKind;
    constexpr auto Addr = fkIPv4;
    constexpr auto Time = fkTime;
    constexpr auto Num = fkDecimal;
    const THeaderList expected = {{"SrcAddress", 15, Addr},       {"DstAddress", 15, Addr},
                                  {"NextHop", 15, Addr},          {"InputSnmpIf", 5, Num, 2},
                                  {"OutputSnmpIf", 5, Num, 2},    {"NumOfPkts", 10, Num, 4},
                                  {"NumOfBytes", 10, Num, 4},     {"StartTime", 14, Time, 0, true},
                                  {"EndTime", 14, Time, 0, true}, {"SrcPort", 5, Num, 2},
                                  {"DstPort", 5, Num, 2},         {"TcpFlags", 3, Num, 1},
                                  {"Protocol", 3, Num, 1},        {"TypeOfService", 3, Num, 1},
                                  {"SrcAS", 5, Num, 2},           {"DstAS", 5, Num, 2},
                                  {"SrcMask", 3, Num, 1},         {"DstMask", 3, Num, 1}};
    EXPECT_EQ(parser.Fields(), expected);
}

TEST(V5Parser, RowHoldsTheRecordsValuesInTheirFormats) {
    const auto data = V5Datagram(2, 2);
    const TNetFlowV5Parser parser(data, data.size());
    EXPECT_EQ(parser.Version(), 5);
    EXPECT_EQ(parser.EngineType(), 7);
    EXPECT_EQ(parser.EngineId(), 9);
    EXPECT_EQ(parser.Aggregation(), 0);
    ASSERT_EQ(parser.Count(), 2);
    EXPECT_EQ(parser.GetRow(0), V5Row0);
    EXPECT_EQ(parser.GetRow(1)->at(0), "192.168.1.1");
    EXPECT_EQ(parser.GetRow(1)->at(6), "1501");
}

TEST(V5Parser, RowsOutOfRangeAreNull) {
    const auto data = V5Datagram(3, 3);
    const TNetFlowV5Parser parser(data, data.size());
    EXPECT_FALSE(parser.GetRow(-1));
    EXPECT_FALSE(parser.GetRow(3));
    EXPECT_TRUE(parser.GetRow(2));
}

struct CountCase {
    const char* name;
    std::uint16_t announced;
    int records;
    std::size_t cut;  // bytes taken off the end
    int expected;
};

TEST(V5Parser, CountsOnlyWholeRecordsReceivedUpToTheAnnouncedCount) {
    const CountCase cases[] = {
        {"thirty announced and sent", 30, 30, 0, 30}, {"last record cut short", 30, 30, 28, 29},
        {"fewer announced than sent", 2, 5, 0, 2},    {"more announced than sent", 9, 4, 0, 4},
        {"header only, count 0", 0, 0, 0, 0},         {"header only, count 5", 5, 0, 0, 0},
        {"header cut to 10 bytes", 1, 0, 14, 0},
    };
    for (const CountCase& c : cases) {
        auto data = V5Datagram(c.announced, c.records);
        data.resize(data.size() - c.cut);
        const TNetFlowV5Parser parser(data, data.size());
        EXPECT_EQ(parser.Count(), c.expected) << c.name;
        EXPECT_FALSE(parser.GetRow(c.expected)) << c.name;
    }
}

// The receive buffer is 64 KiB; bytes behind the datagram must not turn into records.
TEST(V5Parser, CountsTheReceivedSizeNotTheBuffer) {
    const auto buffer = test::InReceiveBuffer(V5Datagram(30, 30));
    const TNetFlowV5Parser parser(buffer, 24 + 48 * 29 + 20);
    EXPECT_EQ(parser.Count(), 29);
}

TEST(V5Parser, OtherVersionsYieldNothing) {
    auto data = V5Datagram(2, 2);
    data[1] = 7;
    const TNetFlowV5Parser parser(data, data.size());
    EXPECT_EQ(parser.Version(), 7);
    EXPECT_EQ(parser.Count(), 0);
    EXPECT_EQ(parser.EngineType(), 0);
    EXPECT_EQ(parser.EngineId(), 0);
    EXPECT_FALSE(parser.GetRow(0));
}

TEST(V5Parser, EmptyDatagramHasVersionZero) {
    const TNetFlowV5Parser parser({}, 0);
    EXPECT_EQ(parser.Version(), 0);
    EXPECT_EQ(parser.Count(), 0);
}

TEST(V5Parser, TimestampsFollowTheExportersClock) {
    // The milliseconds of the times, for a writer that stores them, are those of the record's
    // uptime: the time's seconds and these make the base time plus the uptime, exactly.
    struct Case {
        std::uint32_t unixSecs, sysUptime, first, last;
        const char* text;
        const char* firstMs;
        const char* lastMs;
    };
    const Case cases[] = {
        {1700000000, 86400500, 86399999, 86400500, "20231114221319", "999", "500"},
        {0, 5000, 1000, 0, "21060207062812", "0", "0"},
        {1000, 1001, 999, 4294967295, "19700101001639", "999", "295"},  // 999 s
    };
    for (const Case& c : cases) {
        TDatagramBuilder b;
        b.U16(5).U16(1).U32(c.sysUptime).U32(c.unixSecs).Zeros(12);
        b.Zeros(24).U32(c.first).U32(c.last).Zeros(16);
        const auto data = b.Build();
        const TNetFlowV5Parser parser(data, data.size());
        TRow row = *parser.GetRow(0);
        EXPECT_EQ(row.at(7), c.text);
        parser.AppendMilliseconds(0, row);
        ASSERT_EQ(row.size(), 20u);
        EXPECT_EQ(row[18], c.firstMs);
        EXPECT_EQ(row[19], c.lastMs);
        parser.AppendMilliseconds(1, row);  // out of range: nothing
        EXPECT_EQ(row.size(), 20u);
    }
    const THeaderList fields = TNetFlowV5Parser(V5Datagram(1, 1), 72).Fields();
    std::vector<std::string> withMs;
    for (const THeaderField& f : fields)
        if (f.Milliseconds) withMs.push_back(f.Name);
    EXPECT_EQ(withMs, (std::vector<std::string>{"StartTime", "EndTime"}));
}

TEST(V5Parser, EveryFieldsCallGivesAFreshList) {
    const auto data = V5Datagram(1, 1);
    const TNetFlowV5Parser parser(data, data.size());
    THeaderList first = parser.Fields();
    first.clear();
    EXPECT_EQ(parser.Fields().size(), 18u);
}

std::vector<std::uint8_t> V1Datagram(std::uint16_t count, int records) {
    TDatagramBuilder b;
    b.U16(1).U16(count).U32(SysUptime).U32(UnixSecs).U32(0);
    for (int i = 0; i < records; ++i) {
        b.IPv4(1, 2, 3, static_cast<std::uint8_t>(i)).IPv4(5, 6, 7, 8).IPv4(9, 9, 9, 9);
        b.U16(1).U16(2).U32(10).U32(1000).U32(86399999).U32(86400500).U16(53).U16(1024);
        b.U16(0xFFFF).U8(17).U8(0xB8).U8(0x1B).Fill(7, 0xAA);
    }
    return b.Build();
}

TEST(V1Parser, FourteenValuesFromSixteenByteHeader) {
    const auto data = V1Datagram(24, 24);
    ASSERT_EQ(data.size(), 16u + 48 * 24);
    const TNetFlowV1Parser parser(data, data.size());
    EXPECT_EQ(parser.Count(), 24);
    EXPECT_EQ(parser.EngineId(), 0);
    const THeaderList fields = parser.Fields();
    ASSERT_EQ(fields.size(), 14u);
    EXPECT_EQ(fields[11], (THeaderField{"Protocol", 3, TFieldKind::fkDecimal, 1}));
    EXPECT_EQ(fields[13], (THeaderField{"Flags", 5, TFieldKind::fkDecimal, 1}));
    const TRow expected = {
        "1.2.3.5",        "5.6.7.8",        "9.9.9.9", "1",    "2",  "10",  "1000",
        "20231114221319", "20231114221320", "53",      "1024", "17", "184", "27"};
    EXPECT_EQ(parser.GetRow(5), expected);
}

TEST(V1Parser, CountsWholeRecords) {
    auto data = V1Datagram(24, 24);
    const TNetFlowV1Parser cut(data, data.size() - 1);
    EXPECT_EQ(cut.Count(), 23);
}

std::vector<std::uint8_t> V6Or7Datagram(std::uint16_t version, std::uint16_t count, int records) {
    TDatagramBuilder b = Header24(version, count, 3, 4);
    for (int i = 0; i < records; ++i) {
        AddV5Part(b, static_cast<std::uint8_t>(i));
        b.U16(0x8001).IPv4(0xC0, 0xA8, 0x01, 0x01);
    }
    return b.Build();
}

TEST(V6Parser, SameFieldsAsV5FromFiftyTwoByteRecords) {
    const auto data = V6Or7Datagram(6, 10, 10);
    const TNetFlowV6Parser parser(data, data.size());
    EXPECT_EQ(parser.Count(), 10);
    EXPECT_EQ(parser.EngineType(), 3);
    EXPECT_EQ(parser.EngineId(), 4);
    const auto v5 = V5Datagram(1, 1);
    EXPECT_EQ(parser.Fields(), TNetFlowV5Parser(v5, v5.size()).Fields());
    EXPECT_EQ(parser.GetRow(0), V5Row0);
    const TNetFlowV6Parser cut(data, data.size() - 30);
    EXPECT_EQ(cut.Count(), 9);
}

TEST(V6Parser, AV5DatagramYieldsNothing) {
    const auto data = V5Datagram(2, 2);
    EXPECT_EQ(TNetFlowV6Parser(data, data.size()).Count(), 0);
}

TEST(V7Parser, TwentyValuesWithFlagsWordAndRouterAsNumber) {
    const auto data = V6Or7Datagram(7, 2, 2);
    const TNetFlowV7Parser parser(data, data.size());
    EXPECT_EQ(parser.Count(), 2);
    EXPECT_EQ(parser.EngineType(), 0);
    EXPECT_EQ(parser.EngineId(), 0);
    const THeaderList fields = parser.Fields();
    ASSERT_EQ(fields.size(), 20u);
    EXPECT_EQ(fields[18], (THeaderField{"Flags", 5, TFieldKind::fkDecimal, 2}));
    EXPECT_EQ(fields[19], (THeaderField{"Bybapp Router", 10, TFieldKind::fkDecimal, 4}));
    const auto row = parser.GetRow(1);
    ASSERT_EQ(row->size(), 20u);
    EXPECT_EQ(row->at(18), "32769");
    EXPECT_EQ(row->at(19), "3232235777");
}

TEST(MakeNetFlowParser, PicksTheDecoderByVersion) {
    const auto data = V5Datagram(1, 1);
    for (std::uint16_t v : {1, 5, 6, 7, 8}) {
        const auto parser = MakeNetFlowParser(v, data, data.size());
        ASSERT_TRUE(parser) << v;
        EXPECT_EQ(parser->Count(), v == 5 ? 1 : 0) << v;
    }
    for (std::uint16_t v : {0, 2, 3, 4, 9, 10})
        EXPECT_FALSE(MakeNetFlowParser(v, data, data.size())) << v;
}

}  // namespace
}  // namespace tallowmere
