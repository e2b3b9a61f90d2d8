// How a router's writers tell the threads that queue rows that a pending buffer has room again:
// a counter of the room made, and a wake-up for whoever waits for it to move on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tallowmere {

class TRoomSignal {
  public:
    // Read before an attempt to queue rows, then handed to WaitPast: room made in between is
    // never missed.
    std::uint64_t Serial() const { return FSerial.load(); }

    // Room was made (or a waiter should look again); wakes only when somebody waits, so that a
    // writer that is never waited for pays one atomic increment per batch.
    void Notify() {
        FSerial.fetch_add(1);
        // Sequentially consistent on both sides: either the waiter sees the new serial or this
        // sees the waiter.
        if (FWaiters.load() == 0) return;
        std::lock_guard guard(FLock);
        FWake.notify_all();
    }

    // Sleeps until Notify has been called since serial was read, or until the deadline.
    void WaitPast(std::uint64_t serial, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(FLock);
        FWaiters.fetch_add(1);
        FWake.wait_until(guard, deadline, [&] { return Serial() != serial; });
        FWaiters.fetch_sub(1);
    }

  private:
    std::atomic<std::uint64_t> FSerial{0};
    std::atomic<int> FWaiters{0};
    std::mutex FLock;
    std::condition_variable FWake;
};

}  // namespace tallowmere
