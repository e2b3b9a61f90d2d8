// Appends big-endian integers and raw bytes to a datagram under construction; lengths that are
// only known later are patched in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tallowmere::loadgen {

class TBigEndianWriter {
  public:
    explicit TBigEndianWriter(std::vector<std::uint8_t>& out) : FOut(out) {}

    void U8(std::uint8_t v) { FOut.push_back(v); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    // The low `size` bytes of v, most significant first (size 0 to 8).
    void Unsigned(std::uint64_t v, std::size_t size);
    void Bytes(std::span<const std::uint8_t> bytes);
    void Zeros(std::size_t n) { FOut.insert(FOut.end(), n, 0); }

    void PatchU16(std::size_t offset, std::uint16_t v);
    std::size_t Size() const { return FOut.size(); }

  private:
    std::vector<std::uint8_t>& FOut;
};

}  // namespace tallowmere::loadgen
