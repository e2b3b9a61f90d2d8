#include "output/TDBDataWriterWorker.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

#include "config/DriverConnectionString.h"
#include "output/DatabaseStatements.h"
#include "output/TBulkInsert.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcStatement.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Turns autocommit off for the life of the object: every batch is one transaction.
class TTransaction {
  public:
    explicit TTransaction(TOdbcConnection& conn)
        : FConn(conn), FStarted(conn.SetAutoCommit(false)) {}
    ~TTransaction() {
        if (!FStarted) return;
        if (!FEnded) FConn.EndTransaction(false);
        FConn.SetAutoCommit(true);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    bool Started() const { return FStarted; }
    bool Commit() {
        FEnded = true;
        return FConn.EndTransaction(true);
    }
    // Rolls back what was done so far and goes on in a new transaction.
    void Rollback() { FConn.EndTransaction(false); }

  private:
    TOdbcConnection& FConn;
    const bool FStarted;
    bool FEnded = false;
};

}  // namespace

TDBDataWriterWorker::TDBDataWriterWorker(std::string AConnectionString, std::string ANamePrefix,
                                         std::string ASource, int ATemplateId, int ASenderId,
                                         THeaderList AHeaders, TLogger* ALogger)
    : TTableDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                             std::move(AHeaders), ALogger),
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
        if (size < GetFieldSize(i)) return TTableCheck::Mismatch;
        FPlan.Names.push_back(FindColumn(columns, names[i])->Name);
        FPlan.Sizes.push_back(static_cast<std::size_t>(size));
    }
    return TTableCheck::Fits;
}

bool TDBDataWriterWorker::CreateTable() {
    FPlan = {};
    FPlan.Names = ColumnNames(FHeaders);
    for (const THeaderField& field : FHeaders)
        FPlan.Sizes.push_back(static_cast<std::size_t>(std::max(field.Width, 0)));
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
    // A batch whose commit fails is lost, unless the connection broke: then it is tried again.
    const auto commit = [&] {
        if (transaction.Commit()) return true;
        LogError(conn->ErrorMsg());
        if (!conn->IsDead()) FWriteBuffer.reset();
        return false;
    };
    if (ShouldGiveUp()) return false;
    if (insert.Insert(0, rows.size())) return commit();
    // Nothing of the batch is stored when the connection broke: it is all tried again.
    if (conn->IsDead()) {
        LogError(insert.ErrorMsg());
        return false;
    }

    // Some row failed. Find the first one by trying the rows one by one, then keep the rows
    // before it, so that the table ends up as if each row had been inserted on its own.
    transaction.Rollback();
    std::size_t failed = 0;
    for (; failed < rows.size(); ++failed) {
        if (ShouldGiveUp()) return false;
        if (!insert.InsertOne(failed)) break;
    }
    if (failed == rows.size()) return commit();
    if (conn->IsDead()) {
        LogError(insert.ErrorMsg());
        return false;
    }
    const std::string failure = insert.ErrorMsg();
    transaction.Rollback();
    if (failed > 0 && !(insert.Insert(0, failed) && transaction.Commit()))
        LogError(insert.ErrorMsg().empty() ? conn->ErrorMsg() : insert.ErrorMsg());
    LogError(failure);
    FWriteBuffer.reset();
    return false;
}

}  // namespace tallowmere
