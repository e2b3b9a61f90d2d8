// Reading ClickHouse connection strings, quoting names, choosing the typed columns of a stream
// and writing the RowBinary of an insert; no server needed.
#include <gtest/gtest.h>

#include <cstring>

#include "output/clickhouse/ClickHouseColumns.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "output/clickhouse/ClickHouseStatements.h"

namespace tallowmere {
namespace {

TEST(ClickHouseSettingsTest, DriverItemSelectsClickHouse) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"Driver=ClickHouse;Server=127.0.0.1", true},
        {"driver = {clickhouse} ;Server=h", true},
        {"Server=h; DRIVER=CLICKHOUSE", true},
        {"Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=ClickHouse", false},
        {"Driver=SQLite3;Database=/tmp/clickhouse.db", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsClickHouseConnectionString(text), expected) << text;
}

TEST(ClickHouseSettingsTest, ServersPortsDatabaseUserPasswordAndCluster) {
    struct TCase {
        std::string Text;
        std::vector<std::string> Servers;  // host:port
        std::string Database, User, Password, Cluster;
        int Retention = 0;
    };
    const std::vector<TCase> cases{
        {"Driver=ClickHouse;Server=127.0.0.1;Port=8124;Database=flows;Uid=col;Pwd=s3cret",
         {"127.0.0.1:8124"},
         "flows",
         "col",
         "s3cret",
         ""},
        {"Driver=ClickHouse;Server=a:8123, b ,[::1]:9000,::1;Port=7000;Cluster=shards;Retention=30;"
         "Rollup=5m",
         {"a:8123", "b:7000", "[::1]:9000", "[::1]:7000"},
         "default",
         "default",
         "",
         "shards",
         30},
        {"Driver=ClickHouse;Host=h;User=u;\"Password=p;w\"", {"h:8123"}, "default", "u", "p;w", ""},
        {"Driver={ClickHouse};Server={h};Database={flows};Uid={u};Pwd={pw}",
         {"h:8123"},
         "flows",
         "u",
         "pw",
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TClickHouseSettings settings;
        std::string error;
        ASSERT_TRUE(ParseClickHouseSettings(c.Text, settings, error)) << error;
        std::vector<std::string> servers;
        for (const TClickHouseEndpoint& server : settings.Servers) {
            servers.push_back(server.HostPort());
            EXPECT_EQ(server.Database, c.Database);
            EXPECT_EQ(server.User, c.User);
            EXPECT_EQ(server.Password, c.Password);
        }
        EXPECT_EQ(servers, c.Servers);
        EXPECT_EQ(settings.Database, c.Database);
        EXPECT_EQ(settings.Cluster, c.Cluster);
        EXPECT_EQ(settings.RetentionDays, c.Retention);
        EXPECT_EQ(settings.Rollup, c.Retention != 0);
    }
}

TEST(ClickHouseSettingsTest, CompressionIsGzipOrNone) {
    const std::vector<std::pair<std::string, bool>> cases{{"", false},
                                                          {";Compression=gzip", true},
                                                          {";Compression=GZIP", true},
                                                          {";Compression=none", false}};
    for (const auto& [item, gzip] : cases) {
        TClickHouseSettings settings;
        std::string error;
        ASSERT_TRUE(ParseClickHouseSettings("Driver=ClickHouse;Server=h" + item, settings, error))
            << item << ": " << error;
        EXPECT_EQ(settings.Gzip, gzip) << item;
    }
    TClickHouseSettings settings;
    std::string error;
    EXPECT_FALSE(
        ParseClickHouseSettings("Driver=ClickHouse;Server=h;Compression=lz4", settings, error));
    EXPECT_EQ(error, "ClickHouse connection string: Compression \"lz4\" is not gzip or none");
}

TEST(ClickHouseSettingsTest, UnreadableServersAreRefusedWithoutThePassword) {
    for (const std::string text :
         {"Driver=ClickHouse;Pwd=hidden", "Driver=ClickHouse;Server=h:x;Pwd=hidden",
          "Driver=ClickHouse;Server=h;Port=70000;Pwd=hidden",
          "Driver=ClickHouse;Server=[::1;Pwd=hidden", "Driver=ClickHouse;Server=:8123;Pwd=hidden",
          "Driver=ClickHouse;Server=h;Retention=0;Pwd=hidden",
          "Driver=ClickHouse;Server=h;Retention=7d;Pwd=hidden",
          "Driver=ClickHouse;Server=h;Compression=zstd;Pwd=hidden"}) {
        TClickHouseSettings settings;
        std::string error;
        EXPECT_FALSE(ParseClickHouseSettings(text, settings, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(error.find("hidden"), std::string::npos) << error;
    }
}

TEST(ClickHouseStatementsTest, NamesAreQuotedAsClickHouseQuotesThem) {
    EXPECT_EQ(QuoteClickHouseName("Scope: SYSTEM"), "`Scope: SYSTEM`");
    EXPECT_EQ(QuoteClickHouseName("a`b\\c"), "`a\\`b\\\\c`");
    EXPECT_EQ(ClickHouseLiteral("it's\\"), "'it\\'s\\\\'");
    const THeaderList headers{{"Seq", 6, TFieldKind::fkDecimal, 4},
                              {"StartTime", 14, TFieldKind::fkTime}};
    const TClickHouseLayout layout = ClickHouseLayoutFor(headers, {"Seq", "StartTime"}, {});
    EXPECT_EQ(ClickHouseInsertStatement("db", "T`1", layout, false),
              "INSERT INTO `db`.`T\\`1` (`Seq`,`StartTime`) FORMAT RowBinary");
    EXPECT_EQ(ClickHouseInsertStatement("db", "T", layout, true),
              "INSERT INTO `db`.`T` (`Seq`,`StartTime`) FORMAT Native");
    EXPECT_EQ(ClickHouseCreateStatement("db", "T", layout),
              "CREATE TABLE IF NOT EXISTS `db`.`T` (`Seq` UInt32, `StartTime` DateTime('UTC')) "
              "ENGINE = MergeTree PARTITION BY toYYYYMMDD(`StartTime`) ORDER BY `StartTime`");
    EXPECT_EQ(ClickHouseCreateDistributedStatement("db", "T", layout, "shards", "T_local"),
              "CREATE TABLE IF NOT EXISTS `db`.`T` (`Seq` UInt32, `StartTime` DateTime('UTC')) "
              "ENGINE = Distributed('shards', 'db', 'T_local', rand())");
    EXPECT_EQ(ClickHouseDropPartitionStatement("db", "T", "20261220"),
              "ALTER TABLE `db`.`T` DROP PARTITION ID '20261220'");
}

TEST(ClickHouseStatementsTest, TablesAreOrderedByTheStartTimeWhereAStreamHasOne) {
    EXPECT_EQ(StartTimeField({{"Seq", 6}, {"StartTime", 14}}), 1);
    EXPECT_EQ(StartTimeField({{"FIRST_SWITCHED", 14}}), 0);
    EXPECT_EQ(StartTimeField({{"octetDeltaCount", 20}, {"flowStartMilliseconds", 14}}), 1);
    EXPECT_EQ(StartTimeField({{"SYSTEM", 10}}), -1);
    // Without a start time, or with one that may be empty, the time the rows were received.
    for (const THeaderList& headers :
         {THeaderList{{"SYSTEM", 10, TFieldKind::fkDecimal, 4}},
          THeaderList{{"FIRST_SWITCHED", 14, TFieldKind::fkTimeOrEmpty}}}) {
        const TClickHouseLayout layout = ClickHouseLayoutFor(headers, {headers[0].Name}, {});
        ASSERT_EQ(layout.Columns.size(), 2u);
        EXPECT_EQ(layout.Inserted, 2u);
        EXPECT_EQ(layout.TimeColumn, "TimeReceived");
        EXPECT_EQ(layout.Columns[1].Type, "DateTime('UTC')");
    }
}

TEST(ClickHouseColumnsTest, TypesFollowTheFormOfEachFieldAndTheServersVersion) {
    using enum TFieldKind;
    const THeaderList headers{{"IN_BYTES", 20, fkDecimal, 8},
                              {"PROTOCOL", 3, fkDecimal, 1},
                              {"L4_SRC_PORT", 5, fkDecimal, 2},
                              {"FIELD_300", 8, fkDecimal, 3},
                              {"IPV4_SRC_ADDR", 15, fkIPv4},
                              {"IPV6_SRC_ADDR", 39, fkIPv6},
                              {"IN_SRC_MAC", 17, fkMac},
                              {"FIRST_SWITCHED", 14, fkTime},
                              {"flowStartSysUpTime", 14, fkTimeOrEmpty},
                              {"SAMPLING_ALGORITHM", 13, fkName},
                              {"IF_NAME", 64, fkText},
                              {"E9_1", 8, fkHex},
                              {"SAMPLING_INTERVAL", 10, fkDecimal, 4},
                              {"IN_PKTS", 10, fkDecimal, 4}};
    std::vector<std::string> names;
    for (const THeaderField& field : headers) names.push_back(field.Name);
    struct TCase {
        std::string Version;
        std::vector<std::string> Types;
    };
    const std::vector<TCase> cases{
        {"18.16.1",
         {"UInt64", "UInt8", "UInt16", "UInt32", "UInt32", "FixedString(16)", "UInt64",
          "DateTime('UTC')", "Nullable(DateTime('UTC'))", "String", "String", "String", "UInt32",
          "UInt32", "UInt64", "UInt64"}},
        {"21.8.15.7",
         {"UInt64", "UInt8", "UInt16", "UInt32", "IPv4", "IPv6", "UInt64", "DateTime('UTC')",
          "Nullable(DateTime('UTC'))", "LowCardinality(String)", "String", "String", "UInt32",
          "UInt32", "UInt64", "UInt64"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Version);
        const TClickHouseLayout layout =
            ClickHouseLayoutFor(headers, names, ClickHouseFeaturesOf(c.Version));
        std::vector<std::string> types;
        for (const TClickHouseTableColumn& column : layout.Columns) types.push_back(column.Type);
        EXPECT_EQ(types, c.Types);
        EXPECT_EQ(layout.Inserted, headers.size());
        EXPECT_EQ(layout.TimeColumn, "FIRST_SWITCHED");
        // The counters scaled by the row's sampling interval (0 counts as 1), computed by the
        // server.
        ASSERT_EQ(layout.Columns.size(), headers.size() + 2);
        EXPECT_EQ(layout.Columns[headers.size()].Name, "SCALED_IN_BYTES");
        EXPECT_EQ(layout.Columns[headers.size()].Defined,
                  "MATERIALIZED toUInt64(`IN_BYTES`) * if(`SAMPLING_INTERVAL` = 0, 1, "
                  "`SAMPLING_INTERVAL`)");
        EXPECT_EQ(layout.Columns[headers.size() + 1].Name, "SCALED_IN_PKTS");
    }
}

TEST(ClickHouseColumnsTest, TextsOfTheDecodersAreReadAndAnyOtherRefused) {
    std::uint64_t number = 0;
    EXPECT_TRUE(ParseDecimalText("18446744073709551615", number));
    EXPECT_EQ(number, 18446744073709551615ULL);
    for (const char* bad :
         {"", "-1", "+1", "1 ", "18446744073709551616", "0x1", "1/", "9:", "99999999999999999999"})
        EXPECT_FALSE(ParseDecimalText(bad, number)) << bad;
    // Nineteen digits and leading zeros, on either side of the twenty-digit limit.
    for (const auto& [text, expected] :
         {std::pair<const char*, std::uint64_t>{"9999999999999999999", 9999999999999999999ULL},
          {"0000000000000000000042", 42},
          {"007", 7},
          {"0", 0}}) {
        EXPECT_TRUE(ParseDecimalText(text, number)) << text;
        EXPECT_EQ(number, expected) << text;
    }
    std::uint32_t address = 0;
    EXPECT_TRUE(ParseIPv4Text("192.0.2.255", address));
    EXPECT_EQ(address, 0xC00002FFu);
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.4 ", "a.b.c.d", "1..2.3",
                            "1.2.3.0255", "1.2.3./", ".1.2.3"})
        EXPECT_FALSE(ParseIPv4Text(bad, address)) << bad;
    EXPECT_TRUE(ParseIPv4Text("0.0.0.0", address));
    EXPECT_EQ(address, 0u);
    EXPECT_TRUE(ParseIPv4Text("10.001.0.9", address));
    EXPECT_EQ(address, 0x0A010009u);
    std::uint8_t v6[16];
    EXPECT_TRUE(ParseIPv6Text("2001:0DB8:0000:0000:0000:0000:0000:00FF", v6));
    EXPECT_EQ(v6[0], 0x20);
    EXPECT_EQ(v6[1], 0x01);
    EXPECT_EQ(v6[15], 0xFF);
    EXPECT_FALSE(ParseIPv6Text("2001:DB8::FF", v6));
    EXPECT_TRUE(ParseMacText("00:1B:21:AA:bb:0F", number));
    EXPECT_EQ(number, 0x001B21AABB0FULL);
    EXPECT_FALSE(ParseMacText("00-1B-21-AA-BB-0F", number));
    std::uint32_t seconds = 0;
    struct TTime {
        const char* Text;
        std::uint32_t Seconds;
    };
    for (const TTime& t :
         {TTime{"19700101000000", 0u}, TTime{"20261220101500", 1797761700u},
          TTime{"20000229235959", 951868799u}, TTime{"21060207062815", 4294967295u}}) {
        EXPECT_TRUE(ParseTimestampText(t.Text, seconds)) << t.Text;
        EXPECT_EQ(seconds, t.Seconds) << t.Text;
    }
    for (const char* bad : {"", "2026122010150", "20261320101500", "2026122010150x",
                            "21060207062816", "19691231235959"})
        EXPECT_FALSE(ParseTimestampText(bad, seconds)) << bad;
}

TEST(ClickHouseColumnsTest, RowBinaryHoldsEachValueInItsTypesForm) {
    using enum TFieldKind;
    const THeaderList headers{
        {"A", 3, fkDecimal, 1},   {"B", 5, fkDecimal, 2},   {"C", 15, fkIPv4}, {"D", 14, fkTime},
        {"E", 14, fkTimeOrEmpty}, {"F", 14, fkTimeOrEmpty}, {"G", 64, fkText}, {"H", 17, fkMac}};
    const TClickHouseLayout layout =
        ClickHouseLayoutFor(headers, {"A", "B", "C", "D", "E", "F", "G", "H"}, {});
    TLineBuffer out;
    EXPECT_TRUE(AppendRowBinary(out,
                                {"255", "513", "10.0.0.1", "19700101000100", "", "19700101000002",
                                 "a\tb", "01:02:03:04:05:06"},
                                layout, 0x01020304));
    const std::string expected{
        "\xFF"                  // UInt8
        "\x01\x02"              // UInt16 513, little-endian
        "\x01\x00\x00\x0A"      // 10.0.0.1
        "\x3C\x00\x00\x00"      // 60 s
        "\x01"                  // NULL
        "\x00\x02\x00\x00\x00"  // not NULL, 2 s
        "\x03"
        "a\tb"                              // length, bytes
        "\x06\x05\x04\x03\x02\x01\x00\x00"  // MAC as UInt64
        "\x04\x03\x02\x01",                 // the time received
        1 + 2 + 4 + 4 + 1 + 5 + 4 + 8 + 4};
    EXPECT_EQ(out.Text(), expected);
    // A value that is not of its field's form becomes 0 and is reported; a short row is filled.
    out.Clear();
    EXPECT_FALSE(AppendRowBinary(out, {"256", "x"}, layout, 0));
    EXPECT_EQ(out.Text().substr(0, 3), std::string("\x00\x00\x00", 3));
}

TEST(ClickHouseColumnsTest, MillisecondsStandBesideTheirTimesReadFromTheRowsEnd) {
    using enum TFieldKind;
    const THeaderList headers{{"StartTime", 14, fkTime, 0, true},
                              {"StartTime_MS", 10, fkDecimal, 4},  // a field of the name
                              {"Up", 14, fkTimeOrEmpty, 0, true},
                              {"EndTime", 14, fkTime}};  // whole seconds only
    const TClickHouseLayout layout =
        ClickHouseLayoutFor(headers, {"StartTime", "StartTime_MS", "Up", "EndTime"}, {});
    std::vector<std::string> columns;
    for (const TClickHouseTableColumn& c : layout.Columns)
        columns.push_back(c.Name + " " + c.Type + " " + std::to_string(c.Field));
    EXPECT_EQ(columns,
              (std::vector<std::string>{"StartTime DateTime('UTC') 0", "StartTime_MS_2 UInt16 4",
                                        "StartTime_MS UInt32 1", "Up Nullable(DateTime('UTC')) 2",
                                        "Up_MS UInt16 5", "EndTime DateTime('UTC') 3"}));
    EXPECT_EQ(layout.Inserted, 6u);
    EXPECT_EQ(layout.TimeColumn, "StartTime");
    TLineBuffer out;
    EXPECT_TRUE(
        AppendRowBinary(out, {"19700101000100", "7", "", "19700101000200", "999", ""}, layout, 0));
    EXPECT_EQ(out.Text(), std::string("\x3C\x00\x00\x00"  // 60 s
                                      "\xE7\x03"          // 999 ms
                                      "\x07\x00\x00\x00"  // the field StartTime_MS
                                      "\x01"              // NULL, and 0 ms beside it
                                      "\x00\x00"
                                      "\x78\x00\x00\x00",  // 120 s
                                      17));
    // Milliseconds past 999 are refused (written as 0); a row made without them reads as 0 ms.
    out.Clear();
    EXPECT_FALSE(
        AppendRowBinary(out, {"19700101000100", "7", "", "19700101000200", "1000", ""}, layout, 0));
    EXPECT_EQ(out.Text().substr(4, 2), std::string("\x00\x00", 2));
    out.Clear();
    EXPECT_TRUE(AppendRowBinary(out, {"19700101000100", "7", "", "19700101000200"}, layout, 0));
    EXPECT_EQ(out.Size(), 17u);
}

TEST(ClickHouseColumnsTest, NativeBlockHoldsEachColumnsValuesAfterItsNameAndType) {
    using enum TFieldKind;
    const THeaderList headers{{"B", 5, fkDecimal, 2}, {"E", 14, fkTimeOrEmpty}, {"G", 64, fkText}};
    const TClickHouseLayout layout = ClickHouseLayoutFor(headers, {"B", "E", "G"}, {});
    TClickHouseNativeBlock block;
    TLineBuffer out;
    block.Start(layout);
    block.AppendTo(out, layout);
    EXPECT_EQ(out.Size(), 0u);  // no rows, no block
    EXPECT_TRUE(block.AppendRow({"513", "", "ab"}, layout, 0x01020304));
    EXPECT_TRUE(block.AppendRow({"2", "19700101000002", ""}, layout, 0x01020304));
    EXPECT_FALSE(block.AppendRow({"x"}, layout, 0x01020304));  // 0, and a short row is filled
    EXPECT_EQ(block.Rows(), 3u);
    block.AppendTo(out, layout);
    const std::string expected{
        "\x04\x03"  // columns (the time received, as the stream has no start time), rows
        "\x01"
        "B\x06UInt16"               // name, type
        "\x01\x02\x02\x00\x00\x00"  // 513, 2, 0
        "\x01"
        "E\x19Nullable(DateTime('UTC'))"
        "\x01\x00\x01"                                      // null flags
        "\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"  // 0 under a null, 2 s, 0
        "\x01"
        "G\x06String"
        "\x02"
        "ab\x00\x00"  // "ab", "", ""
        "\x0cTimeReceived\x0f"
        "DateTime('UTC')"
        "\x04\x03\x02\x01\x04\x03\x02\x01\x04\x03\x02\x01",
        2 + 9 + 6 + 28 + 3 + 12 + 9 + 5 + 29 + 12};
    EXPECT_EQ(out.Text(), expected);
    // Started again, the next block holds only its own rows.
    block.Start(layout);
    EXPECT_TRUE(block.AppendRow({"1", "", ""}, layout, 0x01020304));
    out.Clear();
    block.AppendTo(out, layout);
    EXPECT_EQ(out.Text().substr(0, 2), "\x04\x01");
    EXPECT_FALSE(ClickHouseNativeInsertable(
        ClickHouseLayoutFor({{"FORWARDING_STATUS", 13, fkName}}, {"FORWARDING_STATUS"},
                            {.AddressTypes = true, .LowCardinality = true})));
    EXPECT_TRUE(ClickHouseNativeInsertable(layout));
}

TEST(ClickHouseStatementsTest, DescribeAnswerIsReadWithEscapesUndone) {
    const auto columns =
        ParseClickHouseDescribe("Seq\tString\t\t\na\\tb\\\\c\tNullable(String)\t\t\n");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].Name, "Seq");
    EXPECT_EQ(columns[0].Type, "String");
    EXPECT_EQ(columns[1].Name, "a\tb\\c");
    EXPECT_EQ(columns[1].Type, "Nullable(String)");
}

}  // namespace
}  // namespace tallowmere
