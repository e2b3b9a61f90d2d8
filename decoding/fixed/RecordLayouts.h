// The record layouts of NetFlow versions 1, 5, 6, 7 and the fourteen V8 aggregation schemes,
// and the table of which version's datagrams have which layouts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decoding/fixed/TRecordLayout.h"

namespace tallowmere {

// Columns by their format, with the display widths of their texts.
namespace columns {
using enum TColumnFormat;
constexpr TColumn Addr(std::uint8_t offset, const char* name) {
    return {offset, 4, name, 15, cfIPv4};
}
constexpr TColumn Time(std::uint8_t offset, const char* name) {
    return {offset, 4, name, 14, cfTimestamp};
}
constexpr TColumn U32(std::uint8_t offset, const char* name) {
    return {offset, 4, name, 10, cfDecimal};
}
constexpr TColumn U16(std::uint8_t offset, const char* name, std::uint8_t width = 5) {
    return {offset, 2, name, width, cfDecimal};
}
constexpr TColumn U8(std::uint8_t offset, const char* name) {
    return {offset, 1, name, 3, cfDecimal};
}
}  // namespace columns

// Bytes 0 to 45 of the V5 record; V6 and V7 records begin the same way. Known to the compiler,
// so that the records of the most common version are written by code made for their layout.
inline constexpr TColumn V5Columns[] = {
    columns::Addr(0, "SrcAddress"),   columns::Addr(4, "DstAddress"),
    columns::Addr(8, "NextHop"),      columns::U16(12, "InputSnmpIf"),
    columns::U16(14, "OutputSnmpIf"), columns::U32(16, "NumOfPkts"),
    columns::U32(20, "NumOfBytes"),   columns::Time(24, "StartTime"),
    columns::Time(28, "EndTime"),     columns::U16(32, "SrcPort"),
    columns::U16(34, "DstPort"),      columns::U8(37, "TcpFlags"),
    columns::U8(38, "Protocol"),      columns::U8(39, "TypeOfService"),
    columns::U16(40, "SrcAS"),        columns::U16(42, "DstAS"),
    columns::U8(44, "SrcMask"),       columns::U8(45, "DstMask")};

inline constexpr TPacketLayout V1Packet{1, 16, false};
inline constexpr TPacketLayout V5Packet{5, 24, true};
inline constexpr TPacketLayout V6Packet{6, 24, true};
inline constexpr TPacketLayout V7Packet{7, 24, false};
inline constexpr TPacketLayout V8Packet{8, 28, true};

extern const TRecordLayout V1Record, V5Record, V6Record, V7Record;

// The versions whose records all have one layout. V8 is not among them: its record layout is
// the one of each datagram's aggregation.
inline constexpr TVersionLayout VersionLayouts[] = {
    {&V1Packet, &V1Record},
    {&V5Packet, &V5Record},
    {&V6Packet, &V6Record},
    {&V7Packet, &V7Record},
};

// The entry of VersionLayouts for version; null for the others.
constexpr const TVersionLayout* FindVersionLayout(std::uint16_t version) {
    for (const TVersionLayout& layout : VersionLayouts)
        if (layout.Packet->Version == version) return &layout;
    return nullptr;
}

// The layout of a V8 aggregation scheme by its protocol number (1 to 14); null for others.
const TRecordLayout* V8AggregationLayout(std::uint8_t aggregation);
// The scheme's name in lower case with "_" between words ("as", "protocol_port", "tos_prefix");
// "" for a number that is no scheme.
const char* V8AggregationName(std::uint8_t aggregation);
// The scheme whose record's column names are names, in order; 0 when none has them.
std::uint8_t V8AggregationOf(std::span<const std::string> names);

}  // namespace tallowmere
