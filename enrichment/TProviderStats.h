// What a provider tells the metrics: its state, what its snapshot holds, how its refreshes went
// and how many lookups found nothing. Relaxed atomics, written by the provider's thread (and, for
// the misses, added once per run of rows by the decoder threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tallowmere {

enum class TProviderState : int {
    psOff = 0,      // not configured
    psLoading = 1,  // configured, nothing loaded yet
    psReady = 2,    // its snapshot is in force
    psFailed = 3,   // its last refresh failed; the snapshot before (if any) stays in force
};

struct TProviderStats {
    std::atomic<int> State{static_cast<int>(TProviderState::psOff)};
    std::atomic<std::uint64_t> Entries{0};
    std::atomic<std::uint64_t> Refreshes{0};
    std::atomic<std::uint64_t> Failures{0};
    std::atomic<std::uint64_t> Unmatched{0};

    void SetState(TProviderState s) { State.store(static_cast<int>(s), std::memory_order_relaxed); }
};

const char* ProviderStateName(int state);

}  // namespace tallowmere
