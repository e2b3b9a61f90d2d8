// The enriched lines that the decoders write straight from a datagram are byte for byte the
// lines of the same records' enriched rows, in CSV and fixed width: V9 records (IPv4 and IPv6
// addresses, interfaces) and V5 records, random addresses inside and outside the operator's
// networks, names that need quoting in CSV or cutting inside a UTF-8 character in fixed width,
// exporter and interface names, routes; the rows left without a match are counted alike.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EnrichmentTestSupport.h"
#include "TestRoutes.h"
#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "enrichment/TEnrichment.h"
#include "output/files/TCsvLineFormat.h"
#include "output/files/TFixedLineFormat.h"
#include "reception/TEnrichedLines.h"
#include "tests/decoding/V9Builders.h"

namespace tallowmere {
namespace {

using namespace test;

class EnrichedLines : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(Folder / "networks.csv",
                  "10.1.0.0/16,paris \"east\",dc,par1,emea,acme,64500\n"
                  "10.1.2.0/24,Zürich-Straße-Rechenzentrum-sehr-lang-Ä,edge,zrh\t1,emea,,64501\n"
                  "10.0.0.0/8,ten,,,,,\n"
                  "2001:db8::/32,v6net,core,,,,\n"
                  "2001:db8:1::/48,v6 inner,core,ams,emea,acme,64502\n");
        TEnrichmentSettings settings;
        settings.NetworksFile = Folder / "networks.csv";
        TExporterSettings exporter;
        ParseAddressText("127.0.0.1", exporter.Address);
        exporter.Name = "edge-1, Paris";
        exporter.Interfaces.push_back({7, "xe-0/0/7", "to the \"core\", east", 100000});
        exporter.Interfaces.push_back({8, "xe-0/0/8", "", 10000});
        settings.Exporters.push_back(exporter);
        Stage = std::make_unique<TEnrichment>(settings, nullptr);
        Stage->SetRoutes(std::make_shared<TTestRoutes>(true));
        ParseAddressText("127.0.0.1", Stream.Sender);
        Stream.HasSender = true;
    }

    // A random address: mostly inside one of the networks, or the routes' 203/8.
    std::uint32_t V4() {
        static constexpr std::uint32_t bases[] = {0x0A010200, 0x0A010000, 0x0A000000, 0xCB000000,
                                                  0xC6336400};
        return bases[Random() % 5] | (Random() & 0x1FF);
    }

    // Every record through rows and through lines, in both formats; the provider's unmatched
    // counts grow by the same for both.
    template <typename TRecords, typename TRowOf>
    void ExpectSame(const THeaderList& recordHeaders, const TRecords& records, int count,
                    TRowOf rowOf) {
        Stream.Inputs = EnrichmentInputsOf(recordHeaders);
        ASSERT_TRUE(Stream.Inputs.Any());
        THeaderList headers = recordHeaders;
        for (THeaderField& field : EnrichmentFieldsFor(recordHeaders))
            headers.push_back(std::move(field));
        const TCsvLineFormat csv;
        const TFixedLineFormat fixed(headers);
        for (const TLineFormat* format :
             {static_cast<const TLineFormat*>(&csv), static_cast<const TLineFormat*>(&fixed)}) {
            const char* const name = format == &csv ? "CSV" : "fixed width";
            std::array<std::uint64_t, epCount> before{};
            for (std::size_t p = 0; p < epCount; ++p)
                before[p] = Stage->Stats(static_cast<TEnrichmentProvider>(p)).Unmatched.load();
            TLineBuffer fromRows;
            std::vector<std::size_t> ends;
            {
                TEnrichment::TView view = Stage->Take();
                for (int i = 0; i < count; ++i) {
                    TRow row = rowOf(i);
                    view.Append(Stream, row);
                    ASSERT_EQ(row.size(), headers.size());
                    format->Append(fromRows, row);
                    ends.push_back(fromRows.Size());
                }
            }
            std::array<std::uint64_t, epCount> byRows{};
            for (std::size_t p = 0; p < epCount; ++p)
                byRows[p] =
                    Stage->Stats(static_cast<TEnrichmentProvider>(p)).Unmatched.load() - before[p];
            TLineBatch direct;
            {
                TEnrichment::TView view = Stage->Take();
                TEnrichedLines tail(view, Stream, format->Style());
                // In two runs, as a batch's end may cut a datagram's records.
                records.AppendLines(format->Style(), direct, 0, count / 2, tail);
                records.AppendLines(format->Style(), direct, count / 2, count - count / 2, tail);
            }
            // The providers found something: the comparison is not one of empty columns.
            if (format == &csv) {
                EXPECT_NE(fromRows.Text().find(",\"edge-1, Paris\","), std::string_view::npos);
            }
            EXPECT_LT(byRows[epNetworks], static_cast<std::uint64_t>(count) / 2) << name;
            EXPECT_EQ(direct.Text.Text(), fromRows.Text()) << name;
            EXPECT_EQ(direct.Ends, ends) << name;
            for (std::size_t p = 0; p < epCount; ++p)
                EXPECT_EQ(Stage->Stats(static_cast<TEnrichmentProvider>(p)).Unmatched.load() -
                              before[p] - byRows[p],
                          byRows[p])
                    << name << " " << ProviderName(static_cast<TEnrichmentProvider>(p));
        }
        Compared += count;
    }

    TTempFolder Folder;
    std::unique_ptr<TEnrichment> Stage;
    TStreamEnrichment Stream;
    std::mt19937 Random{9011};
    int Compared = 0;
};

TEST_F(EnrichedLines, V9RecordsAsTheirEnrichedRowsWrite) {
    // IPv4 and IPv6 addresses of both sides, interfaces of 2 and 4 bytes, counters, a port.
    TDatagramBuilder b = V9Header();
    // The third has both families' address fields (the IPv4 ones read first) and interfaces of
    // 1 byte: the lines read the keys from the records' bytes, the rows from their texts.
    AddTemplateFlowset(b, {{256, {{8, 4}, {12, 4}, {10, 2}, {14, 4}, {1, 8}, {7, 2}, {4, 1}}},
                           {257, {{27, 16}, {28, 16}, {10, 4}, {14, 2}, {2, 4}}},
                           {258, {{27, 16}, {8, 4}, {10, 1}, {28, 16}, {12, 4}, {14, 1}}}});
    TDatagramBuilder set4;
    for (int r = 0; r < 40; ++r) {
        set4.U32(V4()).U32(V4()).U16(static_cast<std::uint16_t>(6 + Random() % 4));
        set4.U32(static_cast<std::uint32_t>(Random() % 10)).U32(0).U32(Random());
        set4.U16(static_cast<std::uint16_t>(Random())).Bytes({6});
    }
    TDatagramBuilder set6;
    for (int r = 0; r < 30; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool inside = Random() % 3 != 0;
            set6.U32(inside ? 0x20010DB8 : 0x20010DB9)
                .U32(Random() % 2 == 0 ? 0x00010000 : Random())
                .U32(Random())
                .U32(Random());
        }
        set6.U32(7 + Random() % 3).U16(static_cast<std::uint16_t>(8)).U32(Random());
    }
    TDatagramBuilder setBoth;
    for (int r = 0; r < 20; ++r) {
        setBoth.U32(0x20010DB8).U32(0x00010000).U32(Random()).U32(Random()).U32(V4());
        setBoth.Bytes({static_cast<std::uint8_t>(6 + Random() % 4)});
        setBoth.U32(0x20010DB8).U32(Random()).U32(Random()).U32(Random()).U32(V4());
        setBoth.Bytes({static_cast<std::uint8_t>(Random() % 9)});
    }
    AddDataFlowset(b, 256, set4.Build());
    AddDataFlowset(b, 257, set6.Build(), 2);
    AddDataFlowset(b, 258, setBoth.Build());
    const auto datagram = b.Build();
    TNetFlowV9TemplateList templates;
    TNetFlowV9Parser parser(datagram, datagram.size(), templates);
    int sets = 0;
    parser.ProcessFlowsets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& set) {
        ASSERT_TRUE(set.WritesWithoutRows());
        ++sets;
        ExpectSame(tpl.Headers(), set, set.Count(), [&](int i) { return set.GetData(i); });
    });
    EXPECT_EQ(sets, 3);
    EXPECT_EQ(Compared, 90);
}

TEST_F(EnrichedLines, V5RecordsAsTheirEnrichedRowsWrite) {
    constexpr int records = 30;
    TDatagramBuilder b;
    b.U16(5).U16(records).U32(86400500).U32(1700000000).U32(0).U32(1).U32(0);
    for (int r = 0; r < records; ++r) {
        b.U32(V4()).U32(V4()).U32(0xC0000201);                       // addresses, next hop
        b.U16(static_cast<std::uint16_t>(6 + Random() % 4)).U16(8);  // interfaces
        b.U32(10).U32(1500).U32(86400000).U32(86400400);             // counters, times
        b.U16(1234).U16(80).U16(0x0006).U16(0x0000);                 // ports, pad, flags, proto
        b.U16(64500).U16(64501).U16(0x1818).U16(0);                  // AS, masks, pad
    }
    const auto datagram = b.Build();
    const auto parser = MakeNetFlowParser(5, datagram, datagram.size());
    ASSERT_TRUE(parser && parser->WritesLines());
    ASSERT_EQ(parser->Count(), records);
    ExpectSame(parser->Fields(), *parser, parser->Count(),
               [&](int i) { return *parser->GetRow(i); });
    EXPECT_EQ(Compared, records);
}

}  // namespace
}  // namespace tallowmere
