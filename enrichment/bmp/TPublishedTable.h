// The route table of the moment, as the listener publishes it and the lookups' threads read it.
// A published table is swapped in whole under a lock held for a pointer copy; a reading thread
// keeps a TRouteTableReader, which checks a generation number without any lock and copies the
// pointer only when a new table was published (at most once per publish interval), so lookups
// never wait. A table replaced while a reader still holds it is freed by its last holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "enrichment/bmp/TRouteTable.h"
#include "sync/BoundedLock.h"

namespace tallowmere::bmp {

class TPublishedTable {
  public:
    TPublishedTable() : FTable(std::make_shared<const TRouteTable>()) {}

    void Publish(std::shared_ptr<const TRouteTable> table) {
        const std::uint64_t generation = table->Generation();
        if (!LockWithinWait(FLock)) return;  // the next publish tries again
        FTable.swap(table);
        FGeneration.store(generation, std::memory_order_release);
        FLock.unlock();
        // table now holds the one replaced: freed here unless a reader still holds it.
    }
    // Never null; the table of generation 0 is empty.
    std::shared_ptr<const TRouteTable> Load() const {
        if (!LockWithinWait(FLock)) return std::make_shared<const TRouteTable>();
        std::shared_ptr<const TRouteTable> table = FTable;
        FLock.unlock();
        return table;
    }
    std::uint64_t Generation() const { return FGeneration.load(std::memory_order_acquire); }

  private:
    mutable std::timed_mutex FLock;
    std::shared_ptr<const TRouteTable> FTable;
    std::atomic<std::uint64_t> FGeneration{0};
};

// One reading thread's view of a published table.
class TRouteTableReader {
  public:
    explicit TRouteTableReader(const TPublishedTable& published)
        : FPublished(published), FTable(published.Load()) {}

    const TRouteTable& Current() {
        if (FPublished.Generation() != FTable->Generation()) FTable = FPublished.Load();
        return *FTable;
    }

  private:
    const TPublishedTable& FPublished;
    std::shared_ptr<const TRouteTable> FTable;
};

}  // namespace tallowmere::bmp
