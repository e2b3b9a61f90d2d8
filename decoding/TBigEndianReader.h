// The one door through which the decoders read datagram bytes: big-endian numbers at offsets,
// bounded by the bytes actually received. A byte beyond the received datagram reads as zero,
// and nothing is ever read beyond the span handed in, whatever an offset or length claims.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tallowmere {

class TBigEndianReader {
  public:
    TBigEndianReader() = default;
    // received may exceed buffer.size() (a lying caller); the smaller of the two bounds reads.
    TBigEndianReader(std::span<const std::uint8_t> buffer, std::size_t received) noexcept
        : FData(buffer.data()), FSize(std::min(buffer.size(), received)) {}

    // Bytes that read as themselves; everything at or past Size() reads as zero.
    std::size_t Size() const noexcept { return FSize; }
    bool Empty() const noexcept { return FSize == 0; }

    // True when the n bytes at offset were all received.
    bool Holds(std::size_t offset, std::size_t n) const noexcept {
        return offset <= FSize && n <= FSize - offset;
    }

    std::uint8_t U8(std::size_t offset) const noexcept {
        return offset < FSize ? FData[offset] : 0;
    }
    std::uint16_t U16(std::size_t offset) const noexcept {
        if (Holds(offset, 2))
            return static_cast<std::uint16_t>((FData[offset] << 8) | FData[offset + 1]);
        return static_cast<std::uint16_t>((At(offset, 0) << 8) | At(offset, 1));
    }
    std::uint32_t U32(std::size_t offset) const noexcept {
        if (Holds(offset, 4)) {
            const std::uint8_t* p = FData + offset;
            return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        }
        return (std::uint32_t{At(offset, 0)} << 24) | (std::uint32_t{At(offset, 1)} << 16) |
               (std::uint32_t{At(offset, 2)} << 8) | std::uint32_t{At(offset, 3)};
    }
    // The n bytes at offset as one unsigned number; of more than 8 bytes only the last 8 count.
    std::uint64_t UInt(std::size_t offset, std::size_t n) const noexcept {
        std::uint64_t value = 0;
        if (n <= 8 && Holds(offset, n)) {
            for (const std::uint8_t* p = FData + offset; n > 0; --n) value = (value << 8) | *p++;
            return value;
        }
        const std::size_t skip = n > 8 ? n - 8 : 0;
        for (std::size_t i = skip; i < n; ++i) value = (value << 8) | At(offset, i);
        return value;
    }

    // Copies out.size() bytes from offset; the part beyond the received bytes becomes zero.
    void Copy(std::size_t offset, std::span<std::uint8_t> out) const noexcept {
        std::size_t have = offset < FSize ? std::min(out.size(), FSize - offset) : 0;
        if (have > 0) std::memcpy(out.data(), FData + offset, have);
        if (have < out.size()) std::memset(out.data() + have, 0, out.size() - have);
    }

    // The received bytes from offset on, at most length of them: a part of the datagram (a
    // flowset, a record, a field) that reads as zero past its own end.
    TBigEndianReader Part(std::size_t offset, std::size_t length) const noexcept {
        TBigEndianReader part;
        if (offset < FSize) {
            part.FData = FData + offset;
            part.FSize = std::min(length, FSize - offset);
        }
        return part;
    }

    // The received bytes themselves (Size() of them).
    std::span<const std::uint8_t> Bytes() const noexcept { return {FData, FSize}; }

  private:
    // Byte i after offset; offsets near the top of the range must not wrap to the start.
    std::uint8_t At(std::size_t offset, std::size_t i) const noexcept {
        return offset < FSize && i < FSize - offset ? FData[offset + i] : 0;
    }

    const std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
};

}  // namespace tallowmere
