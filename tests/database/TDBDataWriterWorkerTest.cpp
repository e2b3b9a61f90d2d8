// The database worker against real SQLite, PostgreSQL and MariaDB databases. Most cases drive
// WriteBatch on the test's own thread (the worker's thread is not started), so that each batch
// is exactly the rows the case gives; the reconnection cases run the worker's thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "TcpForwarder.h"
#include "enrichment/EnrichmentColumns.h"
#include "logging/LocalTimestamp.h"
#include "logging/TLogger.h"
#include "output/odbc/TDBDataWriterWorker.h"

namespace tallowmere::testing {
namespace {

using namespace std::chrono_literals;

using TDrivenDBWorker = TDrivenWorker<TDBDataWriterWorker>;

const THeaderList Fields{{"Seq", 6}, {"Bybapp Router", 15}, {"Scope: SYSTEM", 10}};
const std::vector<std::string> FieldNames{"Seq", "Bybapp Router", "Scope: SYSTEM"};

TRow Row(int seq, std::string router = "10.0.0.1", std::string scope = "1") {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", seq);
    return {text, std::move(router), std::move(scope)};
}

TRowList Rows(int first, int count) {
    TRowList rows;
    for (int i = first; i < first + count; ++i) rows.push_back(Row(i));
    return rows;
}

class DatabaseWorkerTest : public ::testing::TestWithParam<TEngine> {
  public:
    void SetUp() override {
        FConnectionString = ConnectionStringFor(GetParam(), FFolder.Path());
        if (FConnectionString.empty()) {
            if (ServersExpected()) FAIL() << "no connection string for " << EngineName(GetParam());
            GTEST_SKIP() << EngineName(GetParam()) << " server not started (run through ctest)";
        }
        FInspector = std::make_unique<TDbInspector>(FConnectionString);
        ASSERT_TRUE(FInspector->IsOpen()) << FInspector->ErrorMsg();
    }

    std::unique_ptr<TDrivenDBWorker> MakeWorker(THeaderList headers = Fields,
                                                std::string source = "10.1.2.3") {
        return std::make_unique<TDrivenDBWorker>(FConnectionString, FPrefix, std::move(source), 5,
                                                 7, std::move(headers), &FLogger);
    }

    std::vector<std::string> Tables() { return FInspector->Tables(FPrefix); }

    // Drops the worker's table and makes one of the same name with the given column clauses.
    void ReplaceTable(const std::string& table, const std::string& columns) {
        ASSERT_TRUE(FInspector->Exec("drop table " + FInspector->Quote(table)))
            << FInspector->LastError();
        ASSERT_TRUE(
            FInspector->Exec("create table " + FInspector->Quote(table) + " (" + columns + ")"))
            << FInspector->LastError();
    }

    std::string Column(const std::string& name, int size) {
        return FInspector->Quote(name) + " varchar(" + std::to_string(size) + ")";
    }
    std::string IdColumn() {
        return GetParam() == TEngine::MariaDB ? "id int not null AUTO_INCREMENT PRIMARY KEY, " : "";
    }

    TTempFolder FFolder;
    TLogCapture FLog;
    TLogger FLogger{FFolder.Str() + "/NetFlow_%s.log", &FLog};
    std::string FConnectionString;
    std::string FPrefix = UniquePrefix();
    std::unique_ptr<TDbInspector> FInspector;
};

TEST_P(DatabaseWorkerTest, CreatesTableWithQuotedColumnsAndInsertsBatch) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write({Row(1, "192.168.0.1", "2"), Row(2, "", "")}));

    const std::vector<std::string> tables = Tables();
    ASSERT_EQ(tables.size(), 1u);
    std::vector<TColumnInfo> expected{{"Seq", 6}, {"Bybapp Router", 15}, {"Scope: SYSTEM", 10}};
    // Only MySQL and MariaDB of these engines get the self-numbering key column.
    if (GetParam() == TEngine::MariaDB) expected.insert(expected.begin(), {"id", 10});
    EXPECT_EQ(FInspector->Columns(tables[0]), expected);
    EXPECT_EQ(FInspector->Rows(tables[0], FieldNames),
              (std::vector<TRow>{Row(1, "192.168.0.1", "2"), Row(2, "", "")}));
    EXPECT_TRUE(FLog.Contains("Created table \"" + tables[0] + "\""));
    EXPECT_FALSE(worker->BatchKept());
    EXPECT_EQ(worker->RecCount(), 2);
}

// Only the MySQL kind (MariaDB here) has the id column.
class MySqlKindWorkerTest : public DatabaseWorkerTest {};

TEST_P(MySqlKindWorkerTest, IdIsAKeyTheDatabaseNumbersItself) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 3)));
    const std::string table = Tables().at(0);
    EXPECT_EQ(FInspector->Rows(table, {"id", "Seq"}),
              (std::vector<TRow>{{"1", "000001"}, {"2", "000002"}, {"3", "000003"}}));
    // A second row with an id already taken is refused: the column is a key.
    EXPECT_FALSE(
        FInspector->Exec("insert into " + FInspector->Quote(table) + " (id, Seq) values (1, 'x')"));
}

TEST_P(DatabaseWorkerTest, NamesTableAfterStreamAndStartSecond) {
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto worker = MakeWorker(Fields, "[10.1.2.3]:2055 ;drop table x");
    ASSERT_TRUE(worker->Write(Rows(1, 1)));
    const auto after = std::chrono::system_clock::now();

    const std::string table = Tables().at(0);
    const std::string start = FPrefix + "10_1_2_3_7_5_";
    ASSERT_EQ(table.rfind(start, 0), 0u) << table;
    const std::string stamp = table.substr(start.size());
    EXPECT_GE(stamp, FormatLocalTimestamp(before));
    EXPECT_LE(stamp, FormatLocalTimestamp(after));
    EXPECT_EQ(stamp.size(), 14u);
}

TEST_P(DatabaseWorkerTest, LaterBatchesGoIntoTheSameTable) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 2)));
    WaitForNextSecond();
    ASSERT_TRUE(worker->Write(Rows(3, 2)));
    ASSERT_EQ(Tables().size(), 1u);
    EXPECT_EQ(FInspector->RowCount(Tables()[0]), 4u);
    EXPECT_EQ(worker->RecCount(), 4);
}

TEST_P(DatabaseWorkerTest, ValuesLongerThanTheColumnAreCut) {
    auto worker = MakeWorker({{"Seq", 6}, {"Short", 4}});
    ASSERT_TRUE(worker->Write({{"000001", "123456789"}, {"000002", "1234"}, {"000003", "12"}}));
    EXPECT_EQ(FInspector->Rows(Tables().at(0), {"Seq", "Short"}),
              (std::vector<TRow>{{"000001", "1234"}, {"000002", "1234"}, {"000003", "12"}}));
}

TEST_P(DatabaseWorkerTest, ExistingWiderTableIsReusedAndValuesCutToItsSizes) {
    auto worker = MakeWorker({{"Seq", 6}, {"Short", 4}});
    ASSERT_TRUE(worker->Write({{"000001", "1234"}}));
    const std::string table = worker->TableName();
    ReplaceTable(table, IdColumn() + Column("Seq", 6) + ", " + Column("Short", 8));

    ASSERT_TRUE(worker->Write({{"000002", "123456789abc"}}));
    EXPECT_EQ(worker->TableName(), table);
    EXPECT_EQ(Tables(), std::vector<std::string>{table});
    EXPECT_EQ(FInspector->Rows(table, {"Seq", "Short"}),
              (std::vector<TRow>{{"000002", "12345678"}}));
}

TEST_P(DatabaseWorkerTest, ColumnNamesOfAnExistingTableMatchWhateverTheirCase) {
    auto worker = MakeWorker({{"Seq", 6}, {"Short", 4}});
    ASSERT_TRUE(worker->Write({{"000001", "1234"}}));
    const std::string table = worker->TableName();
    ReplaceTable(table, IdColumn() + Column("SEQ", 6) + ", " + Column("short", 4));
    ASSERT_TRUE(worker->Write({{"000002", "5678"}}));
    EXPECT_EQ(FInspector->Rows(table, {"SEQ", "short"}), (std::vector<TRow>{{"000002", "5678"}}));
}

struct TMismatch {
    const char* Name;
    std::function<std::string(DatabaseWorkerTest&)> Columns;
};

class DatabaseMismatchTest : public DatabaseWorkerTest {};

TEST_P(DatabaseMismatchTest, UnfitTableIsReportedAndANewOneTakenInALaterSecond) {
    const std::vector<TMismatch> cases{
        {"narrower column",
         [](DatabaseWorkerTest& t) {
             return t.IdColumn() + t.Column("Seq", 6) + ", " + t.Column("Short", 3);
         }},
        {"missing column",
         [](DatabaseWorkerTest& t) {
             return t.IdColumn() + t.Column("Seq", 6) + ", " + t.Column("Other", 4);
         }},
        {"extra column",
         [](DatabaseWorkerTest& t) {
             return t.IdColumn() + t.Column("Seq", 6) + ", " + t.Column("Short", 4) + ", " +
                    t.Column("More", 4);
         }},
        {"column too few", [](DatabaseWorkerTest& t) { return t.IdColumn() + t.Column("Seq", 6); }},
    };
    for (const TMismatch& mismatch : cases) {
        SCOPED_TRACE(mismatch.Name);
        FLog.Clear();
        auto worker = MakeWorker({{"Seq", 6}, {"Short", 4}},
                                 "10.9.9." + std::to_string(&mismatch - &cases[0]));
        ASSERT_TRUE(worker->Write({{"000001", "1234"}}));
        const std::string table = worker->TableName();
        ReplaceTable(table, mismatch.Columns(*this));

        EXPECT_FALSE(worker->Write({{"000002", "5678"}}));
        EXPECT_TRUE(worker->BatchKept());
        EXPECT_TRUE(worker->TableName().empty());
        EXPECT_TRUE(WaitUntil([&] {
            return FLog.Contains("Table \"" + table +
                                 "\" exists and does not match to the correct template");
        }));

        WaitForNextSecond();
        ASSERT_TRUE(worker->Retry());
        EXPECT_NE(worker->TableName(), table);
        EXPECT_EQ(FInspector->Rows(worker->TableName(), {"Seq", "Short"}),
                  (std::vector<TRow>{{"000002", "5678"}}));
        EXPECT_EQ(FInspector->RowCount(table), 0u);
    }
}

// A stream with the enrichment columns whose table name holds a table of the record's own
// columns (the layout before the destination asked for them): the rule of any unfit table, a
// new table in a later second; its columns keep names and paths longer than their widths whole.
TEST_P(DatabaseMismatchTest, AnEnrichedStreamLeavesATableOfTheEarlierLayoutAlone) {
    const THeaderList own{{"SrcAddress", 15}, {"SrcAS", 5}};
    THeaderList headers = own;
    for (THeaderField& field : EnrichmentFieldsFor(own)) headers.push_back(std::move(field));
    std::vector<std::string> names;
    for (const THeaderField& field : headers) names.push_back(field.Name);
    TRow row{"10.0.0.1", "64500"};
    for (std::size_t i = own.size(); i < headers.size(); ++i) {
        const std::string& name = headers[i].Name;
        if (name == "SrcNetName") {
            row.push_back(
                "a network whose name is longer than the thirty-two characters of its width");
        } else if (name == "SrcASPath") {
            std::string path = "4200000000";
            for (unsigned as = 1; as < 40; ++as) {
                path += ' ';
                path += std::to_string(4200000000u + as);
            }
            row.push_back(path);
        } else {
            row.push_back(headers[i].Kind == TFieldKind::fkDecimal ? "1" : "x");
        }
    }
    auto worker = MakeWorker(headers, "10.9.8.1");
    ASSERT_TRUE(worker->Write({row}));
    const std::string table = worker->TableName();
    EXPECT_EQ(FInspector->Rows(table, names), (std::vector<TRow>{row}));
    std::string earlier = IdColumn();
    for (const THeaderField& field : own) {
        if (&field != &own.front()) earlier += ", ";
        earlier += Column(field.Name, field.Width);
    }
    ReplaceTable(table, earlier);

    EXPECT_FALSE(worker->Write({row}));
    EXPECT_TRUE(WaitUntil([&] {
        return FLog.Contains("Table \"" + table +
                             "\" exists and does not match to the correct template");
    }));
    WaitForNextSecond();
    ASSERT_TRUE(worker->Retry());
    EXPECT_NE(worker->TableName(), table);
    EXPECT_EQ(FInspector->Rows(worker->TableName(), names), (std::vector<TRow>{row}));
    EXPECT_EQ(FInspector->RowCount(table), 0u);
}

TEST_P(DatabaseWorkerTest, BatchThatPassesTheLimitStaysWholeAndTheNextStartsANewTable) {
    auto worker = MakeWorker();
    worker->SetRecordLimit(5);
    ASSERT_TRUE(worker->Write(Rows(1, 3)));
    const std::string first = worker->TableName();
    ASSERT_TRUE(worker->Write(Rows(4, 2)));  // 5 records: not past the limit
    EXPECT_EQ(worker->TableName(), first);
    ASSERT_TRUE(worker->Write(Rows(6, 3)));  // 8 records: past it, written whole
    EXPECT_TRUE(worker->TableName().empty());
    EXPECT_EQ(worker->RecCount(), 0);
    EXPECT_EQ(FInspector->RowCount(first), 8u);

    WaitForNextSecond();
    ASSERT_TRUE(worker->Write(Rows(9, 1)));
    const std::vector<std::string> tables = Tables();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_NE(worker->TableName(), first);
    EXPECT_EQ(FInspector->Rows(worker->TableName(), {"Seq"}), (std::vector<TRow>{{"000009"}}));
}

std::vector<TRow> SeqRows(std::initializer_list<int> seqs) {
    std::vector<TRow> rows;
    for (int seq : seqs) rows.push_back({Row(seq)[0]});
    return rows;
}

TEST_P(DatabaseWorkerTest, ARowTheEngineRefusesCostsOnlyItselfAndIsCountedOnce) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 2)));
    const std::string table = worker->TableName();
    ASSERT_TRUE(FInspector->RejectValue(GetParam(), table, "Seq", "000005"))
        << FInspector->LastError();

    EXPECT_FALSE(worker->Write(Rows(3, 5)));  // 3, 4, 6 and 7 go in; 5 is refused
    EXPECT_FALSE(worker->BatchKept());
    EXPECT_EQ(worker->RecCount(), 6);
    EXPECT_EQ(worker->TableName(), table);
    EXPECT_EQ(FInspector->Rows(table, {"Seq"}), SeqRows({1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(worker->WrittenRows(), 6u);
    EXPECT_EQ(worker->FailedRows(), 1u);
    const auto refusals = [&] {
        std::size_t n = 0;
        for (const std::string& text : FLog.Texts())
            if (text.find("1 of 5 rows of a batch were refused by the database and are lost: ") !=
                std::string::npos)
                ++n;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return refusals() == 1; })) << "no refusal logged";

    // The connection still serves the next batch.
    ASSERT_TRUE(worker->Write(Rows(8, 2)));
    EXPECT_EQ(FInspector->RowCount(table), 8u);
    EXPECT_EQ(worker->RecCount(), 8);
    EXPECT_EQ(refusals(), 1u);
}

TEST_P(DatabaseWorkerTest, ARefusedFirstRowLeavesTheRestOfTheBatchStored) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 1)));
    const std::string table = worker->TableName();
    ASSERT_TRUE(FInspector->RejectValue(GetParam(), table, "Seq", "000002"));
    EXPECT_FALSE(worker->Write(Rows(2, 3)));
    EXPECT_EQ(FInspector->Rows(table, {"Seq"}), SeqRows({1, 3, 4}));
    EXPECT_EQ(worker->FailedRows(), 1u);
}

TEST_P(DatabaseWorkerTest, ARefusedRowDeepInAFullBatchIsTheOnlyOneMissing) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 1)));
    const std::string table = worker->TableName();
    ASSERT_TRUE(FInspector->RejectValue(GetParam(), table, "Seq", "007501"))
        << FInspector->LastError();
    EXPECT_FALSE(worker->Write(Rows(2, 9999)));  // all but 7501 go in
    EXPECT_EQ(FInspector->RowCount(table), 9999u);
    const std::vector<TRow> stored = FInspector->Rows(table, {"Seq"});
    EXPECT_EQ(std::count(stored.begin(), stored.end(), TRow{"007501"}), 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), TRow{"007502"}), 1);
    EXPECT_EQ(worker->WrittenRows(), 9999u);
    EXPECT_EQ(worker->FailedRows(), 1u);
}

TEST_P(DatabaseWorkerTest, ValuesArriveExactlyWhateverCharactersTheyHold) {
    const std::vector<TRow> rows{
        Row(1, "a\"b", "c\\d"), Row(2, "{x,y}", "NULL"), Row(3, "'; drop", "\\\""),
        Row(4, "", " lead"),    Row(5, "tail ", ","),    Row(6, "(?,?)", "$1"),
    };
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(rows));
    std::vector<TRow> expected = rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FInspector->Rows(Tables().at(0), FieldNames), expected);
}

TEST_P(DatabaseWorkerTest, ShortRowsLeaveTheirMissingFieldsEmpty) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write({Row(1, "a", "b"), {"000002"}}));
    EXPECT_EQ(FInspector->Rows(Tables().at(0), FieldNames),
              (std::vector<TRow>{Row(1, "a", "b"), {"000002", "<NULL>", "<NULL>"}}));
}

TEST_P(DatabaseWorkerTest, FullBatchOfTenThousandRowsGoesIn) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 10000)));
    EXPECT_EQ(FInspector->RowCount(Tables().at(0)), 10000u);
}

TEST_P(DatabaseWorkerTest, WorkerThreadWritesQueuedRows) {
    auto worker = MakeWorker();
    worker->Start();
    for (int i = 1; i <= 50; ++i) {
        TRow row = Row(i);
        ASSERT_TRUE(worker->AddData(row));
    }
    ASSERT_TRUE(WaitUntil([&] {
        const auto tables = Tables();
        return tables.size() == 1 && FInspector->RowCount(tables[0]) == 50;
    }));
    worker->Stop();
}

// PostgreSQL lets a trigger end its own session, which breaks the connection in the middle
// of an insert.
class PostgreSqlWorkerTest : public DatabaseWorkerTest {};

TEST_P(PostgreSqlWorkerTest, ConnectionLostDuringAnInsertKeepsTheWholeBatchForTheRetry) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->Write(Rows(1, 2)));
    const std::string table = worker->TableName();
    const std::string function = FInspector->Quote(table + "_end");
    ASSERT_TRUE(FInspector->Exec(
        "create function " + function +
        "() returns trigger language plpgsql as $$ begin "
        "if new.\"Seq\" = '000005' then perform pg_terminate_backend(pg_backend_pid()); end if; "
        "return new; end $$"))
        << FInspector->LastError();
    ASSERT_TRUE(FInspector->Exec("create trigger " + FInspector->Quote(table + "_tg") +
                                 " before insert on " + FInspector->Quote(table) +
                                 " for each row execute function " + function + "()"))
        << FInspector->LastError();

    EXPECT_FALSE(worker->Write(Rows(3, 5)));
    EXPECT_TRUE(worker->BatchKept());
    EXPECT_EQ(FInspector->RowCount(table), 2u);

    ASSERT_TRUE(FInspector->Exec("drop trigger " + FInspector->Quote(table + "_tg") + " on " +
                                 FInspector->Quote(table)));
    ASSERT_TRUE(worker->Retry());
    EXPECT_EQ(worker->TableName(), table);
    EXPECT_EQ(
        FInspector->Rows(table, {"Seq"}),
        (std::vector<TRow>{
            {"000001"}, {"000002"}, {"000003"}, {"000004"}, {"000005"}, {"000006"}, {"000007"}}));
    EXPECT_EQ(worker->RecCount(), 7);
}

// The connection string with its port replaced (PostgreSQL and MariaDB) or its database in a
// folder that does not exist yet (SQLite).
std::string WithPort(const std::string& connection, std::uint16_t port) {
    const std::size_t start = connection.find("Port=") + 5;
    const std::size_t end = connection.find(';', start);
    return connection.substr(0, start) + std::to_string(port) + connection.substr(end);
}

std::uint16_t PortOf(const std::string& connection) {
    const std::size_t start = connection.find("Port=") + 5;
    return static_cast<std::uint16_t>(std::stoi(connection.substr(start)));
}

TEST_P(DatabaseWorkerTest, UnreachableDatabaseIsRetriedWithoutLosingTheBatch) {
    std::string connection;
    std::uint16_t port = 0;
    const std::string sqliteFolder = FFolder.Str() + "/later";
    if (GetParam() == TEngine::SQLite) {
        connection = "Driver=SQLite3;Database=" + sqliteFolder + "/flows.db";
    } else {
        port = UnusedLoopbackPort();
        connection = WithPort(FConnectionString, port);
    }
    auto worker =
        std::make_unique<TDrivenDBWorker>(connection, FPrefix, "10.1.2.3", 5, 7, Fields, &FLogger);
    EXPECT_FALSE(worker->Write(Rows(1, 3)));
    EXPECT_TRUE(worker->BatchKept());
    EXPECT_TRUE(worker->TableName().empty());
    EXPECT_FALSE(worker->Retry());
    EXPECT_TRUE(worker->BatchKept());
    EXPECT_TRUE(WaitUntil([&] { return FLog.Contains("[E]"); })) << "no error logged";
    EXPECT_TRUE(Tables().empty());

    // The worker's own thread keeps retrying the kept batch and its next rows queue up.
    worker->Start();
    for (int i = 4; i <= 6; ++i) {
        TRow row = Row(i);
        ASSERT_TRUE(worker->AddData(row));
    }
    std::this_thread::sleep_for(300ms);
    std::unique_ptr<TTcpForwarder> forwarder;
    if (GetParam() == TEngine::SQLite) {
        ASSERT_EQ(::mkdir(sqliteFolder.c_str(), 0700), 0);
    } else {
        forwarder = std::make_unique<TTcpForwarder>(port, PortOf(FConnectionString));
        ASSERT_TRUE(forwarder->Listening());
    }
    std::unique_ptr<TDbInspector> inspector =
        GetParam() == TEngine::SQLite ? std::make_unique<TDbInspector>(connection) : nullptr;
    TDbInspector& look = inspector ? *inspector : *FInspector;
    ASSERT_TRUE(WaitUntil([&] {
        const auto tables = look.Tables(FPrefix);
        return tables.size() == 1 && look.RowCount(tables[0]) == 6;
    }));
    EXPECT_EQ(look.Rows(look.Tables(FPrefix)[0], {"Seq"}),
              (std::vector<TRow>{
                  {"000001"}, {"000002"}, {"000003"}, {"000004"}, {"000005"}, {"000006"}}));
    worker->Stop();
}

// Streams whose tables an engine could not make or keep apart unless their names and layouts are
// fitted to it.
TEST_P(DatabaseWorkerTest, NamesTooLongForTheEngineStayApartPerStream) {
    const std::string source = "0000:0000:0000:0000:0000:ffff:192.168.100.200";
    std::vector<std::unique_ptr<TDrivenDBWorker>> workers;
    for (int sender : {65534, 65535})
        workers.push_back(std::make_unique<TDrivenDBWorker>(FConnectionString, FPrefix, source, 10,
                                                            sender, Fields, &FLogger));
    WaitForNextSecond();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(workers[i]->Write(Rows(i * 10, 2))) << i;
    const std::vector<std::string> tables = Tables();
    ASSERT_EQ(tables.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string& table = workers[i]->TableName();
        // PostgreSQL keeps 63 characters of a name, MariaDB 64.
        if (GetParam() != TEngine::SQLite) {
            EXPECT_LE(table.size(), GetParam() == TEngine::PostgreSQL ? 63u : 64u) << table;
        }
        EXPECT_EQ(FInspector->Rows(table, FieldNames), Rows(i * 10, 2)) << table;
    }
    EXPECT_NE(workers[0]->TableName(), workers[1]->TableName());
    // SQLite takes long names: there the specified name stays.
    if (GetParam() == TEngine::SQLite) {
        EXPECT_EQ(workers[0]->TableName().rfind(
                      FPrefix + "00000000000000000000ffff192_168_100_200_65534_10_", 0),
                  0u);
    }
}

TEST_P(DatabaseWorkerTest, EmptyAndRepeatedFieldsGetColumnsOfTheirOwn) {
    const THeaderList headers{{"IN_BYTES", 10}, {"PADDING", 0}, {"IN_BYTES", 10}, {"in_bytes", 4}};
    auto worker = MakeWorker(headers);
    ASSERT_TRUE(worker->Write({{"1", "", "2", "3"}, {"40", "", "50", "60"}}))
        << FLog.Texts().back();
    const std::string table = Tables().at(0);
    EXPECT_EQ(FInspector->Rows(table, {"IN_BYTES", "PADDING", "IN_BYTES_2", "in_bytes_3"}),
              (std::vector<TRow>{{"1", "", "2", "3"}, {"40", "", "50", "60"}}));
    // A later batch checks the table it made and goes on into it.
    ASSERT_TRUE(worker->Write({{"7", "", "8", "9"}}));
    EXPECT_EQ(Tables().size(), 1u);
    EXPECT_EQ(FInspector->RowCount(table), 3u);
}

TEST_P(DatabaseWorkerTest, TemplatesWiderThanARowGetATableThatHoldsThem) {
    for (const auto& [count, width] : {std::pair{100, 200}, std::pair{300, 10}}) {
        THeaderList headers;
        TRow row;
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            headers.push_back({"FIELD_" + std::to_string(i), width});
            names.push_back("FIELD_" + std::to_string(i));
            row.push_back(
                std::string(static_cast<std::size_t>(width), static_cast<char>('a' + i % 26)));
        }
        auto worker = std::make_unique<TDrivenDBWorker>(FConnectionString, FPrefix, "10.9.9.9", 9,
                                                        count, headers, &FLogger);
        ASSERT_TRUE(worker->Write({row})) << count << ": " << FLog.Texts().back();
        ASSERT_TRUE(worker->Write({row})) << count << " again: " << FLog.Texts().back();
        EXPECT_EQ(FInspector->Rows(worker->TableName(), names), (std::vector<TRow>{row, row}));
    }
}

TEST_P(DatabaseWorkerTest, APasswordWithSemicolonBraceAndQuoteConnects) {
    if (GetParam() == TEngine::SQLite) GTEST_SKIP() << "SQLite has no login";
    const std::string password = "p;w}d\"x" + UniquePrefix();
    const std::string user = "tm_" + UniquePrefix().substr(2, 8);
    if (GetParam() == TEngine::PostgreSQL) {
        ASSERT_TRUE(FInspector->Exec("create role " + user + " login password '" + password + "'"))
            << FInspector->LastError();
        ASSERT_TRUE(FInspector->Exec("grant create on schema public to " + user));
    } else {
        ASSERT_TRUE(FInspector->Exec("create user '" + user + "'@'127.0.0.1' identified by '" +
                                     password + "'"))
            << FInspector->LastError();
        ASSERT_TRUE(FInspector->Exec("grant all on tallowmere.* to '" + user + "'@'127.0.0.1'"))
            << FInspector->LastError();
    }
    // The configuration keeps such a password as a quoted item, inner quotes as \".
    std::string escaped;
    for (char c : password) {
        if (c == '"') escaped += '\\';
        escaped += c;
    }
    const std::string base = FConnectionString.substr(0, FConnectionString.find(";Uid="));
    FConnectionString = base + ";Uid=" + user + ";\"Pwd=" + escaped + "\"";
    auto worker = MakeWorker();
    EXPECT_TRUE(worker->Write(Rows(1, 2))) << FLog.Texts().back();
    EXPECT_EQ(FInspector->RowCount(worker->TableName()), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseWorkerTest, ::testing::ValuesIn(AllEngines()),
                         [](const auto& info) { return EngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, MySqlKindWorkerTest, ::testing::Values(TEngine::MariaDB),
                         [](const auto& info) { return EngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, PostgreSqlWorkerTest, ::testing::Values(TEngine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, DatabaseMismatchTest, ::testing::ValuesIn(AllEngines()),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
}  // namespace tallowmere::testing
