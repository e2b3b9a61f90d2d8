/*
 * Gathers lines in a pending batch of at most MaxPendingRows, by formatting rows in place or
 * copying lines formatted beforehand. PrepareSwap and then Swap turn it into the batch in flight,
 * which Retire empties and hands back as the spare. FBatch and FSwap are bound to the same batch
 * pointer.
 */
#include "output/TPendingLines.h"

#include <algorithm>
#include <cstring>

#include "output/TRowList.h"

namespace tallowmere {

TPendingLines::TPendingLines(std::unique_ptr<TLineBatch>& batch, const TLineFormat& format)
    : FBatch(batch), FFormat(format), FSwap(batch) {
    FSwap.Pending().reserve(MaxPendingRows);
}

std::size_t TPendingLines::Append(std::span<TRow> rows) {
    TLineBatch& pending = FSwap.Pending();
    // The inner min keeps the subtraction from wrapping: with 9,990 lines pending and 25 rows
    // offered, 10 are taken.
    const std::size_t taken =
        std::min(rows.size(), MaxPendingRows - std::min(pending.size(), MaxPendingRows));
    for (std::size_t i = 0; i < taken; ++i) {
        // A line that cannot get its memory is not queued; the lines before it are.
        try {
            FFormat.Append(pending.Text, rows[i]);
        } catch (...) {
            // After the first row, the short count alone reports the failure.
            if (i == 0) throw;
            return i;
        }
        pending.EndLine();
    }
    return taken;
}

std::size_t TPendingLines::AppendLines(const TLineBatch& formatted, std::size_t first,
                                       std::size_t count) {
    TLineBatch& pending = FSwap.Pending();
    const std::size_t taken =
        std::min(count, MaxPendingRows - std::min(pending.size(), MaxPendingRows));
    if (taken == 0) return 0;
    const std::size_t from = formatted.BytesOf(first);
    const std::size_t bytes = formatted.BytesOf(first + taken) - from;
    // May wrap below zero, which the unsigned addition below undoes: with 100 bytes pending and
    // from at 300, an end of 350 becomes 150. Computed before Commit changes Size.
    const std::size_t offset = pending.Text.Size() - from;
    std::memcpy(pending.Text.Reserve(bytes), formatted.Text.Data() + from, bytes);
    pending.Text.Commit(bytes);
    for (std::size_t i = first; i < first + taken; ++i)
        pending.Ends.push_back(offset + formatted.Ends[i]);
    return taken;
}

bool TPendingLines::AppendOne(TRow& row, TRow&) {
    return Append(std::span<TRow>(&row, 1)) == 1;
}

void TPendingLines::PrepareSwap() {
    FSwap.PrepareSpare();
}

bool TPendingLines::Swap() {
    return FSwap.Swap();
}

void TPendingLines::Retire() {
    if (!FBatch) return;
    FBatch->Clear();  // its memory stays, for the next pending buffer
    FSwap.KeepBatchAsSpare();
}

}  // namespace tallowmere
