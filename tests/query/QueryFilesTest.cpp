// The flow files' names, header lines and lines as the query reads them: fixed-width header
// lines made by the writer's own line format, for layouts whose names are wider than their
// columns.
#include <gtest/gtest.h>

#include <deque>

#include "decoding/fixed/RecordLayouts.h"
#include "output/files/TFixedLineFormat.h"
#include "query/QueryValues.h"
#include "query/TStoredFiles.h"

namespace tallowmere {
namespace {

// The header line the file writer writes for these fields.
std::string FixedHeaderLine(const THeaderList& fields) {
    TRow names;
    for (const auto& f : fields) names.push_back(f.Name);
    return TFixedLineFormat(fields).Line(names);
}

THeaderList Fields(std::span<const TColumn> columns) {
    THeaderList fields;
    for (const TColumn& c : columns) fields.push_back({c.Name, c.Width});
    return fields;
}

THeaderList Fields(std::initializer_list<std::pair<const char*, int>> list) {
    THeaderList fields;
    for (const auto& [name, width] : list) fields.push_back({name, width});
    return fields;
}

TEST(QueryFiles, FixedHeaderLinesGiveBackTheWriterNamesAndWidths) {
    std::vector<THeaderList> cases = {
        Fields(V1Record.Columns),
        Fields(V5Record.Columns),
        Fields(V7Record.Columns),
        // V9 fields of their default widths, cut narrower than their names.
        Fields({{"IPV4_SRC_ADDR", 15},
                {"INPUT_SNMP", 5},
                {"OUTPUT_SNMP", 5},
                {"IN_PKTS", 10},
                {"L4_SRC_PORT", 5},
                {"L4_DST_PORT", 5},
                {"TCP_FLAGS", 2},
                {"PROTOCOL", 3},
                {"TOS", 2},
                {"SRC_AS", 10},
                {"SRC_MASK", 2},
                {"DST_MASK", 2}}),
        Fields({{"AGENT_ADDRESS", 39},
                {"SAMPLING_INTERVAL", 10},
                {"IN_BYTES", 10},
                {"TCP_FLAGS", 2},
                {"DST_AS_PATH", 64}}),
    };
    for (std::uint8_t a = 1; a <= 14; ++a) cases.push_back(Fields(V8AggregationLayout(a)->Columns));
    for (const THeaderList& fields : cases) {
        const std::string line = FixedHeaderLine(fields);
        const TFileLayout layout = ReadHeaderLine(line, true);
        ASSERT_EQ(layout.Names.size(), fields.size()) << line;
        std::uint32_t at = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(layout.Names[i], fields[i].Name) << line;
            EXPECT_EQ(layout.Starts[i], at) << line << " " << fields[i].Name;
            at += static_cast<std::uint32_t>(fields[i].Width);
        }
    }
}

TEST(QueryFiles, CsvLinesAreCutAsRfc4180Says) {
    const struct {
        std::string_view Line;
        std::vector<std::string> Values;
    } cases[] = {
        {"1,2,3", {"1", "2", "3"}},
        {"a,,c", {"a", "", "c"}},
        {"\"x,y\",2", {"x,y", "2"}},
        {"\"say \"\"hi\"\"\",z", {"say \"hi\"", "z"}},
        {"\"line\r\nend\",1", {"line\r\nend", "1"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> values;
        std::deque<std::string> scratch;
        SplitCsvLine(c.Line, SIZE_MAX, values, scratch);
        EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()), c.Values) << c.Line;
    }
}

TEST(QueryFiles, NamesOfFlowFilesAndOfFilesBeingWritten) {
    const struct {
        std::string_view Name;
        bool Flow;
        bool Fixed, Zstd;
        std::string_view Exporter, Stream, Address = "";
    } cases[] = {
        {"192.0.2.7-udp2055_0_5_20261220021939.csv", true, false, false, "192.0.2.7-udp2055", "0_5",
         "192.0.2.7"},
        {"2001-db8--7_0_9_20261220021939.csv", true, false, false, "2001-db8--7", "0_9",
         "2001:db8::7"},
        {"0--1-tcp514_0_syslog_20261220021939.csv", true, false, false, "0--1-tcp514", "0_syslog",
         "0::1"},
        {"192.0.2.7_0_5_20261220021939.csv", true, false, false, "192.0.2.7", "0_5"},
        {"192.0.2.7_0_5_20261220021939_3.txt.zst", true, true, true, "192.0.2.7", "0_5"},
        {"20010db81_256_10_20261220021939.csv.part", true, false, false, "20010db81", "256_10"},
        {"127.0.0.1_1_sflowflow_20261220021939.csv.zst.part", true, false, true, "127.0.0.1",
         "1_sflowflow"},
        {"NetFlow_20261220021939.log", false, false, false, "", ""},
        {"192.0.2.7_0_5_2026122002193.csv", false, false, false, "", ""},
        {"192.0.2.7_0_5_20261220021939.csvx", false, false, false, "", ""},
        {"NetFlow.ini", false, false, false, "", ""},
    };
    for (const auto& c : cases) {
        TStoredFile file;
        ASSERT_EQ(ReadStoredFileName(c.Name, file), c.Flow) << c.Name;
        if (!c.Flow) continue;
        EXPECT_EQ(file.Fixed, c.Fixed) << c.Name;
        EXPECT_EQ(file.Zstd, c.Zstd) << c.Name;
        EXPECT_EQ(file.Exporter, c.Exporter);
        EXPECT_EQ(file.Stream, c.Stream);
        if (!c.Address.empty()) {
            EXPECT_EQ(file.ExporterAddress, c.Address);
        }
    }
}

TEST(QueryFiles, TimesOfTheCommandLine) {
    const std::int64_t now = 1800000000;
    std::string error;
    EXPECT_EQ(ParseTimeArgument("1h", now, error), now - 3600);
    EXPECT_EQ(ParseTimeArgument("2027-01-04 02:00Z", now, error), 1799028000);
    EXPECT_EQ(ParseTimeArgument("2027-01-04T02:00:30 UTC", now, error), 1799028030);
    EXPECT_EQ(ParseTimeArgument("20270104020000Z", now, error), 1799028000);
    EXPECT_FALSE(ParseTimeArgument("yesterday", now, error));
    EXPECT_NE(error.find("not a time"), std::string::npos);
    EXPECT_EQ(ParseRowTime("20270104020000"), 1799028000);
    EXPECT_EQ(ParseRowTime("20270104020000.123"), 1799028000);
    EXPECT_FALSE(ParseRowTime("2027010402000"));
}

TEST(QueryFiles, AddressesOfBothFamiliesAndTheirNetworks) {
    const auto a = ParseQueryAddress("2001:0DB8:0000:0000:0000:0000:0000:0001");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Text(), "2001:db8::1");
    EXPECT_EQ(ParseQueryAddress("2001:db8::1"), a);
    EXPECT_TRUE(a->Within(*ParseQueryAddress("2001:db8::"), 32));
    const auto v4 = ParseQueryAddress("10.1.2.3");
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->Within(*ParseQueryAddress("10.0.0.0"), 8));
    EXPECT_FALSE(v4->Within(*ParseQueryAddress("11.0.0.0"), 8));
    EXPECT_FALSE(v4->Within(*ParseQueryAddress("::"), 0));
    EXPECT_EQ(v4->Masked(24).Text(), "10.1.2.0");
    EXPECT_FALSE(ParseQueryAddress("10.1.2.256"));
    EXPECT_FALSE(ParseQueryAddress("10.1.2"));
}

}  // namespace
}  // namespace tallowmere
