// The pending buffer of a worker whose rows become lines as they are queued: the queueing thread
// formats each row into the pending text, so that a row's values are read on the core that just
// made them and the writer is left with writing text. The rows stay with whoever queued them.
#pragma once

#include <memory>

#include "output/TBufferSwap.h"
#include "output/TPendingBuffer.h"
#include "output/files/TLineFormat.h"
#include "text/TLineBatch.h"

namespace tallowmere {

class TPendingLines final : public TPendingBuffer {
  public:
    // batch is the worker's batch in flight; format outlives this object.
    TPendingLines(std::unique_ptr<TLineBatch>& batch, const TLineFormat& format);

    std::size_t Append(std::span<TRow> rows) override;
    // Under the worker's lock: appends count lines of formatted from line first on, as far as
    // there is room, and returns how many it took.
    std::size_t AppendLines(const TLineBatch& formatted, std::size_t first, std::size_t count);
    bool AppendOne(TRow& row, TRow& spent) override;
    void PrepareSwap() override;
    bool Swap() override;
    bool HasBatch() const override { return FSwap.HasBatch(); }
    std::size_t BatchRows() const override { return FSwap.BatchRows(); }
    void Retire() override;

  private:
    std::unique_ptr<TLineBatch>& FBatch;
    const TLineFormat& FFormat;
    TBufferSwap<TLineBatch> FSwap;
};

}  // namespace tallowmere
