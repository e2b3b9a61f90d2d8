// The generator's only source of chance: xoshiro256** seeded through splitmix64, so that one seed
// always produces the same datagrams on every machine.
#pragma once

#include <cstdint>
#include <span>

namespace tallowmere::loadgen {

class TRandom {
  public:
    explicit TRandom(std::uint64_t seed);

    std::uint64_t Next();
    std::uint32_t U32() { return static_cast<std::uint32_t>(Next() >> 32); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Next() >> 48); }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Next() >> 56); }
    // Uniform in [0, n); 0 when n is 0.
    std::uint64_t Below(std::uint64_t n);
    // Uniform in [lo, hi].
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
    // True once in `n` draws on average.
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }
    void Fill(std::span<std::uint8_t> out);

  private:
    std::uint64_t FState[4];
};

}  // namespace tallowmere::loadgen
