// The ClickHouse writer against the real ClickHouse servers of the test run: one server alone,
// two servers as the shards of a cluster, and one that is stopped and started again. Most cases
// drive WriteBatch on the test's own thread and send what it collected as one insert, so that
// each insert is exactly the rows the case gives; the cases of inserts in flight, of faults and
// of the stop run the worker's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ClickHouseTestSupport.h"
#include "DatabaseTestSupport.h"
#include "TcpForwarder.h"
#include "config/Masking.h"
#include "enrichment/EnrichmentColumns.h"
#include "logging/TLogger.h"
#include "output/ConnectionTest.h"
#include "output/clickhouse/TClickHouseDataWriterWorker.h"
#include "output/odbc/DatabaseStatements.h"
#include "text/SplitString.h"

namespace tallowmere::testing {
namespace {

using namespace std::chrono_literals;

// Each Write is one insert of its rows, sent by the worker's senders and waited for.
class TDrivenClickHouseWorker : public TDrivenWorker<TClickHouseDataWriterWorker> {
  public:
    using TDrivenWorker::TDrivenWorker;
    // True once the insert was answered, within wait.
    bool Write(TRowList rows, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
        if (!TDrivenWorker::Write(std::move(rows))) return false;
        SendCollected();
        return WaitUntil([&] { return HeldRows() == 0; }, wait);
    }
    std::string TableName() const { return CurrentTable(); }
    using TClickHouseDataWriterWorker::HeldRows;
};

using enum TFieldKind;

const THeaderList Fields{
    {"Seq", 6, fkDecimal, 4}, {"StartTime", 14, fkTime, 0, true}, {"Scope: SYSTEM", 10}};
const std::vector<std::string> FieldNames{"Seq", "StartTime", "Scope: SYSTEM"};

TRow Row(int seq, std::string start = "20261220101500", std::string scope = "1") {
    char text[8];
    std::snprintf(text, sizeof text, "%d", seq);
    return {text, std::move(start), std::move(scope)};
}

TRowList Rows(int first, int count) {
    TRowList rows;
    for (int i = first; i < first + count; ++i) rows.push_back(Row(i));
    return rows;
}

std::vector<TRow> Sorted(const TRowList& rows) {
    std::vector<TRow> sorted(rows.begin(), rows.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Queues rows to the worker's thread as the router does, waiting while its buffer is full, in
// chunks of chunk rows with pause between them.
void QueueAll(TClickHouseDataWriterWorker& worker, TRowList rows, std::size_t chunk = 10000,
              std::chrono::milliseconds pause = {}) {
    std::span<TRow> rest(rows);
    while (!rest.empty()) {
        const std::size_t taken = worker.AddRows(rest.first(std::min(chunk, rest.size())));
        rest = rest.subspan(taken);
        std::this_thread::sleep_for(taken == 0 ? 1ms : pause);
    }
}

std::size_t ErrorLines(const TLogCapture& log) {
    std::size_t errors = 0;
    for (const std::string& text : log.Texts())
        if (text.find("[E]") != std::string::npos) ++errors;
    return errors;
}

class ClickHouseWriterTest : public ::testing::Test {
  public:
    void SetUp() override {
        FConnectionString = ServerSetting("TM_CH_CONNECTION");
        if (FConnectionString.empty()) {
            if (ServersExpected()) FAIL() << "no ClickHouse connection string";
            GTEST_SKIP() << "ClickHouse servers not started (run through ctest)";
        }
        FInspector = std::make_unique<TClickHouseInspector>(FConnectionString);
        ASSERT_TRUE(FInspector->IsOpen()) << FInspector->LastError();
    }

    std::unique_ptr<TDrivenClickHouseWorker> MakeWorker(THeaderList headers = Fields,
                                                        std::string connection = "",
                                                        std::string source = "10.1.2.3") {
        return std::make_unique<TDrivenClickHouseWorker>(
            connection.empty() ? FConnectionString : connection, FPrefix, std::move(source), 5, 7,
            std::move(headers), &FLogger);
    }

    std::vector<std::string> Tables() { return FInspector->Tables(FPrefix); }

    // A relay in front of the server that holds each answer back by delay.
    std::unique_ptr<TTcpForwarder> SlowRelay(std::chrono::milliseconds delay,
                                             std::string& through) {
        TClickHouseSettings settings;
        std::string error;
        if (!ParseClickHouseSettings(FConnectionString, settings, error)) return nullptr;
        const std::uint16_t port = UnusedLoopbackPort();
        through = WithItem(FConnectionString, "Port", std::to_string(port));
        return std::make_unique<TTcpForwarder>(port, settings.Servers.at(0).Port, delay);
    }

    // A connection string with one item replaced (or added).
    static std::string WithItem(const std::string& connection, const std::string& name,
                                const std::string& value) {
        std::string result;
        for (const std::string& item : SplitString(connection, ";", false))
            if (item.rfind(name + "=", 0) != 0) result += item + ";";
        return result + name + "=" + value;
    }

    TTempFolder FFolder;
    TLogCapture FLog;
    TLogger FLogger{FFolder.Str() + "/NetFlow_%s.log", &FLog};
    std::string FConnectionString;
    std::string FPrefix = UniquePrefix();
    std::unique_ptr<TClickHouseInspector> FInspector;
};

TEST_F(ClickHouseWriterTest, TypedColumnsReadBackAsTheFilesShowEveryValue) {
    // Every form of value the decoders write, at the edges of its range, and names that need
    // quoting. (18.16 shows the times after 2105, to 2106-02-07, wrongly, though it keeps them.)
    // The times' milliseconds follow the header's values.
    const THeaderList headers{{"IN_BYTES", 20, fkDecimal, 8},
                              {"PROTOCOL", 3, fkDecimal, 1},
                              {"L4_SRC_PORT", 5, fkDecimal, 2},
                              {"FIELD_300", 8, fkDecimal, 3},
                              {"IPV4_SRC_ADDR", 15, fkIPv4},
                              {"IPV6_SRC_ADDR", 39, fkIPv6},
                              {"IN_SRC_MAC", 17, fkMac},
                              {"FIRST_SWITCHED", 14, fkTime, 0, true},
                              {"flowEndSysUpTime", 14, fkTimeOrEmpty, 0, true},
                              {"FORWARDING_STATUS", 13, fkName},
                              {"back`quote\\slash", 64, fkText},
                              {"E9_1", 8, fkHex}};
    const TRowList rows{
        {"18446744073709551615", "255", "65535", "16777215", "255.255.255.255",
         "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "FF:FF:FF:FF:FF:FF", "21051231235959",
         "20261220101500", "Forwarded", "a,b\"c\r\n\\N", "00FF", "999", "1"},
        {"0", "0", "0", "0", "0.0.0.0", "0000:0000:0000:0000:0000:0000:0000:0000",
         "00:00:00:00:00:00", "19700101000000", "", "", "", "", "0", ""},
        {"1234567890123", "6", "443", "70000", "192.0.2.7",
         "2001:0DB8:0000:0000:0000:0000:0000:0001", "00:1B:21:AA:BB:0F", "20261220101500",
         "20261220101501", "Dropped", "\xc3\xa9t\xc3\xa9", "DEADBEEF", "500", "998"}};
    // Read back with the milliseconds as numbers, 0 beside the empty time.
    THeaderList readBack = headers;
    std::vector<std::string> readNames = ColumnNames(headers);
    for (const char* ms : {"FIRST_SWITCHED_MS", "flowEndSysUpTime_MS"}) {
        readBack.push_back({ms, 3, fkDecimal, 2});
        readNames.push_back(ms);
    }
    TRowList stored = rows;
    stored[1] = {"0",
                 "0",
                 "0",
                 "0",
                 "0.0.0.0",
                 "0000:0000:0000:0000:0000:0000:0000:0000",
                 "00:00:00:00:00:00",
                 "19700101000000",
                 "",
                 "",
                 "",
                 "",
                 "0",
                 "0"};
    // In the Native form, and in RowBinary, which tables with LowCardinality columns get.
    for (const bool rowBinary : {false, true}) {
        SCOPED_TRACE(rowBinary ? "RowBinary" : "Native");
        const std::string source = rowBinary ? "10.1.2.4" : "10.1.2.3";
        auto worker = MakeWorker(headers, "", source);
        if (rowBinary) worker->InsertRowBinary();
        ASSERT_TRUE(worker->Write(rows)) << ::testing::PrintToString(FLog.Texts());

        const std::vector<std::string> tables =
            FInspector->Tables(FPrefix + "10_1_2_" + source.back());
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0], worker->TableName());
        EXPECT_EQ(tables[0],
                  FPrefix + "10_1_2_" + source.back() + "_7_5");  // the stream's name, no time
        std::vector<std::string> types;
        for (const TClickHouseColumn& column : FInspector->Columns(tables[0]))
            types.push_back(column.Type);
        EXPECT_EQ(types, (std::vector<std::string>{"UInt64", "UInt8", "UInt16", "UInt32", "UInt32",
                                                   "FixedString(16)", "UInt64", "DateTime('UTC')",
                                                   "UInt16", "Nullable(DateTime('UTC'))", "UInt16",
                                                   "String", "String", "String"}));
        EXPECT_EQ(FInspector->Engine(tables[0]), "MergeTree");
        EXPECT_EQ(FInspector->SortingKey(tables[0]), "FIRST_SWITCHED");
        EXPECT_EQ(FInspector->PartitionKey(tables[0]), "toYYYYMMDD(FIRST_SWITCHED)");
        EXPECT_EQ(FInspector->Partitions(tables[0]),
                  (std::vector<std::string>{"19700101", "20261220", "21051231"}));
        EXPECT_EQ(FInspector->RowsAsText(tables[0], readBack, readNames), Sorted(stored));
        EXPECT_TRUE(FLog.Contains("Created table \"" + tables[0] + "\""));
        EXPECT_FALSE(FLog.Contains("[E]")) << ::testing::PrintToString(FLog.Texts());
        EXPECT_FALSE(worker->BatchKept());
    }
}

TEST_F(ClickHouseWriterTest, StreamsWithoutAStartTimeArePartitionedByTheTimeReceived) {
    // An options stream has no start time; an IPFIX uptime may be empty, and cannot order.
    const std::vector<THeaderList> cases{
        {{"SYSTEM", 10, fkDecimal, 4}, {"INTERFACE", 10, fkDecimal, 4}},
        {{"SRC", 15, fkIPv4}, {"FIRST_SWITCHED", 14, fkTimeOrEmpty}}};
    const TRowList rows[] = {{{"1", "2"}, {"3", "4"}},
                             {{"10.0.0.1", ""}, {"10.0.0.2", "20261220101500"}}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto worker = MakeWorker(cases[i], "", "10.7.7." + std::to_string(i));
        const auto before = std::chrono::system_clock::now();
        ASSERT_TRUE(worker->Write(rows[i])) << ::testing::PrintToString(FLog.Texts());
        const std::string table = worker->TableName();
        EXPECT_EQ(FInspector->SortingKey(table), "TimeReceived");
        EXPECT_EQ(FInspector->RowsAsText(table, cases[i], ColumnNames(cases[i])), Sorted(rows[i]));
        // Received during the write, as the server's clock (the same machine's) sees it.
        const std::string received = FInspector->Value(
            "SELECT toUnixTimestamp(min(TimeReceived)) FROM " + QuoteClickHouseName(table));
        EXPECT_GE(
            std::stoll(received),
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    }
}

TEST_F(ClickHouseWriterTest, RepeatedFieldNamesGetColumnsOfTheirOwn) {
    // A V9 template may carry a field type twice.
    const THeaderList headers{{"IN_BYTES", 10, fkDecimal, 4},
                              {"FIRST_SWITCHED", 14, fkTime},
                              {"IN_BYTES", 10, fkDecimal, 4}};
    auto worker = MakeWorker(headers);
    ASSERT_TRUE(worker->Write({{"1", "20261220101500", "2"}}))
        << ::testing::PrintToString(FLog.Texts());
    const std::string table = worker->TableName();
    std::vector<std::string> names;
    for (const TClickHouseColumn& column : FInspector->Columns(table)) names.push_back(column.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"IN_BYTES", "FIRST_SWITCHED", "IN_BYTES_2"}));
    EXPECT_EQ(FInspector->RowsAsText(table, headers, names),
              (std::vector<TRow>{{"1", "20261220101500", "2"}}));
    ASSERT_TRUE(worker->Write({{"3", "20261220101501", "4"}}));  // the table fits its stream
    EXPECT_EQ(FInspector->RowCount(table), 2u);
}

TEST_F(ClickHouseWriterTest, OneTableTakesEveryRecordOfItsStream) {
    auto worker = MakeWorker();
    worker->SetRecordLimit(5);  // the other engines' rollover does not apply
    ASSERT_TRUE(worker->Write(Rows(1, 3)));
    const std::string table = worker->TableName();
    ASSERT_TRUE(worker->Write(Rows(4, 3)));
    WaitForNextSecond();
    ASSERT_TRUE(worker->Write(Rows(7, 2)));
    EXPECT_EQ(worker->TableName(), table);
    EXPECT_EQ(Tables(), std::vector<std::string>{table});
    EXPECT_EQ(FInspector->RowsAsText(table, Fields, FieldNames), Sorted(Rows(1, 8)));
}

TEST_F(ClickHouseWriterTest, SampledCountersAreScaledByTheRowsSamplingInterval) {
    const THeaderList headers{{"IN_BYTES", 10, fkDecimal, 4},
                              {"IN_PKTS", 10, fkDecimal, 4},
                              {"FIRST_SWITCHED", 14, fkTime},
                              {"SAMPLING_INTERVAL", 10, fkDecimal, 4}};
    auto worker = MakeWorker(headers);
    ASSERT_TRUE(worker->Write({{"1500", "3", "20261220101500", "100"},
                               {"4000000000", "2", "20261220101500", "4000000000"},
                               {"60", "1", "20261220101500", "0"}}))
        << ::testing::PrintToString(FLog.Texts());
    EXPECT_EQ(
        FInspector->Query("SELECT SCALED_IN_BYTES, SCALED_IN_PKTS FROM " +
                          QuoteClickHouseName(worker->TableName()) + " ORDER BY SCALED_IN_BYTES"),
        (std::vector<TRow>{
            {"60", "1"}, {"150000", "300"}, {"16000000000000000000", "8000000000"}}));
}

TEST_F(ClickHouseWriterTest, ExistingTablesAreUsedWhenTheyFitAndEarlierLayoutsLeftAlone) {
    struct TCase {
        const char* Name;
        std::string Columns;
        bool Fits;
    };
    const std::vector<TCase> cases{
        {"other column order",
         "`Scope: SYSTEM` String, `StartTime_MS` UInt16, `Seq` UInt32, `StartTime` DateTime('UTC')",
         true},
        {"earlier layout of strings", "`Seq` String, `StartTime` String, `Scope: SYSTEM` String",
         false},
        {"earlier typed layout, without milliseconds",
         "`Seq` UInt32, `StartTime` DateTime('UTC'), `Scope: SYSTEM` String", false},
        {"other width",
         "`Seq` UInt64, `StartTime` DateTime('UTC'), `StartTime_MS` UInt16, `Scope: SYSTEM` String",
         false},
        {"missing column", "`Seq` UInt32, `StartTime` DateTime('UTC'), `StartTime_MS` UInt16",
         false},
        {"names in other case",
         "`SEQ` UInt32, `StartTime` DateTime('UTC'), `StartTime_MS` UInt16, `Scope: SYSTEM` String",
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        FLog.Clear();
        const std::string source = "10.9.9." + std::to_string(i);
        const std::string table = FPrefix + "10_9_9_" + std::to_string(i) + "_7_5";
        ASSERT_TRUE(FInspector->Exec("CREATE TABLE " + QuoteClickHouseName(table) + " (" +
                                     cases[i].Columns + ") ENGINE = Log"))
            << FInspector->LastError();
        auto worker = MakeWorker(Fields, "", source);
        bool written = worker->Write(Rows(1, 2));
        for (int pass = 0; pass < 3 && !written; ++pass) {
            EXPECT_TRUE(worker->BatchKept());
            written = worker->Retry();
        }
        ASSERT_TRUE(written) << ::testing::PrintToString(FLog.Texts());
        if (cases[i].Fits) {
            EXPECT_EQ(worker->TableName(), table);
            EXPECT_EQ(FInspector->RowCount(table), 2u);
            continue;
        }
        EXPECT_TRUE(FLog.Contains("Table \"" + table +
                                  "\" exists and does not match to the correct template"));
        // The table that does not fit is left as it was; the next name of the stream is taken,
        // and the next run of the collector finds it again.
        EXPECT_EQ(FInspector->RowCount(table), 0u);
        EXPECT_EQ(worker->TableName(), table + "_2");
        EXPECT_EQ(FInspector->RowsAsText(table + "_2", Fields, FieldNames), Sorted(Rows(1, 2)));
        auto next = MakeWorker(Fields, "", source);
        bool again = next->Write(Rows(3, 1));
        for (int pass = 0; pass < 3 && !again; ++pass) again = next->Retry();
        ASSERT_TRUE(again);
        EXPECT_EQ(next->TableName(), table + "_2");
        EXPECT_EQ(FInspector->RowCount(table + "_2"), 3u);
    }
}

TEST_F(ClickHouseWriterTest, RetentionDropsTheDaysBeforeItsLimit) {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const auto day = [](std::chrono::sys_days when) {
        const std::chrono::year_month_day date{when};
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        return std::string(text);
    };
    const std::string old = day(today - std::chrono::days(31)),
                      kept = day(today - std::chrono::days(30)), now = day(today);
    auto first = MakeWorker();
    ASSERT_TRUE(
        first->Write({Row(1, old + "235959"), Row(2, kept + "000000"), Row(3, now + "000000")}));
    const std::string table = first->TableName();
    EXPECT_EQ(FInspector->Partitions(table), (std::vector<std::string>{old, kept, now}));

    auto worker = MakeWorker(Fields, WithItem(FConnectionString, "Retention", "30"));
    ASSERT_TRUE(worker->Write({Row(4, now + "000001")})) << ::testing::PrintToString(FLog.Texts());
    EXPECT_EQ(FInspector->Partitions(table), (std::vector<std::string>{kept, now}));
    EXPECT_EQ(FInspector->RowCount(table), 3u);
    EXPECT_TRUE(FLog.Contains("Dropped the partition " + old + " of table \"" + table + "\""))
        << ::testing::PrintToString(FLog.Texts());
}

TEST_F(ClickHouseWriterTest, ClusterBatchesGoStraightToTheShardsInTurn) {
    const std::string cluster = ServerSetting("TM_CH_CLUSTER_CONNECTION");
    ASSERT_FALSE(cluster.empty());
    TClickHouseInspector shard1(ServerSetting("TM_CH_SHARD1_CONNECTION"));
    TClickHouseInspector shard2(ServerSetting("TM_CH_SHARD2_CONNECTION"));
    ASSERT_TRUE(shard1.IsOpen() && shard2.IsOpen()) << shard1.LastError() << shard2.LastError();

    auto worker = MakeWorker(Fields, cluster);
    TRowList all;
    for (int batch = 0; batch < 4; ++batch) {
        TRowList rows = Rows(1 + batch * 500, 500);
        all.insert(all.end(), rows.begin(), rows.end());
        ASSERT_TRUE(worker->Write(std::move(rows))) << ::testing::PrintToString(FLog.Texts());
    }
    const std::string table = worker->TableName();
    const std::string local = table + TClickHouseDataWriterWorker::LocalTableSuffix;
    for (TClickHouseInspector* shard : {&shard1, &shard2}) {
        EXPECT_EQ(shard->Engine(table), "Distributed");
        EXPECT_EQ(shard->Engine(local), "MergeTree");
        EXPECT_EQ(shard->SortingKey(local), "StartTime");
        // Two whole batches each, written by the collector itself: nothing waits to be forwarded.
        EXPECT_EQ(shard->RowCount(local), 1000u);
        EXPECT_EQ(shard->RowsAsText(table, Fields, FieldNames), Sorted(all));
    }
}

TEST_F(ClickHouseWriterTest, ServerOrShardStoppedInTheMiddleOfARunLosesNothing) {
    const std::string fault = ServerSetting("TM_CH_FAULT_CONNECTION");
    const std::string name = ServerSetting("TM_CH_FAULT_NAME");
    ASSERT_FALSE(fault.empty());
    TClickHouseSettings faultSettings, clusterSettings;
    std::string error;
    ASSERT_TRUE(ParseClickHouseSettings(fault, faultSettings, error)) << error;
    ASSERT_TRUE(
        ParseClickHouseSettings(ServerSetting("TM_CH_CLUSTER_CONNECTION"), clusterSettings, error))
        << error;
    // The stopped server alone: its batches wait and are sent again. The stopped server as one
    // of two shards (the other is a shard of the test run's cluster): batches go to the other
    // shard meanwhile, and to both again once it is back.
    const std::string twoShards = WithItem(WithItem(fault, "Server",
                                                    clusterSettings.Servers.at(0).HostPort() + "," +
                                                        faultSettings.Servers.at(0).HostPort()),
                                           "Cluster", clusterSettings.Cluster);
    const std::string shard1 = ServerSetting("TM_CH_SHARD1_CONNECTION");
    for (const bool cluster : {false, true}) {
        SCOPED_TRACE(cluster ? "two shards" : "one server");
        FLog.Clear();
        const std::string source = cluster ? "10.4.4.2" : "10.4.4.1";
        const std::string table = FPrefix + "10_4_4_" + (cluster ? "2_7_5_local" : "1_7_5");
        TClickHouseInspector inspector(fault);
        TClickHouseInspector other(shard1);
        // This test is of the writer, not of the server: should the server it stops have ended
        // since the run started it, it is started again first, and said so.
        if (!inspector.IsOpen()) {
            std::cerr << "The ClickHouse server to stop does not answer (" << inspector.LastError()
                      << "); starting it again\n";
            ClickHouseServerAction("start-clickhouse", name);
        }
        ASSERT_TRUE(WaitUntil([&] { return inspector.IsOpen(); }, 30s)) << inspector.LastError();
        ASSERT_TRUE(other.IsOpen()) << other.LastError();

        auto worker = MakeWorker(Fields, cluster ? twoShards : fault, source);
        worker->Start();
        TRowList sent;
        const auto queue = [&](int first, int count) {
            for (TRow& row : Rows(first, count)) {
                sent.push_back(row);
                ASSERT_TRUE(worker->AddData(row));
            }
        };
        // Every row as often as it is stored: a row stored twice shows twice.
        const auto rowsOn = [&](TClickHouseInspector& server) {
            return server.RowsAsText(table, Fields, FieldNames);
        };
        const auto stored = [&] {
            std::vector<TRow> rows = rowsOn(inspector);
            if (cluster) {
                const std::vector<TRow> more = rowsOn(other);
                rows.insert(rows.end(), more.begin(), more.end());
            }
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        queue(1, 300);
        ASSERT_TRUE(WaitUntil([&] { return stored().size() == 300; }))
            << ::testing::PrintToString(FLog.Texts());

        ASSERT_TRUE(ClickHouseServerAction("stop-clickhouse", name));
        ASSERT_FALSE(inspector.IsOpen());
        const std::size_t onOther = cluster ? rowsOn(other).size() : 0;
        queue(301, 300);
        ASSERT_TRUE(WaitUntil([&] { return ErrorLines(FLog) > 0; }));
        if (cluster) {
            // Nothing waits: the other shard takes the batches.
            ASSERT_TRUE(WaitUntil([&] { return rowsOn(other).size() == onOther + 300; }))
                << ::testing::PrintToString(FLog.Texts());
        }
        std::this_thread::sleep_for(1s);  // about ten more passes find the server down
        queue(601, 300);
        ASSERT_TRUE(ClickHouseServerAction("start-clickhouse", name));
        const std::size_t onFault = rowsOn(inspector).size();

        ASSERT_TRUE(WaitUntil([&] { return stored().size() >= sent.size(); }, 60s))
            << ::testing::PrintToString(FLog.Texts());
        // Sent again until taken, each row once: none lost, none stored twice.
        EXPECT_EQ(stored(), Sorted(sent));
        if (cluster) {
            // Back in turn: later batches reach the restarted shard again.
            queue(901, 300);
            for (int batch = 0; batch < 4; ++batch) {
                std::this_thread::sleep_for(300ms);
                queue(1201 + 100 * batch, 100);
            }
            ASSERT_TRUE(WaitUntil([&] { return stored().size() >= sent.size(); }, 60s));
            EXPECT_GT(rowsOn(inspector).size(), onFault) << ::testing::PrintToString(FLog.Texts());
            EXPECT_EQ(stored(), Sorted(sent));
        }
        ASSERT_TRUE(WaitUntil([&] { return worker->WrittenRows() == sent.size(); }));
        EXPECT_EQ(worker->FailedRows(), 0u);
        // The failure is logged when it starts, not on every pass.
        EXPECT_GE(ErrorLines(FLog), 1u);
        EXPECT_LE(ErrorLines(FLog), 2u) << ::testing::PrintToString(FLog.Texts());
        EXPECT_TRUE(FLog.Contains("takes rows again")) << ::testing::PrintToString(FLog.Texts());
        worker->Stop();
        EXPECT_EQ(worker->UnwrittenAtStop(), 0u);
    }
}

TEST_F(ClickHouseWriterTest, RowsOfManyBatchesGoAsOneInsert) {
    // 25,000 rows reach the writer in batches of at most 10,000 (its pending buffer), each turned
    // into its insert form in parts side by side, and go to the server as one insert: one part,
    // made by no merge, every row in it once. In both forms.
    for (const bool rowBinary : {false, true}) {
        SCOPED_TRACE(rowBinary ? "RowBinary" : "Native");
        auto worker = MakeWorker(Fields, "", rowBinary ? "10.3.3.2" : "10.3.3.1");
        if (rowBinary) worker->InsertRowBinary();
        worker->Start();
        const TRowList rows = Rows(1, 25000);
        QueueAll(*worker, rows);
        ASSERT_TRUE(WaitUntil([&] { return worker->WrittenRows() == rows.size(); }))
            << ::testing::PrintToString(FLog.Texts());
        const std::string table = worker->TableName();
        EXPECT_EQ(worker->WrittenBatches(), 1u);
        EXPECT_EQ(FInspector->Query("SELECT count(), sum(rows), max(level) FROM system.parts WHERE "
                                    "active AND database = currentDatabase() AND table = " +
                                    ClickHouseLiteral(table)),
                  (std::vector<TRow>{{"1", "25000", "0"}}));
        EXPECT_EQ(FInspector->RowsAsText(table, Fields, FieldNames), Sorted(rows));
        worker->Stop();
        EXPECT_EQ(worker->UnwrittenAtStop(), 0u);
    }
}

TEST_F(ClickHouseWriterTest, GzipCompressedInsertsReadBackTheSameRows) {
    // Compression=gzip: the body goes gzip-compressed (Content-Encoding: gzip), a fraction of
    // the bytes of the same rows without it, and the server stores the same rows; a second
    // insert in the same body memory too.
    std::size_t bytes[2] = {};
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        std::string through;
        const auto relay = SlowRelay({}, through);
        ASSERT_TRUE(relay && relay->Listening());
        auto worker = MakeWorker(Fields, gzip ? WithItem(through, "Compression", "gzip") : through,
                                 gzip ? "10.6.6.2" : "10.6.6.1");
        ASSERT_TRUE(worker->Write(Rows(1, 3000))) << ::testing::PrintToString(FLog.Texts());
        ASSERT_TRUE(worker->Write(Rows(3001, 20))) << ::testing::PrintToString(FLog.Texts());
        EXPECT_EQ(FInspector->RowsAsText(worker->TableName(), Fields, FieldNames),
                  Sorted(Rows(1, 3020)));
        bytes[gzip] = relay->BytesSent();
    }
    EXPECT_LT(bytes[1] * 2, bytes[0]);
    EXPECT_FALSE(FLog.Contains("[E]")) << ::testing::PrintToString(FLog.Texts());
}

TEST_F(ClickHouseWriterTest, SeveralInsertsInFlightLandExactlyOnce) {
    // Each answer is held back 300 ms: inserts of 500 rows, sent as the rows come, overlap, and
    // never more than four wait for their answers.
    std::string through;
    const auto relay = SlowRelay(300ms, through);
    ASSERT_TRUE(relay && relay->Listening());
    auto worker = MakeWorker(Fields, through);
    worker->SetInsertRows(500);
    worker->Start();
    const TRowList rows = Rows(1, 6000);
    QueueAll(*worker, rows, 500, 30ms);
    ASSERT_TRUE(WaitUntil([&] { return worker->WrittenRows() == rows.size(); }, 60s))
        << ::testing::PrintToString(FLog.Texts());
    EXPECT_GE(relay->MostAwaiting(), 2);
    EXPECT_LE(relay->MostAwaiting(), static_cast<int>(TClickHouseDataWriterWorker::MaxInFlight));
    EXPECT_GE(worker->WrittenBatches(), 2u);
    EXPECT_EQ(FInspector->RowsAsText(worker->TableName(), Fields, FieldNames), Sorted(rows));
    worker->Stop();
    EXPECT_EQ(worker->FailedRows() + worker->UnwrittenAtStop() + worker->HeldRows(), 0u);
}

TEST_F(ClickHouseWriterTest, StopWithInsertsInFlightAccountsForEveryRow) {
    // Answers held back 500 ms. A drain waits for the inserts in flight and writes every row; a
    // stop at its deadline ends them, and each row is written or not written at the stop.
    for (const bool deadline : {false, true}) {
        SCOPED_TRACE(deadline ? "deadline" : "drain");
        std::string through;
        const auto relay = SlowRelay(500ms, through);
        ASSERT_TRUE(relay && relay->Listening());
        auto worker = MakeWorker(Fields, through, deadline ? "10.5.5.2" : "10.5.5.1");
        worker->SetInsertRows(500);
        worker->Start();
        const TRowList rows = Rows(1, 4000);
        QueueAll(*worker, rows, 500, 20ms);
        ASSERT_TRUE(WaitUntil([&] { return relay->Awaiting() >= 2; }))
            << ::testing::PrintToString(FLog.Texts());
        worker->Close();
        if (deadline) worker->Terminate();
        ASSERT_TRUE(WaitUntil([&] { return worker->Ended(); }, 60s));
        const std::uint64_t written = worker->WrittenRows();
        EXPECT_EQ(written + worker->UnwrittenAtStop(), rows.size());
        EXPECT_EQ(worker->FailedRows(), 0u);
        EXPECT_EQ(worker->HeldRows(), 0u);
        const std::string table = worker->TableName();
        if (!deadline) {
            EXPECT_EQ(worker->UnwrittenAtStop(), 0u);
            EXPECT_EQ(FInspector->RowsAsText(table, Fields, FieldNames), Sorted(rows));
        } else {
            EXPECT_GT(worker->UnwrittenAtStop(), 0u);
            // An insert whose answer the stop did not wait for may be stored all the same.
            EXPECT_GE(FInspector->RowCount(table), written);
        }
        worker->Stop();
    }
}

TEST_F(ClickHouseWriterTest, AnInsertWhoseAnswerWasLostIsSentAgainAndMayBeStoredTwice) {
    // The server stores the insert, its answer never arrives: this cannot be told from an insert
    // that never arrived, so it is sent again (by libcurl itself when the kept-alive connection
    // died before any answer, else by the writer) and its rows count once; a plain MergeTree
    // keeps both copies (as docs/clickhouse.md says).
    std::string through;
    const auto relay = SlowRelay({}, through);
    ASSERT_TRUE(relay && relay->Listening());
    relay->LoseInsertAnswers(1);
    auto worker = MakeWorker(Fields, through);
    ASSERT_TRUE(worker->Write(Rows(1, 50))) << ::testing::PrintToString(FLog.Texts());
    EXPECT_EQ(worker->WrittenRows(), 50u);
    TRowList twice = Rows(1, 50);
    const TRowList again = Rows(1, 50);
    twice.insert(twice.end(), again.begin(), again.end());
    EXPECT_EQ(FInspector->RowsAsText(worker->TableName(), Fields, FieldNames), Sorted(twice));
    EXPECT_EQ(worker->HeldRows(), 0u);
}

TEST_F(ClickHouseWriterTest, ServersAreTriedInTurnWhenOneDoesNotAnswer) {
    TClickHouseSettings settings;
    std::string error;
    ASSERT_TRUE(ParseClickHouseSettings(FConnectionString, settings, error)) << error;
    const std::string silent = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
    auto worker = MakeWorker(Fields, WithItem(FConnectionString, "Server",
                                              silent + "," + settings.Servers[0].HostPort()));
    ASSERT_TRUE(worker->Write(Rows(1, 2))) << ::testing::PrintToString(FLog.Texts());
    ASSERT_TRUE(worker->Write(Rows(3, 2)));
    EXPECT_EQ(FInspector->RowsAsText(worker->TableName(), Fields, FieldNames), Sorted(Rows(1, 4)));
    // The silent server was reported once; the second batch went straight to the one that answers.
    EXPECT_EQ(ErrorLines(FLog), 1u) << ::testing::PrintToString(FLog.Texts());
    EXPECT_TRUE(FLog.Contains(silent));
}

TEST_F(ClickHouseWriterTest, StopEndsARequestThatAServerLeavesUnanswered) {
    // A listener that never accepts: connections complete in its backlog, requests go unread.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silent = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    auto worker = MakeWorker(Fields, WithItem(FConnectionString, "Server", silent));
    worker->Start();
    TRow row = Row(1);
    ASSERT_TRUE(worker->AddData(row));
    std::this_thread::sleep_for(500ms);  // the batch's first request is waiting for an answer
    const auto start = std::chrono::steady_clock::now();
    worker->Stop();
    // Well within the 120 s a request may take: the stop did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(ErrorLines(FLog), 0u) << ::testing::PrintToString(FLog.Texts());
    ::close(listener);
}

TEST_F(ClickHouseWriterTest, RefusedLoginKeepsTheBatchLogsOnceAndNeverShowsThePassword) {
    const std::string password = ExtractPassword(FConnectionString);
    const std::string wrong = "wrong-" + password.substr(0, 6) + "-x7";
    auto worker = MakeWorker(Fields, WithItem(FConnectionString, "Pwd", wrong));
    EXPECT_FALSE(worker->Write(Rows(1, 2)));
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(worker->BatchKept());
        EXPECT_FALSE(worker->Retry());
    }
    EXPECT_EQ(ErrorLines(FLog), 1u) << ::testing::PrintToString(FLog.Texts());
    auto right = MakeWorker();
    ASSERT_TRUE(right->Write(Rows(1, 2)));
    for (const std::string& text : FLog.Texts()) {
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
        EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
}

TEST_F(ClickHouseWriterTest, ConnectionTestNamesTheEngineAndItsVersion) {
    const TConnectionTestResult connected = TestDatabaseConnection(FConnectionString);
    EXPECT_TRUE(connected.Connected);
    EXPECT_EQ(connected.Message,
              "Connected to ClickHouse database engine (" + FInspector->Version() + ")");
    EXPECT_EQ(FInspector->Version(), "18.16.1");

    const TConnectionTestResult wrong =
        TestDatabaseConnection(WithItem(FConnectionString, "Pwd", "not-the-password"));
    EXPECT_FALSE(wrong.Connected);
    EXPECT_NE(wrong.Message.find("HTTP"), std::string::npos) << wrong.Message;
    EXPECT_EQ(wrong.Message.find("not-the-password"), std::string::npos) << wrong.Message;
}

TEST_F(ClickHouseWriterTest, RollupSumsTrafficPerFiveMinutesByAddressesPortsAndProtocol) {
    // V5's fields; a second stream of the same fields without rollup makes no sums.
    const THeaderList headers{{"SrcAddress", 15, fkIPv4},      {"DstAddress", 15, fkIPv4},
                              {"NumOfPkts", 10, fkDecimal, 4}, {"NumOfBytes", 10, fkDecimal, 4},
                              {"StartTime", 14, fkTime},       {"SrcPort", 5, fkDecimal, 2},
                              {"DstPort", 5, fkDecimal, 2},    {"Protocol", 3, fkDecimal, 1}};
    auto worker = MakeWorker(headers, WithItem(FConnectionString, "Rollup", "5m"));
    const TRowList first{{"10.0.0.1", "10.0.0.2", "2", "100", "20261220101500", "1000", "53", "17"},
                         {"10.0.0.1", "10.0.0.2", "3", "200", "20261220101959", "1000", "53", "17"},
                         {"10.0.0.1", "10.0.0.2", "1", "50", "20261220102000", "1000", "53", "17"},
                         {"10.0.0.3", "10.0.0.2", "1", "40", "20261220101500", "1000", "53", "6"}};
    ASSERT_TRUE(worker->Write(first)) << ::testing::PrintToString(FLog.Texts());
    ASSERT_TRUE(worker->Write({first[0]}));
    const std::string rollup = worker->TableName() + "_5m";
    EXPECT_EQ(FInspector->Engine(rollup), "SummingMergeTree");
    EXPECT_EQ(FInspector->Query(
                  "SELECT formatDateTime(Time, '%Y%m%d%H%M%S'), IPv4NumToString(Src), "
                  "IPv4NumToString(Dst), SrcPort, DstPort, Protocol, sum(Bytes), sum(Packets) "
                  "FROM " +
                  QuoteClickHouseName(rollup) +
                  " GROUP BY Time, Src, Dst, SrcPort, DstPort, Protocol ORDER BY Time, Src"),
              (std::vector<TRow>{
                  {"20261220101500", "10.0.0.1", "10.0.0.2", "1000", "53", "17", "400", "7"},
                  {"20261220101500", "10.0.0.3", "10.0.0.2", "1000", "53", "6", "40", "1"},
                  {"20261220102000", "10.0.0.1", "10.0.0.2", "1000", "53", "17", "50", "1"}}));
    auto plain = MakeWorker(headers, "", "10.5.5.5");
    ASSERT_TRUE(plain->Write({first[0]}));
    EXPECT_TRUE(FInspector->Tables(plain->TableName() + "_5m").empty());
}

TEST_F(ClickHouseWriterTest, EnrichedStreamsGetTypedColumnsBesideATableOfTheEarlierLayout) {
    // A V9 record's own fields, then the enrichment columns as the reader's host appends them.
    const THeaderList own{{"IPV4_SRC_ADDR", 15, fkIPv4},
                          {"IPV4_DST_ADDR", 15, fkIPv4},
                          {"INPUT_SNMP", 10, fkDecimal, 4},
                          {"FIRST_SWITCHED", 14, fkTime}};
    THeaderList headers = own;
    for (THeaderField& field : EnrichmentFieldsFor(own)) headers.push_back(std::move(field));
    auto enrichedRow = [](std::vector<std::string> values) {
        TRow row;
        for (const std::string& v : values) row.push_back(v);
        return row;
    };
    const TRowList rows{enrichedRow({"10.1.2.3",
                                     "203.0.113.9",
                                     "7",
                                     "20261220101500",
                                     "edge-1",
                                     "xe-0/0/7",
                                     "to the core",
                                     "100000",
                                     "",
                                     "",
                                     "0",
                                     "paris",
                                     "dc",
                                     "par1",
                                     "emea",
                                     "acme",
                                     "64500",
                                     "",
                                     "",
                                     "",
                                     "",
                                     "",
                                     "0",
                                     "FR",
                                     "NL",
                                     "64501",
                                     "64999",
                                     "Example Access",
                                     "Example Hosting",
                                     "",
                                     "64496 64497 64999",
                                     "192.0.2.254",
                                     "0",
                                     "24"}),
                        enrichedRow({"10.1.2.4", "198.51.100.1",
                                     "8",        "20261220101501",
                                     "edge-1",   "",
                                     "",         "0",
                                     "",         "",
                                     "0",        "",
                                     "",         "",
                                     "",         "",
                                     "0",        "",
                                     "",         "",
                                     "",         "",
                                     "0",        "",
                                     "",         "0",
                                     "0",        "",
                                     "",         "4294967295",
                                     "",         "",
                                     "0",        "0"})};
    // A table of the stream's earlier layout, without the columns, is left alone.
    auto plain = MakeWorker(own, "", "10.9.9.9");
    ASSERT_TRUE(plain->Write({{"10.1.2.3", "203.0.113.9", "7", "20261220101500"}}));
    for (const bool rowBinary : {false, true}) {
        SCOPED_TRACE(rowBinary ? "RowBinary" : "Native");
        auto worker = MakeWorker(headers, "", rowBinary ? "10.9.9.8" : "10.9.9.9");
        if (rowBinary) worker->InsertRowBinary();
        ASSERT_TRUE(worker->Write(rows)) << ::testing::PrintToString(FLog.Texts());
        const std::string table = worker->TableName();
        if (!rowBinary) {
            EXPECT_EQ(table, plain->TableName() + "_2");
        }
        std::map<std::string, std::string> types;
        for (const TClickHouseColumn& column : FInspector->Columns(table))
            types[column.Name] = column.Type;
        EXPECT_EQ(types["InIfSpeed"], "UInt32");
        EXPECT_EQ(types["SrcAS"], "UInt32");
        EXPECT_EQ(types["SrcNetAS"], "UInt32");
        EXPECT_EQ(types["DstASPath"], "Array(UInt32)");
        EXPECT_EQ(types["DstPrefixLen"], "UInt8");
        // LowCardinality(String) from 19.3; the test server may be older.
        EXPECT_TRUE(types["ExporterName"] == "String" ||
                    types["ExporterName"] == "LowCardinality(String)")
            << types["ExporterName"];
        EXPECT_EQ(FInspector->RowsAsText(table, headers, ColumnNames(headers)), Sorted(rows));
        EXPECT_EQ(FInspector->Value("SELECT toString(DstASPath) FROM " +
                                    QuoteClickHouseName(table) + " WHERE InIfSpeed = 100000"),
                  "[64496,64497,64999]");
    }
}

}  // namespace
}  // namespace tallowmere::testing
