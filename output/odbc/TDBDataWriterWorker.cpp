#include "output/odbc/TDBDataWriterWorker.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>
#include <vector>

#include "config/DriverConnectionString.h"
#include "output/odbc/DatabaseStatements.h"
#include "output/odbc/TBulkInsert.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcStatement.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Turns autocommit off for the life of the object: what goes in between two commits is one
// transaction, and what is not committed at the end is rolled back.
class TTransaction {
  public:
    explicit TTransaction(TOdbcConnection& conn)
        : FConn(conn), FStarted(conn.SetAutoCommit(false)) {}
    ~TTransaction() {
        if (!FStarted) return;
        FConn.EndTransaction(false);
        FConn.SetAutoCommit(true);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    bool Started() const { return FStarted; }
    bool Commit() { return FConn.EndTransaction(true); }
    // Rolls back what was done so far and goes on in a new transaction.
    void Rollback() { FConn.EndTransaction(false); }

  private:
    TOdbcConnection& FConn;
    const bool FStarted;
};

}  // namespace

TDBDataWriterWorker::TDBDataWriterWorker(std::string AConnectionString, std::string ANamePrefix,
                                         std::string ASource, int ATemplateId, int ASenderId,
                                         THeaderList AHeaders, TLogger* ALogger,
                                         std::string AStreamName)
    : TTableDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                             std::move(AHeaders), ALogger, std::move(AStreamName)),
      FConnectionString(std::move(AConnectionString)) {}

TDBDataWriterWorker::~TDBDataWriterWorker() {
    // The thread uses the connection; it must have ended before the connection is closed.
    Stop();
    Disconnect();
}

bool TDBDataWriterWorker::Connect() {
    if (conn) return true;
    auto connection = std::make_unique<TOdbcConnection>();
    if (!connection->Open(DriverConnectionString(FConnectionString), ConnectionTimeout)) {
        LogError(connection->ErrorMsg());
        FTableName.clear();
        return false;
    }
    FQuote = connection->InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
    FKind = DatabaseKindOf(ProviderNameOf(connection->InfoText(SQL_DBMS_NAME)));
    conn = std::move(connection);
    return true;
}

void TDBDataWriterWorker::Disconnect() {
    conn.reset();
}

std::string TDBDataWriterWorker::NameTable() {
    return TableNameFor(FKind, MaxTableNameLength(FKind, conn->InfoNumber(SQL_MAX_TABLE_NAME_LEN)));
}

int TDBDataWriterWorker::GetTableCount() const {
    const std::string query = TableCountQuery(
        FKind, FTableName, FKind == dkMySql ? conn->InfoText(SQL_DATABASE_NAME) : "");
    if (query.empty()) return -1;
    TOdbcStatement stmt(*conn);
    int result = -1;
    std::string value;
    bool isNull = true;
    if (stmt.SetQueryTimeout(CommandTimeout) && stmt.ExecDirect(query) &&
        stmt.Fetch() == TOdbcStatement::TFetch::Row && stmt.GetText(1, value, isNull) && !isNull) {
        int number = 0;
        const char* end = value.data() + value.size();
        const auto parsed = std::from_chars(value.data(), end, number);
        if (parsed.ec == std::errc() && parsed.ptr == end) result = number;
    }
    stmt.CloseCursor();
    return result;
}

const TOdbcColumn* TDBDataWriterWorker::FindColumn(const std::vector<TOdbcColumn>& columns,
                                                   const std::string& fieldName) {
    for (const TOdbcColumn& column : columns)
        if (SameTextAscii(column.Name, fieldName)) return &column;
    return nullptr;
}

long long TDBDataWriterWorker::GetColumnSize(const std::vector<TOdbcColumn>& columns,
                                             const std::string& fieldName) {
    const TOdbcColumn* column = FindColumn(columns, fieldName);
    if (column == nullptr) return -1;
    return static_cast<long long>(std::min<std::size_t>(column->Size, INT_MAX));
}

bool TDBDataWriterWorker::PrepareTable() {
    return CheckOrCreate(
        FTableName, [this] { return CheckTable(); }, [this] { return CreateTable(); });
}

TDBDataWriterWorker::TTableCheck TDBDataWriterWorker::CheckTable() {
    // Without a count (-1: the kind has no query, or it failed) the probe finds out.
    if (GetTableCount() == 0) return TTableCheck::Missing;
    // The first run after another connection changed the table may describe it from a stale
    // schema cache (SQLite's driver does); it refreshes the cache, the second run is exact.
    {
        TOdbcStatement refresh(*conn);
        if (!refresh.SetQueryTimeout(CommandTimeout) ||
            !refresh.ExecDirect(ProbeStatement(FTableName, FQuote)))
            return TTableCheck::Missing;
        refresh.CloseCursor();
    }
    TOdbcStatement probe(*conn);
    if (!probe.SetQueryTimeout(CommandTimeout) ||
        !probe.ExecDirect(ProbeStatement(FTableName, FQuote)))
        return TTableCheck::Missing;
    std::vector<TOdbcColumn> columns;
    const bool described = probe.DescribeColumns(columns);
    probe.CloseCursor();
    const std::size_t expected = FHeaders.size() + (HasIdColumn(FKind) ? 1 : 0);
    if (!described || columns.size() != expected) return TTableCheck::Mismatch;
    FPlan = {};
    const std::vector<std::string> names = ColumnNames(FHeaders);
    for (int i = 0; i < Count(); ++i) {
        const long long size = GetColumnSize(columns, names[i]);
        if (size < ColumnWidth(FHeaders[static_cast<std::size_t>(i)])) return TTableCheck::Mismatch;
        FPlan.Names.push_back(FindColumn(columns, names[i])->Name);
        FPlan.Sizes.push_back(static_cast<std::size_t>(size));
    }
    return TTableCheck::Fits;
}

bool TDBDataWriterWorker::CreateTable() {
    FPlan = {};
    FPlan.Names = ColumnNames(FHeaders);
    for (const THeaderField& field : FHeaders)
        FPlan.Sizes.push_back(static_cast<std::size_t>(std::max(ColumnWidth(field), 0)));
    TOdbcStatement create(*conn);
    if (create.SetQueryTimeout(CommandTimeout) &&
        create.ExecDirect(CreateTableStatement(FKind, FTableName, FHeaders, FQuote))) {
        LogInfo("Created table \"" + FTableName + "\"");
        return true;
    }
    LogError(create.ErrorMsg());
    FTableName.clear();
    Disconnect();
    return false;
}

bool TDBDataWriterWorker::InsertBatch() {
    if (InsertRows()) return true;
    // A broken connection is opened anew on the next pass.
    if (FWriteBuffer) Disconnect();
    return false;
}

bool TDBDataWriterWorker::InsertRows() {
    const TRowList& rows = *FWriteBuffer;
    TTransaction transaction(*conn);
    if (!transaction.Started()) {
        LogError(conn->ErrorMsg());
        return false;
    }
    TBulkInsert insert(*conn, InsertFormOf(conn->InfoText(SQL_DBMS_NAME)), FTableName, FPlan.Names,
                       FPlan.Sizes, FQuote, rows);
    if (!insert.Prepare()) {
        // The connection is likely broken: keep the batch and connect again on the next pass.
        LogError(insert.ErrorMsg());
        return false;
    }
    // The batch goes in as one transaction. When the engine refuses it, its halves are tried,
    // and theirs, down to the single rows it refuses: every row it takes is stored, in order,
    // with few statements. The rows before FDecided went in (or were refused) on an earlier pass
    // whose connection broke.
    std::vector<std::pair<std::size_t, std::size_t>> todo{{FDecided, rows.size() - FDecided}};
    while (!todo.empty()) {
        if (ShouldGiveUp()) return false;
        const auto [first, count] = todo.back();
        todo.pop_back();
        const bool inserted = insert.Insert(first, count);
        if (inserted && transaction.Commit()) {
            FDecided = first + count;
            continue;
        }
        const std::string failure = inserted ? conn->ErrorMsg() : insert.ErrorMsg();
        // Nothing of this part is stored when the connection broke: it is tried again.
        if (conn->IsDead()) {
            LogError(failure);
            return false;
        }
        transaction.Rollback();
        if (count > 1) {
            todo.emplace_back(first + count / 2, count - count / 2);
            todo.emplace_back(first, count / 2);
            continue;
        }
        if (FRefused++ == 0) FRefusal = failure;
        FDecided = first + 1;
    }
    const std::size_t refused = FRefused;
    FDecided = 0;
    FRefused = 0;
    if (refused == 0) return true;
    LogError(std::to_string(refused) + " of " + std::to_string(rows.size()) +
             " rows of a batch were refused by the database and are lost: " + FRefusal);
    LoseBatch(rows.size() - refused);
    return false;
}

}  // namespace tallowmere
