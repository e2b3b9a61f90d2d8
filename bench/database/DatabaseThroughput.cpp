// Rows per second of the database worker into each engine on loopback, with V5-shaped rows:
// - batches: the worker's WriteBatch on full 10,000-row batches (table check, one bulk insert in
//   the engine's form, one transaction per batch);
// - thread: the worker's own thread fed through AddData as fast as it takes rows, until every
//   row is in the table (refused rows are offered again);
// - per-row autocommit: one execute per row, each its own transaction, for comparison.
// ClickHouse goes through its own writer (Native inserts of up to 100,000 rows, up to four in
// flight; the batches' rows count once every insert was answered); per-row inserts are
// not what ClickHouse is made for and are not measured there.
//
// Usage: bench_database [--rows N] [--servers FILE] [--sqlite-options OPTIONS]
// FILE is what "scripts/db-servers.sh start DIR" writes (DIR/servers.env); without it only
// SQLite is measured. OPTIONS are appended to the SQLite connection string (for example
// ";JournalMode=WAL;SyncPragma=NORMAL", as the figures were measured).
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "decoding/fixed/RecordLayouts.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "output/clickhouse/ClickHouseStatements.h"
#include "output/clickhouse/TClickHouseDataWriterWorker.h"
#include "output/odbc/TDBDataWriterWorker.h"
#include "platform/ClickHouseHttp.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcStatement.h"
#include "tests/support/TTempFolder.h"

namespace tallowmere {
namespace {

using Clock = std::chrono::steady_clock;

// The worker with its batch handed in, as the worker thread would hand it.
template <typename TWorker>
class TBenchWorker : public TWorker {
  public:
    using TWorker::TWorker;
    bool Write(TRowList rows) {
        this->FWriteBuffer = std::make_unique<TRowList>(std::move(rows));
        return this->WriteBatch();
    }
    // Waits until what the writer handed on to its insert threads was answered.
    void Finish() {
        if constexpr (std::is_same_v<TWorker, TClickHouseDataWriterWorker>) {
            this->SendCollected();
            const auto start = Clock::now();
            while (this->HeldRows() > 0 && Clock::now() - start < std::chrono::minutes(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

THeaderList V5Header() {
    THeaderList header;
    for (const TColumn& column : V5Record.Columns) header.push_back({column.Name, column.Width});
    return header;
}

std::vector<TRow> MakeRows(const THeaderList& header, std::size_t count) {
    std::mt19937 random(42);
    std::vector<TRow> rows(count);
    for (TRow& row : rows) {
        for (const THeaderField& field : header) {
            std::string value = std::to_string(random());
            if (static_cast<int>(value.size()) > field.Width) value.resize(field.Width);
            row.push_back(std::move(value));
        }
    }
    return rows;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::size_t CountClickHouseRows(const std::string& connection, const std::string& prefix) {
    TClickHouseSettings settings;
    std::string error;
    if (!ParseClickHouseSettings(connection, settings, error)) return 0;
    TClickHouseHttp server(settings.Servers.at(0), std::chrono::seconds(30),
                           std::chrono::seconds(60));
    // Active parts only, so that parts being merged are not counted twice.
    const std::string query =
        "SELECT sum(rows) FROM system.parts WHERE active AND database = currentDatabase() AND "
        "startsWith(table, " +
        ClickHouseLiteral(prefix) + ")";
    if (server.Post(query, {}) != TClickHouseHttp::TResult::Ok) return 0;
    return std::strtoull(server.Response().c_str(), nullptr, 10);
}

std::size_t CountRows(const std::string& connection, const std::string& prefix) {
    if (IsClickHouseConnectionString(connection)) return CountClickHouseRows(connection, prefix);
    TOdbcConnection conn;
    if (!conn.Open(connection, std::chrono::seconds(30))) return 0;
    TOdbcStatement tables(conn);
    SQLCHAR type[] = "TABLE";
    std::vector<std::string> names;
    if (SQL_SUCCEEDED(
            SQLTables(tables.Handle(), nullptr, 0, nullptr, 0, nullptr, 0, type, SQL_NTS)))
        while (tables.Fetch() == TOdbcStatement::TFetch::Row) {
            std::string name;
            bool isNull = false;
            tables.GetText(3, name, isNull);
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
    const std::string quote = conn.InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
    std::size_t total = 0;
    for (const std::string& name : names) {
        TOdbcStatement count(conn);
        std::string value;
        bool isNull = false;
        if (count.ExecDirect("select count(*) from " + quote + name + quote) &&
            count.Fetch() == TOdbcStatement::TFetch::Row && count.GetText(1, value, isNull))
            total += std::stoull(value);
    }
    return total;
}

std::string Prefix(const char* kind) {
    return std::string("B") + kind + std::to_string(std::random_device()() % 1000000) + "_";
}

template <typename TWorker>
double BatchesRate(const std::string& connection, const std::vector<TRow>& rows) {
    const std::string prefix = Prefix("b");
    TBenchWorker<TWorker> worker(connection, prefix, "10.0.0.1", 5, 0, V5Header(), nullptr);
    const auto start = Clock::now();
    for (std::size_t first = 0; first < rows.size(); first += MaxPendingRows) {
        const std::size_t end = std::min(rows.size(), first + MaxPendingRows);
        if (!worker.Write(TRowList(rows.begin() + first, rows.begin() + end))) return 0;
    }
    worker.Finish();
    const double seconds = Seconds(start);
    return CountRows(connection, prefix) == rows.size() ? rows.size() / seconds : 0;
}

template <typename TWorker>
double ThreadRate(const std::string& connection, const std::vector<TRow>& rows,
                  std::size_t& refused) {
    const std::string prefix = Prefix("t");
    TWorker worker(connection, prefix, "10.0.0.1", 5, 0, V5Header(), nullptr);
    worker.Start();
    refused = 0;
    const auto start = Clock::now();
    for (const TRow& source : rows) {
        TRow row = source;
        while (!worker.AddData(row)) {
            ++refused;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    while (worker.PendingCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The last batch is in flight once nothing is pending; wait for it in the table.
    while (CountRows(connection, prefix) < rows.size()) {
        if (Seconds(start) > 600) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rows.size() / Seconds(start);
}

double PerRowRate(const std::string& connection, const std::vector<TRow>& rows) {
    TOdbcConnection conn;
    if (!conn.Open(connection, std::chrono::seconds(30))) return 0;
    const std::string quote = conn.InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
    const std::string table = quote + Prefix("r") + "autocommit" + quote;
    const THeaderList header = V5Header();
    std::string create = "create table " + table + " (", insert = "insert into " + table + " (",
                marks;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string sep = i == 0 ? "" : ",";
        create += sep + quote + header[i].Name + quote + " varchar(" +
                  std::to_string(header[i].Width) + ")";
        insert += sep + quote + header[i].Name + quote;
        marks += sep + "?";
    }
    TOdbcStatement make(conn);
    if (!make.ExecDirect(create + ")")) return 0;
    TOdbcStatement stmt(conn);
    if (!stmt.Prepare(insert + ") values (" + marks + ")")) return 0;
    std::vector<std::size_t> widths;
    for (const THeaderField& field : header)
        widths.push_back(static_cast<std::size_t>(field.Width));
    TOdbcTextParameters params;
    params.Reset(rows.size(), widths);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t i = 0; i < header.size(); ++i) params.Set(r, i, rows[r][i]);
    const auto start = Clock::now();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (!stmt.BindTextParameters(params, r, 1, widths) || !stmt.ExecutePrepared()) return 0;
    return rows.size() / Seconds(start);
}

std::string Setting(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

}  // namespace
}  // namespace tallowmere

int main(int argc, char** argv) {
    using namespace tallowmere;
    std::size_t rowCount = 200000;
    std::string servers, sqliteOptions;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rows") rowCount = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--servers") servers = argv[i + 1];
        if (option == "--sqlite-options") sqliteOptions = argv[i + 1];
    }
    const test::TTempFolder folder("tallowmere-bench-", "/tmp");
    struct TEngine {
        const char* Name;
        std::string Connection;
    };
    std::vector<TEngine> engines{
        {"SQLite", "Driver=SQLite3;Database=" + folder.File("flows.db") + sqliteOptions}};
    if (!servers.empty()) {
        engines.push_back({"PostgreSQL", Setting(servers, "TM_PG_CONNECTION")});
        engines.push_back({"MariaDB", Setting(servers, "TM_MARIADB_CONNECTION")});
        engines.push_back({"ClickHouse", Setting(servers, "TM_CH_CONNECTION")});
    }
    const std::vector<TRow> rows = MakeRows(V5Header(), rowCount);
    const std::vector<TRow> fewRows(rows.begin(),
                                    rows.begin() + std::min<std::size_t>(2000, rows.size()));
    std::printf("V5-shaped rows (%zu fields), %zu rows per run, batches of %zu rows\n",
                V5Header().size(), rows.size(), MaxPendingRows);
    std::printf("%-11s %16s %16s %10s %22s\n", "engine", "batches rows/s", "thread rows/s",
                "refused", "per-row autocommit/s");
    for (const TEngine& engine : engines) {
        if (engine.Connection.empty()) continue;
        std::size_t refused = 0;
        if (IsClickHouseConnectionString(engine.Connection)) {
            const double batches =
                BatchesRate<TClickHouseDataWriterWorker>(engine.Connection, rows);
            const double thread =
                ThreadRate<TClickHouseDataWriterWorker>(engine.Connection, rows, refused);
            std::printf("%-11s %16.0f %16.0f %10zu %22s\n", engine.Name, batches, thread, refused,
                        "-");
        } else {
            const double batches = BatchesRate<TDBDataWriterWorker>(engine.Connection, rows);
            const double thread = ThreadRate<TDBDataWriterWorker>(engine.Connection, rows, refused);
            const double perRow = PerRowRate(engine.Connection, fewRows);
            std::printf("%-11s %16.0f %16.0f %10zu %22.0f\n", engine.Name, batches, thread, refused,
                        perRow);
        }
        std::fflush(stdout);
    }
    return 0;
}
