// The record layouts of NetFlow V1, V5, V6, V7 and the fourteen V8 aggregations as the generator
// writes them: one table per layout, each column at its byte offset. Bytes no column names are
// filled with noise, so a decoder that reads them shows up in the rows.
#pragma once

#include <cstdint>
#include <span>

namespace tallowmere::loadgen {

enum class TColumnKind : std::uint8_t { ckNumber, ckAddress, ckUptime };

struct TClassicColumn {
    std::uint8_t Offset;
    std::uint8_t Size;  // bytes on the wire
    const char* Name;
    TColumnKind Kind;
};

struct TClassicLayout {
    std::uint16_t Version;
    std::uint8_t Aggregation;  // V8 only, else 0
    std::uint8_t HeaderSize;
    std::uint8_t RecordSize;
    bool HasEngine;  // the header carries engine type and id at bytes 20 and 21 (V5, V6, V8)
    std::span<const TClassicColumn> Columns;
};

// Null for a version that is not 1, 5, 6, 7 or 8, or a V8 aggregation outside 1 to 14.
const TClassicLayout* FindClassicLayout(std::uint16_t version, std::uint8_t aggregation = 0);

}  // namespace tallowmere::loadgen
