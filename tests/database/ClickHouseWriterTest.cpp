// The ClickHouse writer against the real ClickHouse servers of the test run: one server alone,
// two servers as the shards of a cluster, and one that is stopped and started again. Most cases
// drive WriteBatch on the test's own thread, so that each batch is exactly the rows the case
// gives; the fault case runs the worker's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClickHouseTestSupport.h"
#include "DatabaseTestSupport.h"
#include "TcpForwarder.h"
#include "config/Masking.h"
#include "text/SplitString.h"
#include "logging/TLogger.h"
#include "output/ConnectionTest.h"
#include "output/TClickHouseDataWriterWorker.h"

namespace tallowmere::testing {
namespace {

using namespace std::chrono_literals;

using TDrivenClickHouseWorker = TDrivenWorker<TClickHouseDataWriterWorker>;

const THeaderList Fields{{"Seq", 6}, {"StartTime", 14}, {"Scope: SYSTEM", 10}};
const std::vector<std::string> FieldNames{"Seq", "StartTime", "Scope: SYSTEM"};

TRow Row(int seq, std::string start = "20261220101500", std::string scope = "1") {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", seq);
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
    TLogger FLogger{FFolder.Path() + "/NetFlow_%s.log", &FLog};
    std::string FConnectionString;
    std::string FPrefix = UniquePrefix();
    std::unique_ptr<TClickHouseInspector> FInspector;
};

TEST_F(ClickHouseWriterTest, CreatesStringColumnsOrderedByStartTimeAndValuesArriveExactly) {
    const THeaderList odd{
        {"Seq", 6}, {"StartTime", 14}, {"Scope: SYSTEM", 10}, {"back`quote\\slash", 8}};
    auto worker = MakeWorker(odd);
    const TRowList rows{{"000001", "20261220101500", "a,b", "q\"uote"},
                        {"000002", "", "\\N", "  blanks  "},
                        {"000003", "x", "line\r\nbreak", "tab\there"},
                        {"000004", "20261220101501", "\xc3\xa9t\xc3\xa9", "'single'"},
                        {"000005", "NULL", "", ""}};
    ASSERT_TRUE(worker->Write(rows)) << ::testing::PrintToString(FLog.Texts());

    const std::vector<std::string> tables = Tables();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0], worker->TableName());
    const auto columns = FInspector->Columns(tables[0]);
    ASSERT_EQ(columns.size(), odd.size());
    for (std::size_t i = 0; i < odd.size(); ++i) {
        EXPECT_EQ(columns[i].Name, odd[i].Name);
        EXPECT_EQ(columns[i].Type, "String");
    }
    EXPECT_EQ(FInspector->Engine(tables[0]), "MergeTree");
    EXPECT_EQ(FInspector->SortingKey(tables[0]), "StartTime");
    EXPECT_EQ(
        FInspector->Rows(tables[0], {"Seq", "StartTime", "Scope: SYSTEM", "back`quote\\slash"}),
        Sorted(rows));
    EXPECT_TRUE(FLog.Contains("Created table \"" + tables[0] + "\""));
    EXPECT_FALSE(worker->BatchKept());
    EXPECT_EQ(worker->RecCount(), 5);
}

TEST_F(ClickHouseWriterTest, StreamsWithoutAStartTimeAndShortRows) {
    // A V9 stream orders by its FIRST_SWITCHED; an options stream has no start time.
    struct TCase {
        THeaderList Headers;
        std::string SortingKey;
    };
    const std::vector<TCase> cases{{{{"SRC", 15}, {"FIRST_SWITCHED", 14}}, "FIRST_SWITCHED"},
                                   {{{"SYSTEM", 10}, {"INTERFACE", 10}}, ""}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto worker = MakeWorker(cases[i].Headers, "", "10.7.7." + std::to_string(i));
        ASSERT_TRUE(worker->Write({{"a", "b"}, {"only"}, {"x", "y", "beyond the header"}}));
        const std::string table = worker->TableName();
        EXPECT_EQ(FInspector->SortingKey(table), cases[i].SortingKey);
        EXPECT_EQ(FInspector->Rows(table, {cases[i].Headers[0].Name, cases[i].Headers[1].Name}),
                  (std::vector<TRow>{{"a", "b"}, {"only", ""}, {"x", "y"}}));
    }
}

TEST_F(ClickHouseWriterTest, RepeatedFieldNamesGetColumnsOfTheirOwn) {
    // A V9 template may carry a field type twice.
    auto worker = MakeWorker({{"IN_BYTES", 10}, {"FIRST_SWITCHED", 14}, {"IN_BYTES", 10}});
    ASSERT_TRUE(worker->Write({{"1", "20261220101500", "2"}}))
        << ::testing::PrintToString(FLog.Texts());
    const std::string table = worker->TableName();
    std::vector<std::string> names;
    for (const TClickHouseColumn& column : FInspector->Columns(table)) names.push_back(column.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"IN_BYTES", "FIRST_SWITCHED", "IN_BYTES_2"}));
    EXPECT_EQ(FInspector->Rows(table, names), (std::vector<TRow>{{"1", "20261220101500", "2"}}));
    ASSERT_TRUE(worker->Write({{"3", "20261220101501", "4"}}));  // the table fits its stream
    EXPECT_EQ(FInspector->RowCount(table), 2u);
}

TEST_F(ClickHouseWriterTest, BatchThatPassesTheLimitStaysWholeAndTheNextStartsANewTable) {
    auto worker = MakeWorker();
    worker->SetRecordLimit(5);
    ASSERT_TRUE(worker->Write(Rows(1, 3)));
    const std::string first = worker->TableName();
    ASSERT_TRUE(worker->Write(Rows(4, 3)));  // 6 > 5: written whole into the first table
    EXPECT_TRUE(worker->TableName().empty());
    EXPECT_EQ(worker->RecCount(), 0);
    WaitForNextSecond();
    ASSERT_TRUE(worker->Write(Rows(7, 2)));
    const std::vector<std::string> tables = Tables();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], first);
    EXPECT_EQ(FInspector->Rows(first, FieldNames), Sorted(Rows(1, 6)));
    EXPECT_EQ(FInspector->Rows(tables[1], FieldNames), Sorted(Rows(7, 2)));
}

TEST_F(ClickHouseWriterTest, ExistingTablesAreReusedWhenTheyFitAndReplacedWhenNot) {
    struct TCase {
        const char* Name;
        std::string Columns;
        bool Fits;
    };
    const std::vector<TCase> cases{
        {"nullable strings", "`Seq` Nullable(String), `StartTime` String, `Scope: SYSTEM` String",
         true},
        {"other column order", "`Scope: SYSTEM` String, `Seq` String, `StartTime` String", true},
        {"number column", "`Seq` UInt32, `StartTime` String, `Scope: SYSTEM` String", false},
        {"missing column", "`Seq` String, `StartTime` String", false},
        {"extra column", "`Seq` String, `StartTime` String, `Scope: SYSTEM` String, `More` String",
         false},
        {"names in other case", "`SEQ` String, `StartTime` String, `Scope: SYSTEM` String", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        FLog.Clear();
        auto worker = MakeWorker(Fields, "", "10.9.9." + std::to_string(i));
        ASSERT_TRUE(worker->Write(Rows(1, 1)));
        const std::string table = worker->TableName();
        ASSERT_TRUE(FInspector->Exec("DROP TABLE " + QuoteClickHouseName(table)));
        ASSERT_TRUE(FInspector->Exec("CREATE TABLE " + QuoteClickHouseName(table) + " (" +
                                     cases[i].Columns + ") ENGINE = Log"))
            << FInspector->LastError();

        // The first insert after the change may be taken (a fitting table) or refused; a refused
        // batch stays, the table is looked at again, and a table that does not fit is left.
        bool written = worker->Write(Rows(2, 1));
        if (cases[i].Fits) {
            EXPECT_TRUE(written) << ::testing::PrintToString(FLog.Texts());
            EXPECT_EQ(FInspector->RowCount(table), 1u);
            continue;
        }
        for (int pass = 0; pass < 3 && !written; ++pass) {
            EXPECT_TRUE(worker->BatchKept());
            if (worker->TableName().empty()) WaitForNextSecond();
            written = worker->Retry();
        }
        ASSERT_TRUE(written) << ::testing::PrintToString(FLog.Texts());
        EXPECT_TRUE(FLog.Contains("Table \"" + table +
                                  "\" exists and does not match to the correct template"));
        EXPECT_NE(worker->TableName(), table);
        EXPECT_EQ(FInspector->Rows(worker->TableName(), FieldNames), Sorted(Rows(2, 1)));
    }
}

TEST_F(ClickHouseWriterTest, ClusterSpreadsRowsOverBothShardsThroughADistributedTable) {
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
    }
    // The server that took an insert forwards the other shard's rows in the background.
    ASSERT_TRUE(WaitUntil([&] { return shard1.RowCount(table) == all.size(); }))
        << shard1.RowCount(table);
    EXPECT_EQ(shard1.Rows(table, FieldNames), Sorted(all));
    EXPECT_EQ(shard2.Rows(table, FieldNames), Sorted(all));
    const std::size_t on1 = shard1.RowCount(local), on2 = shard2.RowCount(local);
    EXPECT_GT(on1, 0u);
    EXPECT_GT(on2, 0u);
    EXPECT_EQ(on1 + on2, all.size());
}

TEST_F(ClickHouseWriterTest, ServerStoppedInTheMiddleOfARunLosesNothing) {
    const std::string connection = ServerSetting("TM_CH_FAULT_CONNECTION");
    const std::string name = ServerSetting("TM_CH_FAULT_NAME");
    ASSERT_FALSE(connection.empty());
    TClickHouseInspector inspector(connection);
    ASSERT_TRUE(inspector.IsOpen()) << inspector.LastError();

    auto worker = MakeWorker(Fields, connection);
    worker->Start();
    TRowList sent;
    const auto queue = [&](int first, int count) {
        for (TRow& row : Rows(first, count)) {
            sent.push_back(row);
            ASSERT_TRUE(worker->AddData(row));
        }
    };
    const auto stored = [&] {
        const auto tables = inspector.Tables(FPrefix);
        if (tables.size() != 1) return std::set<TRow>();
        const auto rows = inspector.Rows(tables[0], FieldNames);
        return std::set<TRow>(rows.begin(), rows.end());
    };
    queue(1, 300);
    ASSERT_TRUE(WaitUntil([&] { return stored().size() == 300; }))
        << ::testing::PrintToString(FLog.Texts());

    ASSERT_TRUE(ClickHouseServerAction("stop-clickhouse", name));
    ASSERT_FALSE(inspector.IsOpen());
    queue(301, 300);
    ASSERT_TRUE(WaitUntil([&] { return ErrorLines(FLog) > 0; }));
    std::this_thread::sleep_for(1s);  // about ten more passes find no server
    queue(601, 300);
    ASSERT_TRUE(ClickHouseServerAction("start-clickhouse", name));

    ASSERT_TRUE(WaitUntil([&] { return stored().size() == sent.size(); }, 60s))
        << ::testing::PrintToString(FLog.Texts());
    EXPECT_EQ(stored(), std::set<TRow>(sent.begin(), sent.end()));
    // The failure is logged when it starts, not on every pass.
    EXPECT_GE(ErrorLines(FLog), 1u);
    EXPECT_LE(ErrorLines(FLog), 2u) << ::testing::PrintToString(FLog.Texts());
    EXPECT_TRUE(FLog.Contains("takes rows again")) << ::testing::PrintToString(FLog.Texts());
    worker->Stop();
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
    EXPECT_EQ(FInspector->Rows(worker->TableName(), FieldNames), Sorted(Rows(1, 4)));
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

}  // namespace
}  // namespace tallowmere::testing
