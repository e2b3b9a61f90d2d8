// The writer worker of a database destination: one ODBC connection, opened by the first batch
// and kept, and one current table named after the stream and its start time. Each batch checks
// that the table exists and fits the stream's header (creating it when it does not exist) and
// goes in with one bulk insert (see TBulkInsert), in one transaction.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/TTableDataWriterWorker.h"
#include "output/odbc/TDatabaseKind.h"

namespace tallowmere {

class TLogger;
class TOdbcConnection;
struct TOdbcColumn;

class TDBDataWriterWorker : public TTableDataWriterWorker {
  public:
    // No connection is opened here; the first batch opens it.
    TDBDataWriterWorker(std::string AConnectionString, std::string ANamePrefix, std::string ASource,
                        int ATemplateId, int ASenderId, THeaderList AHeaders, TLogger* ALogger,
                        std::string AStreamName = {});
    ~TDBDataWriterWorker() override;

  protected:
    bool Connect() override;
    std::string NameTable() override;
    bool PrepareTable() override;
    bool InsertBatch() override;

  private:
    // Where the fields of this batch go: the table's column of each field, named as the table
    // spells it (names are quoted, so the spelling counts), and the size that caps its values.
    struct TColumnPlan {
        std::vector<std::string> Names;
        std::vector<std::size_t> Sizes;
    };

    void Disconnect();
    // The first value of the kind's existence query as an integer; -1 when the kind has no
    // query, the query fails or its first value is NULL or not a number.
    int GetTableCount() const;
    TTableCheck CheckTable();
    bool CreateTable();
    bool InsertRows();

    // The defined size of the probe's column of that name, letter case ignored; -1 for none.
    static long long GetColumnSize(const std::vector<TOdbcColumn>& columns,
                                   const std::string& fieldName);
    static const TOdbcColumn* FindColumn(const std::vector<TOdbcColumn>& columns,
                                         const std::string& fieldName);

    const std::string FConnectionString;
    std::unique_ptr<TOdbcConnection> conn;  // worker thread only, closed after it has ended
    std::string FQuote;                     // the driver's identifier quote
    TDatabaseKind FKind = dkOther;          // of the engine the connection reached
    TColumnPlan FPlan;                      // of the current batch
    // Of the batch in flight, while some of it went in on a pass whose connection then broke:
    // the rows before FDecided are stored or refused, FRefused of them refused, the first for
    // FRefusal.
    std::size_t FDecided = 0;
    std::size_t FRefused = 0;
    std::string FRefusal;
};

}  // namespace tallowmere
