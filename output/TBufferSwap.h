// The three buffers behind a writer worker's queue, of rows or of lines alike: the pending one
// (filled under the worker's lock), the batch in flight (the worker thread's), and a spare that the
// worker readies outside the lock, so that the swap under the lock takes no memory.
#pragma once

#include <cstddef>
#include <memory>

#include "output/TRowList.h"

namespace tallowmere {

template <typename TBuffer>
class TBufferSwap {
  public:
    // batch is the worker's batch in flight.
    explicit TBufferSwap(std::unique_ptr<TBuffer>& batch)
        : FBatch(batch), FPending(std::make_unique<TBuffer>()) {}

    TBuffer& Pending() { return *FPending; }
    const TBuffer& Pending() const { return *FPending; }

    // Worker thread, without the lock.
    void PrepareSpare() {
        if (!FSpare) FSpare = std::make_unique<TBuffer>();
        FSpare->reserve(MaxPendingRows);
    }
    // Under the lock: the pending buffer becomes the batch; false when it is empty.
    bool Swap() {
        if (FPending->empty() || !FSpare) return false;
        FBatch = std::move(FPending);
        FPending = std::move(FSpare);
        return true;
    }
    bool HasBatch() const { return FBatch != nullptr; }
    std::size_t BatchRows() const { return FBatch ? FBatch->size() : 0; }
    // Ends the batch, whose emptied buffer, capacity and all, is the next spare.
    void KeepBatchAsSpare() { FSpare = std::move(FBatch); }

  private:
    std::unique_ptr<TBuffer>& FBatch;
    std::unique_ptr<TBuffer> FPending;
    std::unique_ptr<TBuffer> FSpare;
};

}  // namespace tallowmere
