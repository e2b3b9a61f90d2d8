// The receivers of a running collector; stops and frees them all at once.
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
    // Tells every receiver to terminate, pauses so that the threads can see it, then frees each
    // (waiting for its thread) and empties the list.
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
