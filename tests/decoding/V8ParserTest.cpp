// NetFlow V8: the aggregation number of the header selects the record layout.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DatagramBuilder.h"
#include "decoding/fixed/RecordLayouts.h"
#include "decoding/fixed/TNetFlowV8Parser.h"

namespace tallowmere {
namespace {

using test::TDatagramBuilder;

TDatagramBuilder V8Header(std::uint8_t aggregation, std::uint16_t count) {
    TDatagramBuilder b;
    b.U16(8).U16(count).U32(86400500).U32(1700000000).U32(0).U32(77);
    b.U8(2).U8(5).U8(aggregation).U8(3).U32(0);
    return b;
}

// Records whose byte k is k + 1, so every column shows where it was read from.
std::vector<std::uint8_t> V8Datagram(std::uint8_t aggregation, std::uint16_t count, int records,
                                     std::size_t recordSize) {
    TDatagramBuilder b = V8Header(aggregation, count);
    for (int r = 0; r < records; ++r)
        for (std::size_t k = 0; k < recordSize; ++k) b.U8(static_cast<std::uint8_t>(k + 1));
    return b.Build();
}

std::string Names(const THeaderList& fields) {
    std::string names;
    for (const THeaderField& f : fields) names += (names.empty() ? "" : ",") + f.Name;
    return names;
}

struct Scheme {
    std::uint8_t aggregation;
    std::size_t recordSize;
    const char* columns;
};

// Numbered as exporters number their schemes.
const Scheme Schemes[] = {
    {1, 28,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcAS,DstAS,InputSnmpIf,"
     "OutputSnmpIf"},
    {2, 28, "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,Protocol,SrcPort,DstPort"},
    {3, 32,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcPrefix,SrcMask,SrcAS,"
     "InputSnmpIf"},
    {4, 32,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,DstPrefix,DstMask,DstAS,"
     "OutputSnmpIf"},
    {5, 40,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcPrefix,DstPrefix,SrcMask,"
     "DstMask,SrcAS,DstAS,InputSnmpIf,OutputSnmpIf"},
    {6, 32,
     "DstAddress,NumOfPkts,NumOfBytes,StartTime,EndTime,OutputSnmpIf,TypeOfService,"
     "MarkedTOS,ExtraPkts,RouterSC"},
    {7, 40,
     "DstAddress,SrcAddress,NumOfPkts,NumOfBytes,StartTime,EndTime,OutputSnmpIf,"
     "InputSnmpIf,TypeOfService,MarkedTOS,ExtraPkts,RouterSC"},
    {8, 44,
     "DstAddress,SrcAddress,DstPort,SrcPort,NumOfPkts,NumOfBytes,StartTime,EndTime,"
     "OutputSnmpIf,InputSnmpIf,TypeOfService,Protocol,MarkedTOS,ExtraPkts,RouterSC"},
    {9, 32,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcAS,DstAS,InputSnmpIf,"
     "OutputSnmpIf,TypeOfService"},
    {10, 32,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,Protocol,TypeOfService,"
     "SrcPort,DstPort,InputSnmpIf,OutputSnmpIf"},
    {11, 32,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcPrefix,SrcMask,"
     "TypeOfService,SrcAS,InputSnmpIf"},
    {12, 32,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,DstPrefix,DstMask,"
     "TypeOfService,DstAS,OutputSnmpIf"},
    {13, 40,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcPrefix,DstPrefix,SrcMask,"
     "DstMask,TypeOfService,SrcAS,DstAS,InputSnmpIf,OutputSnmpIf"},
    {14, 40,
     "NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcPrefix,DstPrefix,SrcMask,"
     "DstMask,TypeOfService,Protocol,SrcPort,DstPort,InputSnmpIf,OutputSnmpIf"},
};

TEST(V8Parser, EachAggregationHasItsColumnsAndRecordSize) {
    for (const Scheme& s : Schemes) {
        // One whole record and one byte short of a second: exactly one row.
        auto data = V8Datagram(s.aggregation, 2, 2, s.recordSize);
        data.pop_back();
        const TNetFlowV8Parser parser(data, data.size());
        EXPECT_EQ(Names(parser.Fields()), s.columns) << int(s.aggregation);
        EXPECT_EQ(parser.Count(), 1) << int(s.aggregation);
        const auto row = parser.GetRow(0);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->size(), parser.Fields().size());
    }
}

TEST(V8Parser, HeaderBytesAreReadForVersion8Only) {
    auto data = V8Datagram(1, 1, 1, 28);
    const TNetFlowV8Parser parser(data, data.size());
    EXPECT_EQ(parser.Version(), 8);
    EXPECT_EQ(parser.EngineType(), 2);
    EXPECT_EQ(parser.EngineId(), 5);
    EXPECT_EQ(parser.Aggregation(), 1);
    EXPECT_EQ(parser.AggVersion(), 3);
    data[1] = 5;
    const TNetFlowV8Parser other(data, data.size());
    EXPECT_EQ(other.Count(), 0);
    EXPECT_EQ(other.EngineType(), 0);
    EXPECT_EQ(other.EngineId(), 0);
    EXPECT_EQ(other.Aggregation(), 0);
    EXPECT_EQ(other.AggVersion(), 0);
}

TEST(V8Parser, AsAggregationCountsTenRecordsOfNineValues) {
    const auto data = V8Datagram(1, 10, 10, 28);
    const TNetFlowV8Parser parser(data, data.size());
    ASSERT_EQ(parser.Count(), 10);
    // Bytes 1..28: flows 0x01020304, ..., SrcAS 0x1516, DstAS 0x1718, in 0x191A, out 0x1B1C.
    const TRow expected = {"16909060",       "84281096",       "151653132",
                           "20231116110345", "20231117054637", "5398",
                           "5912",           "6426",           "6940"};
    EXPECT_EQ(parser.GetRow(9), expected);
}

TEST(V8Parser, FullFlowRecordsAreFortyFourBytes) {
    const auto data = V8Datagram(8, 5, 3, 44);
    const TNetFlowV8Parser parser(data, data.size());
    ASSERT_EQ(parser.Count(), 3);
    const auto row = parser.GetRow(2);
    ASSERT_EQ(row->size(), 15u);
    EXPECT_EQ(row->at(0), "1.2.3.4");       // DstAddress
    EXPECT_EQ(row->at(1), "5.6.7.8");       // SrcAddress
    EXPECT_EQ(row->at(2), "2314");          // DstPort 0x090A
    EXPECT_EQ(row->at(11), "34");           // Protocol at byte 33
    EXPECT_EQ(row->at(14), "41.42.43.44");  // RouterSC
}

TEST(V8Parser, ProtocolAndPortSchemeReadsTheProtocolNotThePadding) {
    TDatagramBuilder b = V8Header(2, 1);
    b.U32(1).U32(2).U32(3).U32(86399999).U32(86400500).U8(6).U8(0).U16(0).U16(80).U16(8080);
    const auto data = b.Build();
    const TNetFlowV8Parser parser(data, data.size());
    const TRow expected = {"1", "2", "3", "20231114221319", "20231114221320", "6", "80", "8080"};
    EXPECT_EQ(parser.GetRow(0), expected);
}

TEST(V8Parser, PrefixSchemesNameTheirPrefixByDirection) {
    for (std::uint8_t aggregation : {3, 4}) {
        TDatagramBuilder b = V8Header(aggregation, 1);
        b.Zeros(20).IPv4(10, 1, 0, 0).U8(16).U8(0).U16(65001).U16(12).U16(0);
        const auto data = b.Build();
        const TNetFlowV8Parser parser(data, data.size());
        const THeaderList fields = parser.Fields();
        EXPECT_EQ(fields[5].Name, aggregation == 3 ? "SrcPrefix" : "DstPrefix");
        EXPECT_EQ(fields[5].Width, 15);
        EXPECT_EQ(parser.GetRow(0)->at(5), "10.1.0.0");
        EXPECT_EQ(parser.GetRow(0)->at(6), "16");
    }
}

TEST(V8Parser, UnknownAggregationsYieldNothing) {
    for (std::uint8_t aggregation : {0, 15, 255}) {
        const auto data = V8Datagram(aggregation, 3, 3, 44);
        const TNetFlowV8Parser parser(data, data.size());
        EXPECT_TRUE(parser.Fields().empty()) << int(aggregation);
        EXPECT_EQ(parser.Count(), 0) << int(aggregation);
        EXPECT_FALSE(parser.GetRow(0));
    }
}

TEST(V8Parser, ShortDatagramsYieldNoRows) {
    for (std::size_t size : {0, 10, 28, 28 + 43}) {
        const auto data = V8Datagram(8, 1, 1, 44);
        const TNetFlowV8Parser parser(data, size);
        EXPECT_EQ(parser.Count(), 0) << size;
        EXPECT_FALSE(parser.GetRow(-1));
    }
}

// A stream's header tells its aggregation scheme back (the metrics name V8 streams by it): every
// scheme's columns are its own, and its name is one of its own too.
TEST(V8Aggregations, EachSchemeIsKnownByItsColumnsAndHasAName) {
    std::set<std::string> names;
    for (std::uint8_t aggregation = 1; aggregation <= 14; ++aggregation) {
        std::vector<std::string> columns;
        for (const TColumn& column : V8AggregationLayout(aggregation)->Columns)
            columns.emplace_back(column.Name);
        EXPECT_EQ(V8AggregationOf(columns), aggregation);
        names.insert(V8AggregationName(aggregation));
    }
    EXPECT_EQ(names.size(), 14u);
    EXPECT_EQ(std::string(V8AggregationName(8)), "full_flow");
    EXPECT_EQ(std::string(V8AggregationName(15)), "");
    EXPECT_EQ(V8AggregationOf(std::vector<std::string>{"SrcAddress", "DstAddress"}), 0);
}

}  // namespace
}  // namespace tallowmere
