// Wire layouts as data: a fixed flow record is a list of columns (offset, byte width, name,
// display width, value format), a datagram of fixed records is a header plus one record layout.
// One routine (TFixedLayoutParser) turns any such record into a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tallowmere {

enum class TColumnFormat : std::uint8_t {
    cfDecimal,    // big-endian unsigned number of 1, 2 or 4 bytes
    cfIPv4,       // 4 bytes in wire order, dotted
    cfTimestamp,  // 4-byte record uptime in ms, as a UTC time through the header's clock
};

struct TColumn {
    std::uint8_t Offset;  // within the record
    std::uint8_t Bytes;   // 1, 2 or 4
    const char* Name;
    std::uint8_t Width;  // display width in the header list
    TColumnFormat Format;
};

struct TRecordLayout {
    std::uint16_t RecordSize;
    std::span<const TColumn> Columns;
};

// Where a version's header keeps what the decoders read.
struct TPacketLayout {
    std::uint16_t Version;
    std::uint16_t HeaderSize;  // records start here
    bool HasEngine;            // engine_type at 20, engine_id at 21
};

// A version whose datagrams hold records of one layout.
struct TVersionLayout {
    const TPacketLayout* Packet;
    const TRecordLayout* Record;
};

// The most columns a record layout has; decoders size their buffers by it.
inline constexpr std::size_t MaxColumns = 32;

// True when every column lies inside the record and has a width its format can read.
constexpr bool ColumnsFit(std::span<const TColumn> columns, std::uint16_t recordSize) {
    if (columns.size() > MaxColumns) return false;
    for (const TColumn& c : columns) {
        if (c.Offset + c.Bytes > recordSize) return false;
        if (c.Bytes != 1 && c.Bytes != 2 && c.Bytes != 4) return false;
        if (c.Format != TColumnFormat::cfDecimal && c.Bytes != 4) return false;
    }
    return true;
}

}  // namespace tallowmere
