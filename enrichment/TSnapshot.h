// The current snapshot of a provider: an immutable value that readers take whole and a refresh
// replaces whole. A reader holds what it took for as long as it uses it (a run of rows), so a
// refresh never changes a table under a lookup and nothing on the row path waits for a writer.
#pragma once

#include <atomic>
#include <memory>

namespace tallowmere {

template <class T>
class TSnapshot {
  public:
    std::shared_ptr<const T> Current() const { return FCurrent.load(std::memory_order_acquire); }
    void Publish(std::shared_ptr<const T> next) {
        FCurrent.store(std::move(next), std::memory_order_release);
    }

  private:
    std::atomic<std::shared_ptr<const T>> FCurrent;
};

}  // namespace tallowmere
