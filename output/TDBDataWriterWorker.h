// The writer worker of a database destination: one ODBC connection, opened by the first batch
// and kept, and one current table named after the stream and its start time. Each batch checks
// that the table exists and fits the stream's header (creating it when it does not exist) and
// goes in with one prepared insert over parameter arrays, in one transaction; a new table
// follows once the records written pass the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/TDataWriterWorker.h"
#include "output/TDatabaseKind.h"

namespace tallowmere {

class TLogger;
class TOdbcConnection;
class TOdbcStatement;
struct TOdbcColumn;

class TDBDataWriterWorker : public TDataWriterWorker {
public:
    // Records a table takes before the next batch starts a new one.
    static constexpr std::int32_t TableRecordLimit = 1000000;

    // No connection is opened here; the first batch opens it.
    TDBDataWriterWorker(std::string AConnectionString, std::string ANamePrefix, std::string ASource,
                        int ATemplateId, int ASenderId, THeaderList AHeaders, TLogger* ALogger);
    ~TDBDataWriterWorker() override;

    // Lowers the rollover limit (tests); call before Start.
    void SetRecordLimit(std::int32_t limit) { FRecordLimit = limit; }

    // The first value of the kind's existence query as an integer; -1 when the kind has no
    // query, the query fails or its first value is NULL or not a number.
    static int GetTableCount(TOdbcConnection& conn, const std::string& tableName,
                             TDatabaseKind kind);

protected:
    bool WriteBatch() override;

    // The current table; empty until a batch names one, after a rollover and after a failure.
    std::string FTableName;

private:
    enum class TTableCheck { Fits, Mismatch, Missing };

    // Where the fields of this batch go: the table's column of each field, named as the table
    // spells it (names are quoted, so the spelling counts), and the size that caps its values.
    struct TColumnPlan {
        std::vector<std::string> Names;
        std::vector<std::size_t> Sizes;
    };

    bool Connect();
    void Disconnect();
    TTableCheck CheckTable(TDatabaseKind kind, TColumnPlan& plan);
    bool CreateTable(TDatabaseKind kind, TColumnPlan& plan);
    bool InsertRows(const TColumnPlan& plan);
    void ReportMismatch();

    // The defined size of the probe's column of that name, letter case ignored; -1 for none.
    static long long GetColumnSize(const std::vector<TOdbcColumn>& columns,
                                   const std::string& fieldName);
    static const TOdbcColumn* FindColumn(const std::vector<TOdbcColumn>& columns,
                                         const std::string& fieldName);

    const std::string FConnectionString;
    std::unique_ptr<TOdbcConnection> conn;  // worker thread only, closed after it has ended
    std::string FQuote;                     // the driver's identifier quote
    std::int32_t FRecordLimit = TableRecordLimit;
};

}  // namespace tallowmere
