#include "output/TTableDataWriterWorker.h"

#include <chrono>

#include "output/odbc/DatabaseStatements.h"

namespace tallowmere {

bool TTableDataWriterWorker::WriteBatch() {
    if (!FWriteBuffer) return true;
    if (!Connect()) return false;
    if (FTableName.empty()) FTableName = NameTable();
    if (ShouldGiveUp() || !PrepareTable() || ShouldGiveUp()) return false;
    if (!InsertBatch()) return false;
    ShowWriting(FTableName);
    if (BatchStored(FRecordLimit) && RollsOver()) FTableName.clear();
    return true;
}

std::string TTableDataWriterWorker::TableNameFor(TDatabaseKind kind, std::size_t maxLength) const {
    return FitTableName(BuildTableName(kind, FNamePrefix, FSource, FSenderID, FStreamName,
                                       std::chrono::system_clock::now()),
                        maxLength);
}

void TTableDataWriterWorker::ReportMismatch(const std::string& table) {
    LogError("Table \"" + table + "\" exists and does not match to the correct template");
    FTableName.clear();
}

}  // namespace tallowmere
