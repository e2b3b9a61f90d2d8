// The pending buffer of a worker that writes rows as rows (the table writers). Written rows go
// back to the threads that queue rows, one with each row they queue, so that their memory is
// freed where it was taken, or filled again in place and no memory is taken at all.
#pragma once

#include <memory>
#include <mutex>

#include "output/TBufferSwap.h"
#include "output/TPendingBuffer.h"
#include "output/TRowList.h"

namespace tallowmere {

class TPendingRows final : public TPendingBuffer {
  public:
    // batch is the worker's batch in flight and lock the worker's lock.
    TPendingRows(std::unique_ptr<TRowList>& batch, std::timed_mutex& lock);

    // Each row taken is replaced by a spent row (values left in place, to be filled again) or by
    // an empty one.
    std::size_t Append(std::span<TRow> rows) override;
    // The row is moved from; a spent row, if any, is left in spent to be freed by the caller.
    bool AppendOne(TRow& row, TRow& spent) override;
    void PrepareSwap() override;
    bool Swap() override;
    bool HasBatch() const override { return FSwap.HasBatch(); }
    std::size_t BatchRows() const override { return FSwap.BatchRows(); }
    // The batch's rows join the spent rows, up to their bound; takes the lock twice, briefly.
    void Retire() override;

  private:
    void TakeSpentRow(TRow& row);  // lock held

    std::unique_ptr<TRowList>& FBatch;
    std::timed_mutex& FLock;
    TBufferSwap<TRowList> FSwap;
    // Guarded by the lock: rows of written batches, up to two pending buffers' worth, freed one
    // per AppendOne or handed back for refilling by Append. So a stream holds at most four
    // batches' worth of rows: pending, in flight and two waiting to be freed or refilled.
    TRowList FSpent;
};

}  // namespace tallowmere
