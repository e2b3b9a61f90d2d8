// The heaviest talkers of a stream of (source, destination, bytes): a Space-Saving summary of a
// fixed number of pairs, exact while no more pairs than that have been seen. A pair not held
// takes the place of the lightest one and inherits its bytes as an upper bound of its error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "decoding/TrafficTally.h"

namespace tallowmere {

struct TTalkerKeyHash {
    std::size_t operator()(const TTalkerKey& key) const noexcept;
};

class TTalkerSketch {
  public:
    static constexpr std::size_t DefaultCapacity = 512;

    struct TEntry {
        TTalkerKey Key;
        std::uint64_t Bytes = 0;
        std::uint64_t Flows = 0;
        std::uint64_t Error = 0;  // at most this much of Bytes may belong to pairs it replaced
    };

    TTalkerSketch() = default;
    explicit TTalkerSketch(std::size_t capacity) : FCapacity(capacity) {}

    void Add(const TTalkerKey& key, std::uint64_t bytes, std::uint64_t flows = 1,
             std::uint64_t error = 0);
    // Adds what another summary holds, as if its pairs had been seen here.
    void Merge(const TTalkerSketch& other);
    void Clear();

    // The n heaviest pairs by bytes, heaviest first.
    std::vector<TEntry> Top(std::size_t n) const;
    // No pair was ever replaced: every count is exact.
    bool Exact() const { return FReplaced == 0; }

  private:
    // A min-heap by bytes, so that the lightest pair is at the front.
    void SiftDown(std::size_t i);
    void Swap(std::size_t a, std::size_t b);

    std::size_t FCapacity = DefaultCapacity;
    std::vector<TEntry> FHeap;
    std::unordered_map<TTalkerKey, std::size_t, TTalkerKeyHash> FIndex;
    std::uint64_t FReplaced = 0;
};

}  // namespace tallowmere
