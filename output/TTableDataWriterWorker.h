// Base of the writer workers that write into database tables: the outline of a batch (reach the
// server, name the stream's table, check or create it, insert the batch, start a new table after
// TableRecordLimit records where the engine rolls over) with the engine's part of each step left
// to the subclass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/TDataWriterWorker.h"
#include "output/odbc/TDatabaseKind.h"

namespace tallowmere {

class TTableDataWriterWorker : public TDataWriterWorker {
  public:
    // Records a table takes before the next batch starts a new one.
    static constexpr std::int32_t TableRecordLimit = 1000000;
    // How long a table writer waits for a connection, and for the answer to a statement.
    static constexpr std::chrono::seconds ConnectionTimeout{30};
    static constexpr std::chrono::seconds CommandTimeout{120};

    using TDataWriterWorker::TDataWriterWorker;

    // Lowers the rollover limit (tests); call before Start.
    void SetRecordLimit(std::int32_t limit) { FRecordLimit = limit; }

  protected:
    // What a check found of a table; Failed: the check got no answer, the batch waits.
    enum class TTableCheck { Fits, Mismatch, Missing, Failed };

    bool WriteBatch() final;

    // Reaches the server when it is not reached yet; false, failure logged, when it cannot be.
    virtual bool Connect() = 0;
    // The name of a new table for the stream; called when the batch has no table yet.
    virtual std::string NameTable() = 0;
    // Makes FTableName ready for the batch (see CheckOrCreate); false leaves the batch.
    virtual bool PrepareTable() = 0;
    // Inserts FWriteBuffer into FTableName. False when it did not go in: the batch is left for the
    // next pass, or reset when its rows were refused.
    virtual bool InsertBatch() = 0;
    // False for an engine whose stream keeps one table however many records it takes.
    virtual bool RollsOver() const { return true; }

    // The stream's table name in the engine's form, made to fit maxLength (0: no limit known).
    std::string TableNameFor(TDatabaseKind kind, std::size_t maxLength) const;
    // Acts on check() of table: true when it fits or, being missing, create() made it. A mismatch
    // is logged and the table name dropped, so that the next batch names a new table.
    template <typename TCheck, typename TCreate>
    bool CheckOrCreate(const std::string& table, TCheck check, TCreate create);
    void ReportMismatch(const std::string& table);

    // The current table; empty until a batch names one, after a rollover, after a mismatch and
    // after a failure that leaves it unknown.
    std::string FTableName;

  private:
    std::int32_t FRecordLimit = TableRecordLimit;
};

template <typename TCheck, typename TCreate>
bool TTableDataWriterWorker::CheckOrCreate(const std::string& table, TCheck check, TCreate create) {
    switch (check()) {
        case TTableCheck::Fits:
            return true;
        case TTableCheck::Failed:
            return false;
        case TTableCheck::Mismatch:
            ReportMismatch(table);
            return false;
        case TTableCheck::Missing:
            break;
    }
    return !ShouldGiveUp() && create();
}

}  // namespace tallowmere
