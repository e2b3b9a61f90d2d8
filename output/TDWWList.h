// The owning list of a router's writer workers, in creation order.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "output/TDataWriterWorker.h"

namespace tallowmere {

class TDWWList {
  public:
    TDWWList() = default;
    ~TDWWList() { Clear(); }
    TDWWList(TDWWList&&) = default;
    TDWWList& operator=(TDWWList&&) = default;

    void Add(std::unique_ptr<TDataWriterWorker> worker) { FItems.push_back(std::move(worker)); }
    // The worker at idx, or nullptr outside 0..Size()-1.
    TDataWriterWorker* GetEntry(std::size_t idx) const {
        return idx < FItems.size() ? FItems[idx].get() : nullptr;
    }
    std::size_t Size() const { return FItems.size(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // Stops and frees every worker: all are told to end, last first, then stopped (each gives up
    // at its next look between writes) and freed in that same reverse order. A router drains
    // its workers first.
    void Clear();

  private:
    std::vector<std::unique_ptr<TDataWriterWorker>> FItems;
};

}  // namespace tallowmere
