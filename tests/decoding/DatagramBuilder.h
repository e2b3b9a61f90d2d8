// Assembles datagrams field by field in network byte order, so that a test shows the wire
// layout it exercises.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace tallowmere::test {

class TDatagramBuilder {
  public:
    TDatagramBuilder& U8(std::uint8_t v) {
        FBytes.push_back(v);
        return *this;
    }
    TDatagramBuilder& U16(std::uint16_t v) {
        return U8(static_cast<std::uint8_t>(v >> 8)).U8(v & 0xFF);
    }
    TDatagramBuilder& U32(std::uint32_t v) {
        return U16(static_cast<std::uint16_t>(v >> 16)).U16(static_cast<std::uint16_t>(v));
    }
    TDatagramBuilder& U64(std::uint64_t v) {
        return U32(static_cast<std::uint32_t>(v >> 32)).U32(static_cast<std::uint32_t>(v));
    }
    TDatagramBuilder& IPv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return U8(a).U8(b).U8(c).U8(d);
    }
    TDatagramBuilder& Bytes(std::initializer_list<std::uint8_t> bytes) {
        FBytes.insert(FBytes.end(), bytes);
        return *this;
    }
    TDatagramBuilder& Bytes(std::span<const std::uint8_t> bytes) {
        FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TDatagramBuilder& Text(const std::string& text) {
        FBytes.insert(FBytes.end(), text.begin(), text.end());
        return *this;
    }
    TDatagramBuilder& Zeros(std::size_t n) {
        FBytes.insert(FBytes.end(), n, 0);
        return *this;
    }
    TDatagramBuilder& Fill(std::size_t n, std::uint8_t v) {
        FBytes.insert(FBytes.end(), n, v);
        return *this;
    }
    // Overwrites the 16-bit value at offset (for lengths known only at the end).
    TDatagramBuilder& PatchU16(std::size_t offset, std::uint16_t v) {
        FBytes.at(offset) = static_cast<std::uint8_t>(v >> 8);
        FBytes.at(offset + 1) = static_cast<std::uint8_t>(v);
        return *this;
    }

    std::size_t Size() const { return FBytes.size(); }
    const std::vector<std::uint8_t>& Data() const { return FBytes; }
    std::vector<std::uint8_t> Build() const { return FBytes; }

  private:
    std::vector<std::uint8_t> FBytes;
};

// A receive buffer of the size the receivers use, holding the datagram at its start.
inline std::vector<std::uint8_t> InReceiveBuffer(const std::vector<std::uint8_t>& datagram) {
    std::vector<std::uint8_t> buffer(65536, 0);
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    return buffer;
}

}  // namespace tallowmere::test
