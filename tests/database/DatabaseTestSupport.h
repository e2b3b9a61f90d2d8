// The three database engines of the tests (SQLite in a temporary file, PostgreSQL and MariaDB
// servers started by the test run), an inspector that looks at their tables through its own
// connection, a log capture and polling helpers.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoding/FlowRow.h"
#include "logging/ILogWindow.h"
#include "output/TRowList.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcStatement.h"
#include "tests/support/TTempFolder.h"

namespace tallowmere::testing {

using test::TTempFolder;

// A real table writer (Worker: the ODBC or the ClickHouse one) with its batch handed in and its
// state read by the test that drives it; its own thread is not started.
template <typename Worker>
class TDrivenWorker : public Worker {
  public:
    using Worker::Worker;

    bool Write(TRowList rows) {
        this->FWriteBuffer = std::make_unique<TRowList>(std::move(rows));
        return this->WriteBatch();
    }
    bool Retry() { return this->WriteBatch(); }
    bool BatchKept() const { return this->FWriteBuffer != nullptr; }
    std::int32_t RecCount() const { return this->FRecCount; }
    const std::string& TableName() const { return this->FTableName; }
};

enum class TEngine { SQLite, PostgreSQL, MariaDB };

inline std::string EngineName(TEngine engine) {
    switch (engine) {
        case TEngine::SQLite:
            return "SQLite";
        case TEngine::PostgreSQL:
            return "PostgreSQL";
        case TEngine::MariaDB:
            return "MariaDB";
    }
    return "";
}

inline void PrintTo(TEngine engine, std::ostream* out) {
    *out << EngineName(engine);
}

inline const std::vector<TEngine>& AllEngines() {
    static const std::vector<TEngine> engines{TEngine::SQLite, TEngine::PostgreSQL,
                                              TEngine::MariaDB};
    return engines;
}

// The value of key in the file the server fixture wrote (TM_DB_SERVERS_FILE); "" when the
// variable is not set, that is, outside the test run.
inline std::string ServerSetting(const std::string& key) {
    const char* file = std::getenv("TM_DB_SERVERS_FILE");
    if (file == nullptr) return "";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

inline bool ServersExpected() {
    return std::getenv("TM_DB_SERVERS_FILE") != nullptr;
}

// The connection string of an engine; SQLite gets a database file in folder.
inline std::string ConnectionStringFor(TEngine engine, const std::string& folder) {
    switch (engine) {
        case TEngine::SQLite:
            return "Driver=SQLite3;Database=" + folder + "/flows.db";
        case TEngine::PostgreSQL:
            return ServerSetting("TM_PG_CONNECTION");
        case TEngine::MariaDB:
            return ServerSetting("TM_MARIADB_CONNECTION");
    }
    return "";
}

// A table prefix no other test (nor an earlier run) uses, so that tests share the servers.
inline std::string UniquePrefix() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char* digits = "0123456789abcdef";
    std::string prefix = "NF";
    for (int i = 0; i < 8; ++i) prefix.push_back(digits[random() % 16]);
    return prefix + "_";
}

struct TColumnInfo {
    std::string Name;
    long long Size = 0;
    bool operator==(const TColumnInfo&) const = default;
};

// Looks at the database through a connection of its own, with the catalog functions of ODBC
// rather than the worker's queries.
class TDbInspector {
  public:
    explicit TDbInspector(const std::string& connectionString) {
        FConn.Open(connectionString, std::chrono::seconds(30));
        FQuote = FConn.InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
    }
    bool IsOpen() const { return FConn.IsOpen(); }
    const std::string& ErrorMsg() const { return FConn.ErrorMsg(); }

    std::string Quote(const std::string& name) const { return FQuote + name + FQuote; }

    bool Exec(const std::string& sql) {
        TOdbcStatement stmt(FConn);
        FLastError.clear();
        if (stmt.ExecDirect(sql)) return true;
        FLastError = stmt.ErrorMsg();
        return false;
    }
    const std::string& LastError() const { return FLastError; }

    // Tables whose names start with prefix, sorted.
    std::vector<std::string> Tables(const std::string& prefix) {
        std::vector<std::string> names;
        TOdbcStatement stmt(FConn);
        SQLCHAR type[] = "TABLE";
        if (!SQL_SUCCEEDED(
                SQLTables(stmt.Handle(), nullptr, 0, nullptr, 0, nullptr, 0, type, SQL_NTS)))
            return names;
        while (stmt.Fetch() == TOdbcStatement::TFetch::Row) {
            std::string name;
            bool isNull = false;
            stmt.GetText(3, name, isNull);
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The columns of a table in their order, with their defined sizes.
    std::vector<TColumnInfo> Columns(const std::string& table) {
        std::vector<TColumnInfo> columns;
        TOdbcStatement stmt(FConn);
        std::vector<SQLCHAR> name(table.begin(), table.end());
        name.push_back(0);
        if (!SQL_SUCCEEDED(SQLColumns(stmt.Handle(), nullptr, 0, nullptr, 0, name.data(), SQL_NTS,
                                      nullptr, 0)))
            return columns;
        while (stmt.Fetch() == TOdbcStatement::TFetch::Row) {
            std::string column, size;
            bool isNull = false;
            stmt.GetText(4, column, isNull);
            stmt.GetText(7, size, isNull);
            columns.push_back({column, isNull ? -1 : std::stoll(size)});
        }
        return columns;
    }

    // The named columns of every row, sorted by their texts; NULL reads as "<NULL>".
    std::vector<TRow> Rows(const std::string& table, const std::vector<std::string>& columns) {
        std::string list;
        for (const std::string& column : columns) {
            if (!list.empty()) list += ",";
            list += Quote(column);
        }
        std::vector<TRow> rows;
        TOdbcStatement stmt(FConn);
        if (!stmt.ExecDirect("select " + list + " from " + Quote(table))) {
            FLastError = stmt.ErrorMsg();
            return rows;
        }
        while (stmt.Fetch() == TOdbcStatement::TFetch::Row) {
            TRow row;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                std::string value;
                bool isNull = false;
                stmt.GetText(static_cast<int>(i + 1), value, isNull);
                row.push_back(isNull ? "<NULL>" : value);
            }
            rows.push_back(std::move(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::size_t RowCount(const std::string& table) {
        TOdbcStatement stmt(FConn);
        std::string value;
        bool isNull = false;
        if (!stmt.ExecDirect("select count(*) from " + Quote(table)) ||
            stmt.Fetch() != TOdbcStatement::TFetch::Row || !stmt.GetText(1, value, isNull))
            return 0;
        return std::stoull(value);
    }

    // Makes inserts into table fail for rows whose column holds value.
    bool RejectValue(TEngine engine, const std::string& table, const std::string& column,
                     const std::string& value) {
        if (engine == TEngine::SQLite)
            return Exec("create trigger " + Quote(table + "_reject") + " before insert on " +
                        Quote(table) + " when new." + Quote(column) + " = '" + value +
                        "' begin select raise(abort, 'row rejected'); end");
        return Exec("alter table " + Quote(table) + " add constraint " + Quote(table + "_ck") +
                    " check (" + Quote(column) + " <> '" + value + "')");
    }

  private:
    TOdbcConnection FConn;
    std::string FQuote;
    std::string FLastError;
};

// Keeps every text the logger shows a window.
class TLogCapture : public ILogWindow {
  public:
    void PostLogText(const std::string& text) override {
        std::lock_guard guard(FLock);
        FTexts.push_back(text);
    }
    std::vector<std::string> Texts() const {
        std::lock_guard guard(FLock);
        return FTexts;
    }
    bool Contains(const std::string& part) const {
        std::lock_guard guard(FLock);
        for (const std::string& text : FTexts)
            if (text.find(part) != std::string::npos) return true;
        return false;
    }
    void Clear() {
        std::lock_guard guard(FLock);
        FTexts.clear();
    }

  private:
    mutable std::mutex FLock;
    std::vector<std::string> FTexts;
};

// Polls until the condition holds or the time is up; returns the condition's last answer.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns once the wall clock has entered a new second, so that a table named now differs
// from one named before the call.
inline void WaitForNextSecond() {
    const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    while (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) == start)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace tallowmere::testing
