// The current snapshot of a provider: an immutable value that readers take whole and a refresh
// replaces whole. A reader holds what it took for as long as it uses it (a run of rows), so a
// refresh never changes a table under a lookup.
//
// Publishing swaps the pointer under a lock held for the copy, and then counts up one generation
// for the whole process. A reading thread keeps the pointers it took with that generation
// (TEnrichment::Take) and takes them again only when the generation moved on: rows never wait,
// and what a thread reads is ordered by the lock for every checker (std::atomic<std::shared_ptr>
// of GCC 12 unlocks its loads relaxed, which ThreadSanitizer rightly reports).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tallowmere {

// Counts every publish of every snapshot.
inline std::atomic<std::uint64_t>& SnapshotGeneration() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

template <class T>
class TSnapshot {
  public:
    std::shared_ptr<const T> Current() const {
        std::lock_guard lock(FMtx);
        return FCurrent;
    }
    void Publish(std::shared_ptr<const T> next) {
        {
            std::lock_guard lock(FMtx);
            FCurrent.swap(next);
        }
        SnapshotGeneration().fetch_add(1, std::memory_order_acq_rel);
        // next now holds the one replaced: freed here unless a reader still holds it.
    }

  private:
    mutable std::mutex FMtx;
    std::shared_ptr<const T> FCurrent;
};

}  // namespace tallowmere
