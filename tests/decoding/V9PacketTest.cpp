// NetFlow V9 datagrams: the flowset index, the base time, the record splitter and the
// presentations, driven the way a receiver drives them.
#include <gtest/gtest.h>

#include "V9Builders.h"
#include "decoding/templates/TNetFlowV9Parser.h"

namespace tallowmere {
namespace {

using namespace test;

// Sends hand-built V9 datagrams through the parser and compares the rows of text that come out.
// Decode lets the parser index the flowsets and copies what each callback delivers into one
// TDataFlowset. The template list is the state shared between datagrams: a test that passes its
// own list keeps what earlier datagrams taught it, while the one-argument Decode starts empty. A
// template has to arrive before the data it describes. The default header puts uptime 0 at
// 2023-11-13 22:13:20 UTC, from which the expected times follow.
struct TDataFlowset {
    std::uint16_t TemplateId;
    THeaderList Headers;
    std::vector<TRow> Rows;
    std::vector<TRow> Milliseconds;  // of each record's times that have them
};

// Everything one datagram yields through the template list, as a receiver sees it.
std::vector<TDataFlowset> Decode(const std::vector<std::uint8_t>& datagram,
                                 TNetFlowV9TemplateList& templates, std::size_t received) {
    // Declared before the parser, so the bytes outlive it. The received length travels separately
    // and may be smaller than the datagram, which is how a test cuts one short.
    const auto buffer = InReceiveBuffer(datagram);
    TNetFlowV9Parser parser(buffer, received, templates);
    std::vector<TDataFlowset> out;
    parser.ProcessFlowsets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
        // The reference holds until the next emplace_back on the vector, so it is not kept beyond
        // this one call.
        TDataFlowset& f = out.emplace_back();
        f.TemplateId = tpl.TemplateId();
        f.Headers = tpl.Headers();
        for (int j = 0; j < records.Count(); ++j) {
            f.Rows.push_back(records.GetData(j));
            // Adds a row for each record even if none of its fields has milliseconds, so
            // Milliseconds[j] belongs to Rows[j].
            records.AppendMilliseconds(j, f.Milliseconds.emplace_back());
        }
    });
    return out;
}

std::vector<TDataFlowset> Decode(const std::vector<std::uint8_t>& datagram,
                                 TNetFlowV9TemplateList& templates) {
    return Decode(datagram, templates, datagram.size());
}

// The list lives for this one call, so data is decoded solely with templates from the same
// datagram.
std::vector<TDataFlowset> Decode(const std::vector<std::uint8_t>& datagram) {
    TNetFlowV9TemplateList templates;
    return Decode(datagram, templates);
}

// Source address, destination address, packet count and first-switched uptime, 4 bytes each: a
// record of 16 bytes.
const TTemplateSpec FourFields = {256, {{8, 4}, {12, 4}, {2, 4}, {22, 4}}};

// Writes one record in the field order of FourFields; the two have to change together. The last
// octet of the source address tells records apart in the results, and first is an uptime in
// milliseconds.
std::vector<std::uint8_t> FourFieldRecord(std::uint8_t last, std::uint32_t packets,
                                          std::uint32_t first) {
    return TDatagramBuilder()
        .IPv4(10, 0, 0, last)
        .IPv4(192, 0, 2, 1)
        .U32(packets)
        .U32(first)
        .Build();
}

// Joins the records with nothing between them, as they lie in a data flowset.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(V9Packet, TemplateThenDataInOneDatagram) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {FourFields});
    AddDataFlowset(b, 256, Concat({FourFieldRecord(1, 5, 86399999), FourFieldRecord(2, 7, 1000)}));
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 1u);
    EXPECT_EQ(flowsets[0].TemplateId, 256);
    const THeaderList headers = {{"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4},
                                 {"IPV4_DST_ADDR", 15, TFieldKind::fkIPv4},
                                 {"IN_PKTS", 10, TFieldKind::fkDecimal, 4},
                                 {"FIRST_SWITCHED", 14, TFieldKind::fkTime, 0, true}};
    EXPECT_EQ(flowsets[0].Headers, headers);
    // Uptime 1000 is one second after uptime 0 and so gives 22:13:21 on the 13th; 86399999 is cut
    // to 86399 s and gives 22:13:19 on the 14th.
    const std::vector<TRow> rows = {{"10.0.0.1", "192.0.2.1", "5", "20231114221319"},
                                    {"10.0.0.2", "192.0.2.1", "7", "20231113221321"}};
    EXPECT_EQ(flowsets[0].Rows, rows);
}

TEST(V9Packet, BaseTimeAndFlowsetIndex) {
    TDatagramBuilder b = V9Header(86400500, 1700000000);
    AddTemplateFlowset(b, {FourFields});
    AddDataFlowset(b, 256, FourFieldRecord(1, 1, 0));
    const auto data = b.Build();
    TNetFlowV9TemplateList templates;
    const TNetFlowV9Parser parser(data, data.size(), templates);
    EXPECT_EQ(parser.Version(), 9);
    // The uptime counts in whole seconds here: 86400500 ms becomes 86400 s and the 500 ms are
    // dropped.
    EXPECT_EQ(parser.baseTime(), 1700000000u - 86400u);
    // The constructor has already indexed both flowsets, before any call of ProcessFlowsets.
    // V9Header writes 0 as the header's count, so the index follows the flowset lengths instead.
    ASSERT_EQ(parser.Count(), 2);
    EXPECT_EQ(parser.GetFlowset(0)->FlowsetID, 0);
    EXPECT_EQ(parser.GetFlowset(1)->FlowsetID, 256);
    // The length includes the flowset's own 4-byte header: 4 + 16.
    EXPECT_EQ(parser.GetFlowset(1)->FlowsetLength, 20);
    EXPECT_FALSE(parser.GetFlowset(-1));
    EXPECT_FALSE(parser.GetFlowset(2));
}

TEST(V9Packet, UptimesCarryTheMillisecondsOfTheirSecond) {
    // The time's seconds (base time plus the uptime's) and these milliseconds make the base time
    // plus the uptime to the millisecond; a field shorter than 4 bytes reads as its text does.
    TDatagramBuilder b = V9Header(86400500, 1700000000);
    // Template 257 gives LAST_SWITCHED just 2 bytes and puts a byte counter between the two times,
    // to cover a short time field and a column without milliseconds.
    AddTemplateFlowset(b, {FourFields, {257, {{21, 2}, {1, 4}, {22, 4}}}});
    AddDataFlowset(b, 256, Concat({FourFieldRecord(1, 1, 86399999), FourFieldRecord(2, 1, 7)}));
    AddDataFlowset(b, 257, TDatagramBuilder().U16(0x1234).U32(5).U32(4294967295).Build());
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 2u);
    EXPECT_EQ(flowsets[0].Rows[0][3], "20231114221319");
    // The remainder is written without leading zeros: uptime 7 gives "7", not "007".
    EXPECT_EQ(flowsets[0].Milliseconds, (std::vector<TRow>{{"999"}, {"7"}}));
    // The 2 bytes 0x1234 fill the high end of a 4-byte value, 0x12340000 = 305397760, which leaves
    // 760 ms. The largest uptime, 4294967295, leaves 295.
    EXPECT_EQ(flowsets[1].Milliseconds, (std::vector<TRow>{{"760", "295"}}));  // 0x12340000
    std::vector<bool> withMs;
    for (const THeaderField& h : flowsets[1].Headers) withMs.push_back(h.Milliseconds);
    // Three columns but two millisecond values: the flags tell which columns the values belong to,
    // in column order.
    EXPECT_EQ(withMs, (std::vector<bool>{true, false, true}));
}

TEST(V9Packet, PaddingAfterTheLastWholeRecordYieldsNothing) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{300, {{8, 4}, {12, 4}, {4, 1}}}});
    // Records of 9 bytes are not aligned to 4. The flowset carries 2 x 9 + 2 = 20 bytes, and the 2
    // left over are too few for a third record.
    AddDataFlowset(b, 300,
                   TDatagramBuilder()
                       .IPv4(1, 1, 1, 1)
                       .IPv4(2, 2, 2, 2)
                       .U8(6)
                       .IPv4(3, 3, 3, 3)
                       .IPv4(4, 4, 4, 4)
                       .U8(17)
                       .Build(),
                   2);
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 1u);
    EXPECT_EQ(flowsets[0].Rows,
              (std::vector<TRow>{{"1.1.1.1", "2.2.2.2", "6"}, {"3.3.3.3", "4.4.4.4", "17"}}));
}

// One field on its own: its type, its bytes as sent and the text expected for them. The number of
// bytes also becomes the length announced in the template.
struct PresentationCase {
    const char* name;
    std::uint16_t type;
    std::vector<std::uint8_t> value;
    const char* text;
};

TEST(V9Packet, PresentationsTurnFieldBytesIntoText) {
    const std::vector<std::uint8_t> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                          0,    0,    0,    0,    0, 0, 0, 1};
    std::vector<std::uint8_t> ifName = {'e', 't', 'h', '0'};
    // Fills the 16-byte field with zeros after the name; the text has to end at the first zero.
    ifName.resize(16, 0);
    // The values cover lengths that differ from the usual one. Numbers keep their last bytes, so
    // 7,0,0,0,1 as a direction reads as 1, while an address keeps its first, so 0x20, 0x01, 0x0D,
    // 0xB8 becomes 32.1.13.184. Type 264 is 0x0108: its low byte is 8, the source address, but it
    // has to stay a plain number.
    const PresentationCase cases[] = {
        {"IPv6 address", 27, v6, "2001:0DB8:0000:0000:0000:0000:0000:0001"},
        {"MAC address", 56, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00:1A:2B:3C:4D:5E"},
        {"TCP flags", 6, {0x12}, "12"},
        {"ICMP type", 32, {0x03, 0x01}, "0301"},
        {"8-byte counter", 1, std::vector<std::uint8_t>(8, 0xFF), "18446744073709551615"},
        {"12-byte counter keeps its last 8", 1, {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 1, 0}, "256"},
        {"direction egress", 61, {1}, "EGRESS"},
        {"direction 2", 61, {2}, ""},
        {"direction ingress", 61, {0}, "INGRESS"},
        {"IP version 6", 60, {6}, "IPv6"},
        {"sampling algorithm", 35, {2}, "RANDOM"},
        {"sampler mode", 49, {1}, "DETERMINISTIC"},
        {"MPLS label type", 46, {1}, "TE-MIDPT"},
        {"wide enumeration keeps its last 4", 61, {7, 0, 0, 0, 1}, "EGRESS"},
        {"forwarding status has no names", 89, {1}, ""},
        {"interface name", 82, ifName, "eth0"},
        {"text filling its field", 82, {'a', 'b', 'c'}, "abc"},
        {"text starting with zero", 82, {0, 'x'}, ""},
        {"IPv4 of 16 bytes shows the first 4", 8, v6, "32.1.13.184"},
        {"uptime timestamp", 21, {0x05, 0x26, 0x5B, 0xFF}, "20231114221319"},  // 86399999
        {"absolute milliseconds stay decimal",
         152,
         {0, 0, 1, 0x8B, 0xCF, 0xE5, 0x68, 0x00},
         "1700000000000"},
        {"exporter address", 130, {198, 51, 100, 7}, "198.51.100.7"},
        {"unnamed type beyond 8 bytes",
         40000,
         {0xAB, 0, 0, 0, 0, 0, 0, 0, 0xCD},
         "AB00000000000000CD"},
        {"unnamed type whose low byte is IPV4_SRC_ADDR", 264, {10, 0, 0, 1}, "167772161"},
    };
    for (const PresentationCase& c : cases) {
        TDatagramBuilder b = V9Header();
        // ID 400 can serve every case because each Decode call here starts with an empty template
        // list.
        AddTemplateFlowset(b, {{400, {{c.type, static_cast<std::uint16_t>(c.value.size())}}}});
        AddDataFlowset(b, 400, c.value);
        const auto flowsets = Decode(b.Build());
        ASSERT_EQ(flowsets.size(), 1u) << c.name;
        ASSERT_EQ(flowsets[0].Rows.size(), 1u) << c.name;
        EXPECT_EQ(flowsets[0].Rows[0], TRow{c.text}) << c.name;
    }
}

TEST(V9Packet, EmptyFieldsGiveTheirEmptyText) {
    TDatagramBuilder b = V9Header();
    // Four fields of length 0 stand before a 2-byte port, so a record is 2 bytes long and the port
    // starts at its first byte.
    AddTemplateFlowset(b, {{402, {{1, 0}, {104, 0}, {82, 0}, {61, 0}, {7, 2}}}});
    AddDataFlowset(b, 402, TDatagramBuilder().U16(80).Build());
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 1u);
    // A number without bytes reads as 0, and so does an enumeration, whose name for 0 is INGRESS.
    // Hex and text come out empty.
    EXPECT_EQ(flowsets[0].Rows, (std::vector<TRow>{{"0", "", "", "INGRESS", "80"}}));
}

// An empty text field that ends the datagram has no bytes at all to look at.
TEST(V9Packet, AnEmptyFieldAtTheDatagramsEnd) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{403, {{7, 2}, {82, 0}, {104, 0}}}});
    AddDataFlowset(b, 403, TDatagramBuilder().U16(443).Build());
    const auto data = b.Build();
    TNetFlowV9TemplateList templates;
    // The parser gets the vector itself, not a receive buffer, so the bytes end right after the
    // port and the two empty fields start at that end.
    TNetFlowV9Parser parser(data, data.size(), templates);
    std::vector<TRow> rows;
    parser.ProcessFlowsets([&](const TNetFlowV9Template&, const TV9DataFlowSplitter& records) {
        for (int j = 0; j < records.Count(); ++j) rows.push_back(records.GetData(j));
    });
    EXPECT_EQ(rows, (std::vector<TRow>{{"443", "", ""}}));
}

// A field shorter than its presentation reads shows zeros for the missing bytes, never the
// bytes of the next field.
TEST(V9Packet, ShortAddressFieldsDoNotBorrowTheNextField) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{401, {{8, 2}, {56, 3}, {7, 2}}}});
    AddDataFlowset(b, 401, TDatagramBuilder().IPv4(10, 1, 0xAA, 0xBB).U8(0xCC).U16(80).Build());
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 1u);
    EXPECT_EQ(flowsets[0].Rows[0], (TRow{"10.1.0.0", "AA:BB:CC:00:00:00", "80"}));
}

TEST(V9Packet, TemplatesAreKeptAcrossDatagramsAndDataBeforeItsTemplateIsLost) {
    TNetFlowV9TemplateList templates;
    TDatagramBuilder first = V9Header();
    AddDataFlowset(first, 256, FourFieldRecord(1, 1, 0));  // template not known yet
    AddTemplateFlowset(first, {FourFields});
    // The flowsets are walked once, in order: the data is dropped although its template follows in
    // the same datagram. The template itself stays in the list.
    EXPECT_TRUE(Decode(first.Build(), templates).empty());

    TDatagramBuilder second = V9Header();
    AddDataFlowset(second, 256, Concat({FourFieldRecord(3, 2, 0), FourFieldRecord(4, 2, 0)}));
    // Two rows, not three: the record from the first datagram is not held back and decoded later.
    const auto flowsets = Decode(second.Build(), templates);
    ASSERT_EQ(flowsets.size(), 1u);
    EXPECT_EQ(flowsets[0].Rows.size(), 2u);
    EXPECT_EQ(flowsets[0].Rows[1][0], "10.0.0.4");
}

TEST(V9Packet, ARepeatedTemplateChangesTheLayoutOfLaterData) {
    TNetFlowV9TemplateList templates;
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{256, {{8, 4}}}});
    AddDataFlowset(b, 256, TDatagramBuilder().IPv4(1, 2, 3, 4).Build());
    // The same ID now describes two ports instead of one address. Both layouts take 4 bytes, so
    // the record size would not give away the use of the wrong one.
    AddTemplateFlowset(b, {{256, {{7, 2}, {11, 2}}}});
    AddDataFlowset(b, 256, TDatagramBuilder().U16(53).U16(1053).Build());
    const auto flowsets = Decode(b.Build(), templates);
    ASSERT_EQ(flowsets.size(), 2u);
    // The first flowset keeps the layout that was in force when the walk reached it.
    EXPECT_EQ(flowsets[0].Rows[0], TRow{"1.2.3.4"});
    EXPECT_EQ(flowsets[1].Rows[0], (TRow{"53", "1053"}));
    EXPECT_EQ(flowsets[1].Headers[0].Name, "L4_SRC_PORT");
}

TEST(V9Packet, OptionsDataIsReadScopeFirst) {
    TDatagramBuilder b = V9Header();
    AddOptionsTemplateFlowset(b, 260, {{1, 4}}, {{34, 4}, {35, 1}});
    // The record takes 4 + 4 + 1 = 9 bytes and 3 bytes of padding bring the flowset to 16. The
    // scope value looks like an address but is shown as a decimal number, 167772161.
    AddDataFlowset(b, 260, TDatagramBuilder().U32(0x0A000001).U32(100).U8(2).Build(), 3);
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 1u);
    EXPECT_EQ(flowsets[0].Rows, (std::vector<TRow>{{"167772161", "100", "RANDOM"}}));
}

// A datagram cut short in its last data flowset yields the whole records it holds, no rows
// of zeros for the records that never arrived.
TEST(V9Packet, ATruncatedDatagramYieldsOnlyTheRecordsReceived) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {FourFields});
    std::vector<std::uint8_t> records;
    for (std::uint8_t i = 0; i < 10; ++i) {
        const auto r = FourFieldRecord(i, i, 0);
        records.insert(records.end(), r.begin(), r.end());
    }
    AddDataFlowset(b, 256, records);
    const auto full = b.Build();
    // Start of the data flowset's header: 20 bytes of datagram header and 24 of template flowset
    // put it at 44 of 208 bytes.
    const std::size_t dataStart = full.size() - 4 - records.size();
    // In order: complete, one byte lost, three records and 7 bytes, the flowset header alone, and
    // half of that header. They yield 10, 9, 3, 0 and 0 rows.
    for (const std::size_t received :
         {full.size(), full.size() - 1, dataStart + 4 + 3 * 16 + 7, dataStart + 4, dataStart + 2}) {
        // The sizes are unsigned, so the comparison has to come first: with 46 bytes received, 46
        // - 44 - 4 would wrap to a huge number.
        const std::size_t expected =
            received >= dataStart + 4 ? (received - dataStart - 4) / 16 : 0;
        TNetFlowV9TemplateList templates;
        const auto flowsets = Decode(full, templates, received);
        std::size_t rows = 0;
        for (const auto& f : flowsets) rows += f.Rows.size();
        EXPECT_EQ(rows, expected) << received;
        // Record i carries i as its last octet, so this also shows that the rows kept are the
        // first ones, in order.
        for (const auto& f : flowsets)
            for (std::size_t i = 0; i < f.Rows.size(); ++i)
                EXPECT_EQ(f.Rows[i][0], "10.0.0." + std::to_string(i)) << received;
    }
}

TEST(V9Packet, AFlowsetLengthBelowFourEndsTheWalkKeepingWhatCameBefore) {
    for (std::uint16_t badLength : {0, 1, 3}) {
        TDatagramBuilder b = V9Header();
        AddTemplateFlowset(b, {FourFields});
        AddDataFlowset(b, 256, FourFieldRecord(1, 1, 0));
        // A length below 4 does not even cover the flowset header, and with 0 the walk would stay
        // in place. The 16 zero bytes leave room for a full record, so the length alone ends the
        // walk.
        b.U16(256).U16(badLength).Zeros(16);
        AddDataFlowset(b, 256, FourFieldRecord(2, 1, 0));
        const auto data = b.Build();
        TNetFlowV9TemplateList templates;
        const TNetFlowV9Parser parser(data, data.size(), templates);
        // The template flowset and the first data flowset are counted; the valid flowset after the
        // bad one is not reached.
        EXPECT_EQ(parser.Count(), 2) << badLength;
        const auto flowsets = Decode(data);
        ASSERT_EQ(flowsets.size(), 1u);
        EXPECT_EQ(flowsets[0].Rows[0][0], "10.0.0.1");
    }
}

TEST(V9Packet, AChainOfLengthsPastTheLargestDatagramYieldsNoFlowsets) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {FourFields});
    // This flowset starts at byte 44 and claims 65535 bytes, so the chain would end at 65579.
    // Unlike a length below 4, this also discards the valid template flowset before it.
    b.U16(256).U16(0xFFFF).Zeros(16);
    const auto data = b.Build();
    TNetFlowV9TemplateList templates;
    const TNetFlowV9Parser parser(data, data.size(), templates);
    EXPECT_EQ(parser.Count(), 0);
}

TEST(V9Packet, HeaderOnlyDatagramsHaveNoFlowsets) {
    TNetFlowV9TemplateList templates;
    const auto header = V9Header().Build();
    EXPECT_EQ(TNetFlowV9Parser(header, header.size(), templates).Count(), 0);
    // A header cut after 7 of its 20 bytes; below, an empty datagram reports version 0.
    EXPECT_EQ(TNetFlowV9Parser(header, 7, templates).Count(), 0);
    EXPECT_EQ(TNetFlowV9Parser({}, 0, templates).Version(), 0);
}

TEST(V9Packet, ReservedFlowsetIdsAreSkipped) {
    TDatagramBuilder b = V9Header();
    // FourFields comes last in the flowset, so it is found only if the records with IDs 2 and 255
    // are stepped over and do not end the walk.
    AddTemplateFlowset(b, {{2, {{8, 4}}}, {255, {{8, 4}}}, FourFields});
    AddDataFlowset(b, 2, {1, 2, 3, 4});
    AddDataFlowset(b, 255, {1, 2, 3, 4});
    AddDataFlowset(b, 256, FourFieldRecord(9, 1, 0));
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 1u);
    EXPECT_EQ(flowsets[0].TemplateId, 256);
}

TEST(V9Packet, SplitterOutOfRangeGivesAnEmptyRow) {
    const auto bytes = TDatagramBuilder().U16(256).U16(8).IPv4(1, 2, 3, 4).Build();
    // Built by hand, without the parser: the 8 is the template record's length, 4 bytes of ID and
    // count plus one 4-byte specifier.
    const TNetFlowV9Template tpl(256, 8, {{8, "IPV4_SRC_ADDR", 4, 15, TV9Presentation::vpIPv4}});
    // The flowset length 8 includes its 4-byte header, which leaves 4 bytes and so one record.
    const TV9DataFlowSplitter s({256, 8, TBigEndianReader(bytes, bytes.size())}, tpl, 0);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_TRUE(s.GetData(-1).empty());
    EXPECT_TRUE(s.GetData(1).empty());
    EXPECT_EQ(s.GetData(0), TRow{"1.2.3.4"});
}

TEST(V9Packet, ZeroSizeRecordsYieldNothingAndTinyRecordsStopAtTheRecordLimit) {
    TDatagramBuilder b = V9Header();
    // Template 256 describes records of 0 bytes, for which dividing the flowset by the record size
    // is impossible. Template 257 describes records of a single byte.
    AddTemplateFlowset(b, {{256, {{82, 0}}}, {257, {{4, 1}}}});
    AddDataFlowset(b, 256, std::vector<std::uint8_t>(100, 1));
    AddDataFlowset(b, 257, std::vector<std::uint8_t>(20000, 6));
    const auto flowsets = Decode(b.Build());
    ASSERT_EQ(flowsets.size(), 2u);
    // The flowset still reaches the callback, with no rows. The 20000 one-byte records of the
    // other one are cut off at MaxRecords.
    EXPECT_TRUE(flowsets[0].Rows.empty());
    EXPECT_EQ(flowsets[1].Rows.size(), static_cast<std::size_t>(TV9DataFlowSplitter::MaxRecords));
}

TEST(V9Packet, ATemplateCutByTheDatagramsEndIsNotStored) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{256, {{8, 4}}}, {257, {{8, 4}, {12, 4}, {1, 4}}}});
    const auto data = b.Build();
    TNetFlowV9TemplateList templates;
    // The 2 bytes taken away are the length of the last specifier of template 257. Template 256 in
    // the same flowset is complete and has to be kept.
    TNetFlowV9Parser parser(data, data.size() - 2, templates);
    // Templates are learned without a callback too; this datagram has no data flowset that would
    // need one.
    parser.ProcessFlowsets(nullptr);
    EXPECT_TRUE(templates.GetTemplate(256, parser.SourceId()));
    EXPECT_FALSE(templates.GetTemplate(257, parser.SourceId()));
}

// A router's line cards export with source IDs of their own, and may give one template ID to
// different layouts: each source ID's data is read with its own template.
TEST(V9Packet, TemplatesAreKeptPerSourceId) {
    // Writes its own header because V9Header has a fixed source ID. The other header values are
    // the same for both sources.
    const auto datagram = [](std::uint32_t sourceId, const TTemplateSpec& t,
                             const std::vector<std::uint8_t>& record) {
        TDatagramBuilder b;
        b.U16(9).U16(2).U32(86400500).U32(1700000000).U32(1).U32(sourceId);
        AddTemplateFlowset(b, {t});
        AddDataFlowset(b, t.Id, record);
        return b.Build();
    };
    TNetFlowV9TemplateList templates;
    // Records of 12 bytes for source 1 and of 11 bytes for source 2, under the same template ID.
    const TTemplateSpec one = {300, {{8, 4}, {12, 4}, {1, 4}}};
    const TTemplateSpec two = {300, {{1, 4}, {2, 4}, {4, 1}, {7, 2}}};
    const auto first = Decode(
        datagram(1, one, TDatagramBuilder().IPv4(10, 0, 0, 1).IPv4(10, 0, 0, 2).U32(500).Build()),
        templates);
    const auto second = Decode(
        datagram(2, two, TDatagramBuilder().U32(700).U32(7).U8(6).U16(443).Build()), templates);
    // Carries no template, so the row depends on what the list kept for source 1. Read with source
    // 2's layout, the 12 bytes would also hold one record, but it would start with 167772163
    // instead of 10.0.0.3.
    TDatagramBuilder again;  // source ID 1's data after source ID 2 announced its 300
    again.U16(9).U16(1).U32(86400500).U32(1700000000).U32(2).U32(1);
    AddDataFlowset(again, 300,
                   TDatagramBuilder().IPv4(10, 0, 0, 3).IPv4(10, 0, 0, 4).U32(9).Build());
    const auto third = Decode(again.Build(), templates);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(first[0].Rows, (std::vector<TRow>{{"10.0.0.1", "10.0.0.2", "500"}}));
    EXPECT_EQ(second[0].Rows, (std::vector<TRow>{{"700", "7", "6", "443"}}));
    EXPECT_EQ(third[0].Headers, first[0].Headers);
    EXPECT_EQ(third[0].Rows, (std::vector<TRow>{{"10.0.0.3", "10.0.0.4", "9"}}));
}

}  // namespace
}  // namespace tallowmere
