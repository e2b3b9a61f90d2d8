#include "output/TPendingRows.h"

#include <algorithm>

#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

constexpr std::size_t MaxSpentRows = 2 * MaxPendingRows;

// Asks for the cache lines of row objects about to be moved out or in.
void PrefetchRange(const TRow* rows, std::size_t count) {
    const char* begin = reinterpret_cast<const char*>(rows);
    const char* end = reinterpret_cast<const char*>(rows + count);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line, 1);
}

}  // namespace

TPendingRows::TPendingRows(std::unique_ptr<TRowList>& batch, std::timed_mutex& lock)
    : FBatch(batch), FLock(lock), FSwap(batch) {}

std::size_t TPendingRows::Append(std::span<TRow> rows) {
    TRowList& pending = FSwap.Pending();
    const std::size_t before = pending.size();
    if (before >= MaxPendingRows) return 0;
    const std::size_t taken = std::min(rows.size(), MaxPendingRows - before);
    // The slots the rows go to and the spent rows that come back were last touched by the
    // writer's core: asking for all their cache lines first lets the transfers overlap.
    PrefetchRange(pending.data() + before, taken);
    const std::size_t spent = std::min(taken, FSpent.size());
    PrefetchRange(FSpent.data() + FSpent.size() - spent, spent);
    for (std::size_t i = 0; i < taken; ++i) {
        pending.push_back(std::move(rows[i]));
        rows[i].clear();  // a moved-from row, made empty for certain
        TakeSpentRow(rows[i]);
    }
    return taken;
}

bool TPendingRows::AppendOne(TRow& row, TRow& spent) {
    TRowList& pending = FSwap.Pending();
    if (pending.size() >= MaxPendingRows) return false;
    pending.push_back(std::move(row));
    TakeSpentRow(spent);
    return true;
}

void TPendingRows::TakeSpentRow(TRow& row) {
    if (FSpent.empty()) return;
    row.swap(FSpent.back());
    FSpent.pop_back();
}

void TPendingRows::PrepareSwap() {
    FSwap.PrepareSpare();
}

bool TPendingRows::Swap() {
    return FSwap.Swap();
}

void TPendingRows::Retire() {
    if (!FBatch) return;
    TRowList& batch = *FBatch;
    // Spent rows are pooled across batches of other sizes, up to what the pending buffer and the
    // batch in flight hold together, so that a thread that queues more rows than the last batch
    // held still finds rows to fill again instead of taking fresh memory that this thread would
    // free later. The pool is merged with the batch outside the lock, which is held only while
    // whole lists change places; threads queueing meanwhile get empty rows.
    TRowList pool;
    if (LockWithinWait(FLock)) {
        std::lock_guard guard(FLock, std::adopt_lock);
        FSpent.swap(pool);
    }
    if (pool.size() > batch.size()) pool.swap(batch);
    while (!pool.empty() && batch.size() < MaxSpentRows) {
        batch.push_back(std::move(pool.back()));
        pool.pop_back();
    }
    if (LockWithinWait(FLock)) {
        std::lock_guard guard(FLock, std::adopt_lock);
        if (FSpent.empty()) FSpent.swap(batch);  // only this thread fills it
    }
    // What is beyond the bound is freed here; the list with storage stays for reuse.
    pool.clear();
    batch.clear();
    if (batch.capacity() < pool.capacity()) batch.swap(pool);
    FSwap.KeepBatchAsSpare();
}

}  // namespace tallowmere
