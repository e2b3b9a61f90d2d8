// Decoding into rows that already hold values (rows handed back by the output to be filled
// again): the result is exactly the row a fresh decode gives, whatever the row held before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DatagramBuilder.h"
#include "V9Builders.h"
#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"

namespace tallowmere {
namespace {

using namespace test;

// What a row may hold when it comes back: nothing, fewer or more values than the next record
// has, values longer than any inline text, values of another stream.
std::vector<TRow> UsedRows() {
    return {
        {},
        {"1"},
        TRow(3, std::string(64, 'w')),
        TRow(40, "2001:0DB8:0000:0000:0000:0000:0000:0001"),
        TRow(18, "192.168.100.200"),
        {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
    };
}

std::vector<std::uint8_t> FixedDatagram(std::uint16_t version, int records) {
    TDatagramBuilder b;
    b.U16(version).U16(static_cast<std::uint16_t>(records)).U32(86400500).U32(1700000000);
    if (version == 8) {
        b.U32(5).U32(77).U8(1).U8(2).U8(1).U8(2).U32(0);  // engine, AS aggregation, reserved
    } else {
        b.U32(77).U32(3).U8(1).U8(2).U16(0);
    }
    for (int i = 0; i < records * 64; ++i) b.U8(static_cast<std::uint8_t>(i * 37 + version));
    return b.Build();
}

TEST(RowReuse, FixedLayoutsFillAnyUsedRowExactlyAsAFreshRow) {
    struct Case {
        std::uint16_t Version;
        int Records;
    };
    const std::vector<Case> cases = {{1, 3}, {5, 3}, {6, 2}, {7, 2}, {8, 2}};
    for (const Case& c : cases) {
        const auto buffer = InReceiveBuffer(FixedDatagram(c.Version, c.Records));
        const std::size_t size = FixedDatagram(c.Version, c.Records).size();
        const auto parser = MakeNetFlowParser(c.Version, buffer, size);
        ASSERT_TRUE(parser) << c.Version;
        ASSERT_GT(parser->Count(), 0) << c.Version;
        for (int i = 0; i < parser->Count(); ++i) {
            const TRow fresh = *parser->GetRow(i);
            for (TRow used : UsedRows()) {
                ASSERT_TRUE(parser->FillRow(i, used));
                EXPECT_EQ(used, fresh) << "V" << c.Version << " record " << i;
            }
        }
        TRow untouched = {"kept"};
        EXPECT_FALSE(parser->FillRow(parser->Count(), untouched));
        EXPECT_FALSE(parser->FillRow(-1, untouched));
        EXPECT_EQ(untouched, TRow{"kept"});
    }
}

TEST(RowReuse, V9FillsAnyUsedRowExactlyAsAFreshRowForEveryPresentation) {
    // IPv4, IPv6, MAC, 8-byte decimal, text, long and short hexadecimal, enumeration, time.
    const TSpecifiers fields = {{8, 4},    {27, 16},  {56, 6}, {1, 8},  {82, 12},
                                {5000, 9}, {5001, 3}, {61, 1}, {21, 4}, {7, 2}};
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{300, fields}});
    std::vector<std::uint8_t> records;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 65; ++i) records.push_back(static_cast<std::uint8_t>(r * 91 + i * 13));
        records[r * 65 + 34 + 5] = 0;  // a text that ends early
    }
    AddDataFlowset(b, 300, records);
    const auto datagram = b.Build();
    const auto buffer = InReceiveBuffer(datagram);
    TNetFlowV9TemplateList templates;
    TNetFlowV9Parser parser(buffer, datagram.size(), templates);
    int flowsets = 0;
    parser.ProcessFlowsets([&](const TNetFlowV9Template&, const TV9DataFlowSplitter& split) {
        ++flowsets;
        ASSERT_EQ(split.Count(), 3);
        for (int j = 0; j < split.Count(); ++j) {
            const TRow fresh = split.GetData(j);
            ASSERT_EQ(fresh.size(), fields.size());
            for (TRow used : UsedRows()) {
                ASSERT_TRUE(split.FillData(j, used));
                EXPECT_EQ(used, fresh) << "record " << j;
            }
        }
        TRow untouched = {"kept"};
        EXPECT_FALSE(split.FillData(3, untouched));
        EXPECT_EQ(untouched, TRow{"kept"});
    });
    EXPECT_EQ(flowsets, 1);
}

}  // namespace
}  // namespace tallowmere
