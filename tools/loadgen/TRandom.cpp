/*
 * Expands one seed into four state words and derives all numbers from them, so the order of draws
 * decides every value.
 */
#include "tools/loadgen/TRandom.h"

namespace tallowmere::loadgen {

namespace {

std::uint64_t SplitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

TRandom::TRandom(std::uint64_t seed) {
    // SplitMix advances seed on each call, so the four words differ and cannot all be zero, a
    // state that xoshiro never leaves.
    for (auto& s : FState) s = SplitMix(seed);
}

std::uint64_t TRandom::Next() {
    const std::uint64_t result = Rotl(FState[1] * 5, 7) * 9;
    const std::uint64_t t = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= t;
    FState[3] = Rotl(FState[3], 45);
    return result;
}

std::uint64_t TRandom::Below(std::uint64_t n) {
    // Draws nothing, so later numbers do not shift.
    if (n == 0) return 0;
    // The modulo bias is below 2^-40 for the small ranges used here.
    return Next() % n;
}

void TRandom::Fill(std::span<std::uint8_t> out) {
    for (auto& b : out) b = U8();
}

}  // namespace tallowmere::loadgen
