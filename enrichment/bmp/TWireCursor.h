// The door through which the BMP and BGP readers take bytes: big-endian numbers taken in order
// from a span. Taking past the end takes nothing, reads as zero and marks the cursor failed, so
// a reader checks Ok() once after a run of takes instead of before each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tallowmere::bmp {

class TWireCursor {
  public:
    explicit TWireCursor(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}

    bool Ok() const { return FOk; }
    bool AtEnd() const { return FAt == FBytes.size(); }
    std::size_t Left() const { return FBytes.size() - FAt; }
    void Fail() { FOk = false; }

    std::span<const std::uint8_t> Take(std::size_t n) {
        if (!FOk || n > Left()) {
            FOk = false;
            return {};
        }
        auto part = FBytes.subspan(FAt, n);
        FAt += n;
        return part;
    }
    std::span<const std::uint8_t> Rest() { return Take(Left()); }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Number(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::uint64_t U64() { return Number(8); }

  private:
    std::uint64_t Number(std::size_t n) {
        std::uint64_t value = 0;
        for (std::uint8_t byte : Take(n)) value = (value << 8) | byte;
        return value;
    }

    std::span<const std::uint8_t> FBytes;
    std::size_t FAt = 0;
    bool FOk = true;
};

}  // namespace tallowmere::bmp
