// A count that the threads of the receive path add to and any thread may read at any moment:
// the log's totals and the metrics read the same counts. Adds are relaxed (a count orders
// nothing else); they come once per datagram or batch, not once per flow.
#pragma once

#include <atomic>
#include <cstdint>

namespace tallowmere {

template <typename T>
class TCounterOf {
  public:
    void Add(T n) { FValue.fetch_add(n, std::memory_order_relaxed); }
    T Value() const { return FValue.load(std::memory_order_relaxed); }

  private:
    std::atomic<T> FValue{0};
};

using TCounter = TCounterOf<std::uint64_t>;
using TSignedCounter = TCounterOf<std::int64_t>;

}  // namespace tallowmere
