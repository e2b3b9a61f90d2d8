// A batch of rows: the pending buffer of a writer worker and the batch it writes.
#pragma once

#include <cstddef>
#include <vector>

#include "decoding/FlowRow.h"

namespace tallowmere {

using TRowList = std::vector<TRow>;

// The most rows a worker's pending buffer holds; with the batch in flight a stream keeps at most
// twice as many in memory.
inline constexpr std::size_t MaxPendingRows = 10000;

}  // namespace tallowmere
