// Where the rows queued to a writer worker wait for its next batch, and how that batch is swapped
// out and handed back: as rows (TPendingRows) or as the lines they become (TPendingLines). The
// worker chooses one when it is built; the calls below are one per batch of rows queued.
#pragma once

#include <cstddef>
#include <span>

#include "decoding/FlowRow.h"

namespace tallowmere {

class TPendingBuffer {
  public:
    virtual ~TPendingBuffer() = default;

    // Under the worker's lock: appends rows from the front, in order, as far as the pending buffer
    // has room for (MaxPendingRows), and returns how many it took.
    virtual std::size_t Append(std::span<TRow> rows) = 0;
    // Under the worker's lock: appends the row when there is room. What is to be freed outside
    // the lock is left in spent.
    virtual bool AppendOne(TRow& row, TRow& spent) = 0;

    // Worker thread, without the lock: readies the buffer that becomes the pending one at the
    // next swap, so that the swap takes no memory under the lock.
    virtual void PrepareSwap() = 0;
    // Under the worker's lock: the pending buffer becomes the batch; false when it is empty.
    virtual bool Swap() = 0;

    // Worker thread only.
    virtual bool HasBatch() const = 0;
    virtual std::size_t BatchRows() const = 0;
    // Ends the batch; its storage is kept for the buffers to come.
    virtual void Retire() = 0;
};

}  // namespace tallowmere
