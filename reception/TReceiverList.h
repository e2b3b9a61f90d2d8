// The receivers of a running collector; drains, stops and frees them all at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "reception/TNetFlowReceiver.h"

namespace tallowmere {

class TReceiverList {
  public:
    TReceiverList() = default;
    ~TReceiverList() { Clear(); }
    TReceiverList(const TReceiverList&) = delete;
    TReceiverList& operator=(const TReceiverList&) = delete;

    // The list takes ownership.
    void Add(std::unique_ptr<TNetFlowReceiver> Receiver);
    // Tells every receiver to terminate, then waits for each thread, which hands on what it
    // received and what its socket still held. The receivers stay listed.
    void Drain();
    // Drains, then frees each receiver (which reports its sources' totals) and empties the list.
    void Clear();

    // Takes the receiver at idx out of the list (null outside it); the others keep their order.
    std::unique_ptr<TNetFlowReceiver> Take(std::size_t idx);

    std::size_t Count() const { return FItems.size(); }
    TNetFlowReceiver* Items(std::size_t idx) const {
        return idx < FItems.size() ? FItems[idx].get() : nullptr;
    }

  private:
    std::vector<std::unique_ptr<TNetFlowReceiver>> FItems;
};

}  // namespace tallowmere
