// Reading ClickHouse connection strings, quoting names and writing the CSV of an insert; no
// server needed.
#include <gtest/gtest.h>

#include "output/ClickHouseSettings.h"
#include "output/ClickHouseStatements.h"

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
    };
    const std::vector<TCase> cases{
        {"Driver=ClickHouse;Server=127.0.0.1;Port=8124;Database=flows;Uid=col;Pwd=s3cret",
         {"127.0.0.1:8124"}, "flows", "col", "s3cret", ""},
        {"Driver=ClickHouse;Server=a:8123, b ,[::1]:9000,::1;Port=7000;Cluster=shards",
         {"a:8123", "b:7000", "[::1]:9000", "[::1]:7000"}, "default", "default", "", "shards"},
        {"Driver=ClickHouse;Host=h;User=u;\"Password=p;w\"", {"h:8123"}, "default", "u", "p;w", ""},
        {"Driver={ClickHouse};Server={h};Database={flows};Uid={u};Pwd={pw}", {"h:8123"}, "flows", "u",
         "pw", ""},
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
    }
}

TEST(ClickHouseSettingsTest, UnreadableServersAreRefusedWithoutThePassword) {
    for (const std::string text : {"Driver=ClickHouse;Pwd=hidden", "Driver=ClickHouse;Server=h:x;Pwd=hidden",
                                   "Driver=ClickHouse;Server=h;Port=70000;Pwd=hidden",
                                   "Driver=ClickHouse;Server=[::1;Pwd=hidden",
                                   "Driver=ClickHouse;Server=:8123;Pwd=hidden"}) {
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
    const std::vector<std::string> headers{"Seq", "StartTime"};
    EXPECT_EQ(ClickHouseInsertStatement("db", "T`1", headers),
              "INSERT INTO `db`.`T\\`1` (`Seq`,`StartTime`) FORMAT CSVWithNames");
    EXPECT_EQ(ClickHouseCreateStatement("db", "T", headers, "StartTime"),
              "CREATE TABLE IF NOT EXISTS `db`.`T` (`Seq` String, `StartTime` String) ENGINE = "
              "MergeTree ORDER BY (`StartTime`)");
    EXPECT_EQ(ClickHouseCreateDistributedStatement("db", "T", headers, "shards", "T_local"),
              "CREATE TABLE IF NOT EXISTS `db`.`T` (`Seq` String, `StartTime` String) ENGINE = "
              "Distributed('shards', 'db', 'T_local', rand())");
}

TEST(ClickHouseStatementsTest, TablesAreOrderedByTheStartTimeWhereAStreamHasOne) {
    EXPECT_EQ(StartTimeField({{"Seq", 6}, {"StartTime", 14}}), 1);
    EXPECT_EQ(StartTimeField({{"FIRST_SWITCHED", 14}}), 0);
    EXPECT_EQ(StartTimeField({{"octetDeltaCount", 20}, {"flowStartMilliseconds", 14}}), 1);
    EXPECT_EQ(StartTimeField({{"SYSTEM", 10}}), -1);
    EXPECT_EQ(ClickHouseCreateStatement("db", "T", {"SYSTEM"}, ""),
              "CREATE TABLE IF NOT EXISTS `db`.`T` (`SYSTEM` String) ENGINE = MergeTree ORDER BY "
              "tuple()");
}

TEST(ClickHouseStatementsTest, CsvQuotesEveryValueAndFillsShortRows) {
    TLineBuffer out;
    AppendClickHouseCsvHeader(out, {"a\"b", "c", "d"});
    AppendClickHouseCsvRow(out, {"1", "x,\"y\"", "\r\n"}, 3);
    AppendClickHouseCsvRow(out, {"only"}, 3);
    AppendClickHouseCsvRow(out, {"1", "2", "3", "beyond"}, 3);
    EXPECT_EQ(out.Text(),
              "\"a\"\"b\",\"c\",\"d\"\n"
              "\"1\",\"x,\"\"y\"\"\",\"\r\n\"\n"
              "\"only\",\"\",\"\"\n"
              "\"1\",\"2\",\"3\"\n");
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
