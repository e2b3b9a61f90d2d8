// The heaviest talkers of a stream of (source, destination, bytes): a summary of a fixed number
// of pairs, exact while no pair had to give way. Pairs are held in sets of Ways chosen by their
// hash (Space-Saving within each set): a pair not held takes the place of the lightest of its
// set and inherits its bytes, which its Error then bounds. A heavy pair is never the lightest,
// so it keeps its place; the cost of a record is one hash and a look at Ways slots.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoding/TrafficTally.h"

namespace tallowmere {

class TTalkerSketch {
  public:
    static constexpr std::size_t Ways = 8;
    static constexpr std::size_t DefaultCapacity = 1024;

    struct TEntry {
        TTalkerKey Key;
        std::uint64_t Bytes = 0;
        std::uint64_t Flows = 0;
        std::uint64_t Error = 0;  // at most this much of Bytes may belong to pairs it replaced
    };

    TTalkerSketch() = default;
    // capacity: pairs held, rounded up to a power of two of at least Ways.
    explicit TTalkerSketch(std::size_t capacity)
        : FCapacity(std::bit_ceil(std::max(capacity, Ways))) {}

    void Add(const TTalkerKey& key, std::uint64_t bytes, std::uint64_t flows = 1,
             std::uint64_t error = 0);
    // Adds what another summary holds, as if its pairs had been seen here.
    void Merge(const TTalkerSketch& other);
    void Clear();

    // The n heaviest pairs by bytes, heaviest first.
    std::vector<TEntry> Top(std::size_t n) const;
    // No pair ever gave way: every count is exact.
    bool Exact() const { return FReplaced == 0; }

  private:
    // A set's hash tags (0: the slot is free) and bytes side by side, so that finding a pair or
    // the lightest touches two cache lines; the pairs themselves are read only on a tag match.
    struct TSet {
        std::uint32_t Tags[Ways] = {};
        std::uint64_t Bytes[Ways] = {};
    };
    struct TSlot {
        TTalkerKey Key;
        std::uint64_t Flows = 0;
        std::uint64_t Error = 0;
    };

    std::size_t FCapacity = DefaultCapacity;
    std::vector<TSet> FSets;  // made on the first pair
    std::vector<TSlot> FSlots;
    std::uint64_t FReplaced = 0;
};

}  // namespace tallowmere
