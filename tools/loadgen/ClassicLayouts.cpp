/*
 * Holds the record tables as compile-time constants and finds the one for a version and
 * aggregation. Small column lists are joined where layouts share their leading fields, and a
 * compile-time check proves that every column lies inside its record. The order of a table is also
 * the order of the text columns: the encoder builds its rows and header names by walking it, and
 * the receiver model pairs row values with columns by index. The returned pointers refer to static
 * data, so they stay valid for the whole run.
 */
#include "tools/loadgen/ClassicLayouts.h"

#include <array>

namespace tallowmere::loadgen {

namespace {

// The kind decides how the encoder turns bytes into text: a number is read over its Size and
// written in decimal, while an address or uptime is taken as four bytes whatever Size says.
// Columns of kind A and U must therefore be 4 bytes wide.
constexpr auto N = TColumnKind::ckNumber;
constexpr auto A = TColumnKind::ckAddress;
constexpr auto U = TColumnKind::ckUptime;

// Left columns come first in the result and so in the rows. Offsets are copied unchanged, so both
// parts must count from the start of the record, not from the end of the left part.
template <std::size_t L, std::size_t R>
constexpr std::array<TClassicColumn, L + R> Join(const std::array<TClassicColumn, L>& left,
                                                 const std::array<TClassicColumn, R>& right) {
    std::array<TClassicColumn, L + R> all{};
    for (std::size_t i = 0; i < L; ++i) all[i] = left[i];
    for (std::size_t i = 0; i < R; ++i) all[L + i] = right[i];
    return all;
}

// Deduces the number of columns from the braced list, so adding a column needs no count to be
// changed, and yields the std::array that Join takes.
template <std::size_t R>
constexpr auto Columns(const TClassicColumn (&columns)[R]) {
    return std::to_array(columns);
}

// clang-format off
constexpr auto V1Columns = Columns({
    {0, 4, "SrcAddress", A}, {4, 4, "DstAddress", A}, {8, 4, "NextHop", A},
    {12, 2, "InputSnmpIf", N}, {14, 2, "OutputSnmpIf", N}, {16, 4, "NumOfPkts", N},
    {20, 4, "NumOfBytes", N}, {24, 4, "StartTime", U}, {28, 4, "EndTime", U},
    {32, 2, "SrcPort", N}, {34, 2, "DstPort", N}, {38, 1, "Protocol", N},
    {39, 1, "TypeOfService", N}, {40, 1, "Flags", N}});

// Byte 36 has no column. V6 shares this table with records of 52 bytes instead of 48, so its bytes
// 46 to 51 stay unnamed as well.
constexpr auto V5Columns = Columns({
    {0, 4, "SrcAddress", A}, {4, 4, "DstAddress", A}, {8, 4, "NextHop", A},
    {12, 2, "InputSnmpIf", N}, {14, 2, "OutputSnmpIf", N}, {16, 4, "NumOfPkts", N},
    {20, 4, "NumOfBytes", N}, {24, 4, "StartTime", U}, {28, 4, "EndTime", U},
    {32, 2, "SrcPort", N}, {34, 2, "DstPort", N}, {37, 1, "TcpFlags", N},
    {38, 1, "Protocol", N}, {39, 1, "TypeOfService", N}, {40, 2, "SrcAS", N},
    {42, 2, "DstAS", N}, {44, 1, "SrcMask", N}, {45, 1, "DstMask", N}});

// The two added columns take up bytes 46 to 51 and so end exactly at the record size of 52. The
// last one is of the number kind, so its text is decimal, not a dotted address.
constexpr auto V7Columns = Join(V5Columns, Columns({
    {46, 2, "Flags", N}, {48, 4, "Bybapp Router", N}}));

// These columns fill bytes 0 to 19, so a scheme joined to them places its own fields from byte 20
// on.
constexpr auto V8Common = Columns({
    {0, 4, "NumOfFlows", N}, {4, 4, "NumOfPkts", N}, {8, 4, "NumOfBytes", N},
    {12, 4, "StartTime", U}, {16, 4, "EndTime", U}});

constexpr auto V8As = Join(V8Common, Columns({
    {20, 2, "SrcAS", N}, {22, 2, "DstAS", N}, {24, 2, "InputSnmpIf", N},
    {26, 2, "OutputSnmpIf", N}}));
// Byte 20 carries the protocol and byte 21 is padding in the protocol-and-port scheme.
constexpr auto V8ProtoPort = Join(V8Common, Columns({
    {20, 1, "Protocol", N}, {24, 2, "SrcPort", N}, {26, 2, "DstPort", N}}));
// Bytes 25, 30 and 31 are unnamed.
constexpr auto V8SrcPrefix = Join(V8Common, Columns({
    {20, 4, "SrcPrefix", A}, {24, 1, "SrcMask", N}, {26, 2, "SrcAS", N},
    {28, 2, "InputSnmpIf", N}}));
// Mirrors the source prefix scheme at the same offsets, with the output interface in place of the
// input one.
constexpr auto V8DstPrefix = Join(V8Common, Columns({
    {20, 4, "DstPrefix", A}, {24, 1, "DstMask", N}, {26, 2, "DstAS", N},
    {28, 2, "OutputSnmpIf", N}}));
// Bytes 30 and 31 are unnamed, so the AS numbers start at 32.
constexpr auto V8PrefixMatrix = Join(V8Common, Columns({
    {20, 4, "SrcPrefix", A}, {24, 4, "DstPrefix", A}, {28, 1, "SrcMask", N},
    {29, 1, "DstMask", N}, {32, 2, "SrcAS", N}, {34, 2, "DstAS", N},
    {36, 2, "InputSnmpIf", N}, {38, 2, "OutputSnmpIf", N}}));
// Not joined to V8Common: the record begins with an address and has no flow count, which moves the
// counters to byte 4. Its columns cover all 32 bytes, so no noise is left in it.
constexpr auto V8DestOnly = Columns({
    {0, 4, "DstAddress", A}, {4, 4, "NumOfPkts", N}, {8, 4, "NumOfBytes", N},
    {12, 4, "StartTime", U}, {16, 4, "EndTime", U}, {20, 2, "OutputSnmpIf", N},
    {22, 1, "TypeOfService", N}, {23, 1, "MarkedTOS", N}, {24, 4, "ExtraPkts", N},
    {28, 4, "RouterSC", A}});
// The second address moves the counters and times four bytes further than in V8DestOnly. Bytes 30
// and 31 are unnamed.
constexpr auto V8SrcDst = Columns({
    {0, 4, "DstAddress", A}, {4, 4, "SrcAddress", A}, {8, 4, "NumOfPkts", N},
    {12, 4, "NumOfBytes", N}, {16, 4, "StartTime", U}, {20, 4, "EndTime", U},
    {24, 2, "OutputSnmpIf", N}, {26, 2, "InputSnmpIf", N}, {28, 1, "TypeOfService", N},
    {29, 1, "MarkedTOS", N}, {32, 4, "ExtraPkts", N}, {36, 4, "RouterSC", A}});
// The ports sit between the addresses and the counters, destination first. Only byte 35 is
// unnamed.
constexpr auto V8FullFlow = Columns({
    {0, 4, "DstAddress", A}, {4, 4, "SrcAddress", A}, {8, 2, "DstPort", N},
    {10, 2, "SrcPort", N}, {12, 4, "NumOfPkts", N}, {16, 4, "NumOfBytes", N},
    {20, 4, "StartTime", U}, {24, 4, "EndTime", U}, {28, 2, "OutputSnmpIf", N},
    {30, 2, "InputSnmpIf", N}, {32, 1, "TypeOfService", N}, {33, 1, "Protocol", N},
    {34, 1, "MarkedTOS", N}, {36, 4, "ExtraPkts", N}, {40, 4, "RouterSC", A}});
// Same offsets as V8As, with one more byte at 28; the record grows from 28 to 32 bytes and 29 to
// 31 stay unnamed.
constexpr auto V8TosAs = Join(V8Common, Columns({
    {20, 2, "SrcAS", N}, {22, 2, "DstAS", N}, {24, 2, "InputSnmpIf", N},
    {26, 2, "OutputSnmpIf", N}, {28, 1, "TypeOfService", N}}));
// The type of service takes byte 21, which V8ProtoPort leaves as padding; bytes 22 and 23 are
// unnamed.
constexpr auto V8TosProtoPort = Join(V8Common, Columns({
    {20, 1, "Protocol", N}, {21, 1, "TypeOfService", N}, {24, 2, "SrcPort", N},
    {26, 2, "DstPort", N}, {28, 2, "InputSnmpIf", N}, {30, 2, "OutputSnmpIf", N}}));
// The type of service uses byte 25, a gap in V8SrcPrefix, so the other offsets and the record size
// do not change.
constexpr auto V8TosSrcPrefix = Join(V8Common, Columns({
    {20, 4, "SrcPrefix", A}, {24, 1, "SrcMask", N}, {25, 1, "TypeOfService", N},
    {26, 2, "SrcAS", N}, {28, 2, "InputSnmpIf", N}}));
constexpr auto V8TosDstPrefix = Join(V8Common, Columns({
    {20, 4, "DstPrefix", A}, {24, 1, "DstMask", N}, {25, 1, "TypeOfService", N},
    {26, 2, "DstAS", N}, {28, 2, "OutputSnmpIf", N}}));
// V8PrefixMatrix with the type of service in byte 30; byte 31 remains unnamed.
constexpr auto V8TosPrefixMatrix = Join(V8Common, Columns({
    {20, 4, "SrcPrefix", A}, {24, 4, "DstPrefix", A}, {28, 1, "SrcMask", N},
    {29, 1, "DstMask", N}, {30, 1, "TypeOfService", N}, {32, 2, "SrcAS", N},
    {34, 2, "DstAS", N}, {36, 2, "InputSnmpIf", N}, {38, 2, "OutputSnmpIf", N}}));
// Ports stand where the prefix matrix has the AS numbers, and byte 31 holds the protocol, so every
// one of the 40 bytes has a column.
constexpr auto V8TosPrefixPort = Join(V8Common, Columns({
    {20, 4, "SrcPrefix", A}, {24, 4, "DstPrefix", A}, {28, 1, "SrcMask", N},
    {29, 1, "DstMask", N}, {30, 1, "TypeOfService", N}, {31, 1, "Protocol", N},
    {32, 2, "SrcPort", N}, {34, 2, "DstPort", N}, {36, 2, "InputSnmpIf", N},
    {38, 2, "OutputSnmpIf", N}}));

// Version, aggregation (the numbers exporters use), header size, record size, engine bytes.
constexpr TClassicLayout Layouts[] = {
    {1, 0, 16, 48, false, V1Columns},
    {5, 0, 24, 48, true, V5Columns},
    {6, 0, 24, 52, true, V5Columns},
    {7, 0, 24, 52, false, V7Columns},
    {8, 1, 28, 28, true, V8As},
    {8, 2, 28, 28, true, V8ProtoPort},
    {8, 3, 28, 32, true, V8SrcPrefix},
    {8, 4, 28, 32, true, V8DstPrefix},
    {8, 5, 28, 40, true, V8PrefixMatrix},
    {8, 6, 28, 32, true, V8DestOnly},
    {8, 7, 28, 40, true, V8SrcDst},
    {8, 8, 28, 44, true, V8FullFlow},
    {8, 9, 28, 32, true, V8TosAs},
    {8, 10, 28, 32, true, V8TosProtoPort},
    {8, 11, 28, 32, true, V8TosSrcPrefix},
    {8, 12, 28, 32, true, V8TosDstPrefix},
    {8, 13, 28, 40, true, V8TosPrefixMatrix},
    {8, 14, 28, 40, true, V8TosPrefixPort},
};
// clang-format on

constexpr bool ColumnsFit(const TClassicLayout& l) {
    for (const auto& c : l.Columns) {
        // The bytes are added as int, so the sum cannot wrap at 256. A column may end exactly at
        // the record's end, as 48 + 4 = 52 does in V7.
        if (c.Offset + c.Size > l.RecordSize) return false;
    }
    return true;
}

constexpr bool AllColumnsFit() {
    for (const auto& l : Layouts) {
        if (!ColumnsFit(l)) return false;
    }
    return true;
}
// The encoder writes and reads at these offsets without a bounds check of its own, so a wrong
// offset has to stop the build. Overlapping columns are not detected here.
static_assert(AllColumnsFit(), "a column reaches beyond its record");

}  // namespace

const TClassicLayout* FindClassicLayout(std::uint16_t version, std::uint8_t aggregation) {
    // The aggregation counts for V8 only, so version 5 with aggregation 3 still finds the V5
    // layout. V8 with the default of 0 finds none.
    if (version != 8) aggregation = 0;
    for (const auto& l : Layouts) {
        if (l.Version == version && l.Aggregation == aggregation) return &l;
    }
    return nullptr;
}

}  // namespace tallowmere::loadgen
