/*
 * Writes integers byte by byte with shifts, so the host's byte order plays no part. The vector
 * belongs to the caller and must outlive the writer.
 */
#include "tools/loadgen/TBigEndianWriter.h"

namespace tallowmere::loadgen {

void TBigEndianWriter::U16(std::uint16_t v) {
    Unsigned(v, 2);
}

void TBigEndianWriter::U32(std::uint32_t v) {
    Unsigned(v, 4);
}

void TBigEndianWriter::Unsigned(std::uint64_t v, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) {
        // Shifting a 64-bit value by 64 or more is undefined, so positions above the eighth byte
        // get zero.
        FOut.push_back(i > 8 ? 0 : static_cast<std::uint8_t>(v >> (8 * (i - 1))));
    }
}

void TBigEndianWriter::Bytes(std::span<const std::uint8_t> bytes) {
    FOut.insert(FOut.end(), bytes.begin(), bytes.end());
}

void TBigEndianWriter::PatchU16(std::size_t offset, std::uint16_t v) {
    // Both bytes must already exist; at() throws std::out_of_range otherwise.
    FOut.at(offset) = static_cast<std::uint8_t>(v >> 8);
    FOut.at(offset + 1) = static_cast<std::uint8_t>(v);
}

}  // namespace tallowmere::loadgen
