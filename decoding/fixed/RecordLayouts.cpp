// Every fixed NetFlow record as a table. A column's byte width and format decide its reading;
// the compiler checks that every column lies inside its record.
#include "decoding/fixed/RecordLayouts.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tallowmere {
namespace {

using enum TColumnFormat;
using namespace columns;

// V7 records: the V5 columns, then two of their own.
template <std::size_t N, std::size_t M>
constexpr std::array<TColumn, N + M> Joined(const TColumn (&first)[N], const TColumn (&then)[M]) {
    // The two loops together overwrite each of the N + M default entries: with the 18 V5 columns
    // and 2 more, then lands in all[18] and all[19].
    std::array<TColumn, N + M> all{};
    for (std::size_t i = 0; i < N; ++i) all[i] = first[i];
    for (std::size_t i = 0; i < M; ++i) all[N + i] = then[i];
    return all;
}

// Bytes 36 and 37 have no column, so the offsets jump from 34 to 38. The flags entry is spelled
// out because it is one byte wide but shown 5 characters wide, where U8 would give it 3.
constexpr TColumn V1Columns[] = {
    Addr(0, "SrcAddress"),   Addr(4, "DstAddress"),
    Addr(8, "NextHop"),      U16(12, "InputSnmpIf"),
    U16(14, "OutputSnmpIf"), U32(16, "NumOfPkts"),
    U32(20, "NumOfBytes"),   Time(24, "StartTime"),
    Time(28, "EndTime"),     U16(32, "SrcPort"),
    U16(34, "DstPort"),      U8(38, "Protocol"),
    U8(39, "TypeOfService"), {40, 1, "Flags", 5, cfDecimal},
};
// These take up where the V5 columns stop at byte 45: two bytes at 46, then four at 48 that end
// exactly at the record's 52.
constexpr TColumn V7Own[] = {U16(46, "Flags"), U32(48, "Bybapp Router")};
constexpr std::array<TColumn, 20> V7Columns = Joined(V5Columns, V7Own);

// The five columns that aggregations 1 to 5 and 9 to 14 begin with.
#define TM_V8_COMMON                                                                        \
    U32(0, "NumOfFlows"), U32(4, "NumOfPkts"), U32(8, "NumOfBytes"), Time(12, "StartTime"), \
        Time(16, "EndTime")

// Ends at byte 27 and so fills its 28-byte record without a gap.
constexpr TColumn V8RtFlowRec[] = {TM_V8_COMMON, U16(20, "SrcAS"), U16(22, "DstAS"),
                                   U16(24, "InputSnmpIf"), U16(26, "OutputSnmpIf")};
// Byte 20 is the IP protocol and byte 21 padding.
constexpr TColumn V8PpFlowRec[] = {TM_V8_COMMON, U8(20, "Protocol"), U16(24, "SrcPort"),
                                   U16(26, "DstPort")};
// Byte 25 has no column: the mask takes one byte and the AS number starts at 26.
constexpr TColumn V8DstpFlowRec[] = {TM_V8_COMMON, Addr(20, "DstPrefix"), U8(24, "DstMask"),
                                     U16(26, "DstAS"), U16(28, "OutputSnmpIf")};
// The same offsets as the destination prefix record, but with the source's AS and the input
// interface.
constexpr TColumn V8SrcpFlowRec[] = {TM_V8_COMMON, Addr(20, "SrcPrefix"), U8(24, "SrcMask"),
                                     U16(26, "SrcAS"), U16(28, "InputSnmpIf")};
// Bytes 30 and 31, between the masks and the AS numbers, have no column.
constexpr TColumn V8PrefixFlowRec[] = {
    TM_V8_COMMON,      Addr(20, "SrcPrefix"),  Addr(24, "DstPrefix"),
    U8(28, "SrcMask"), U8(29, "DstMask"),      U16(32, "SrcAS"),
    U16(34, "DstAS"),  U16(36, "InputSnmpIf"), U16(38, "OutputSnmpIf")};
// The AS record with a ToS byte added at 28; bytes 29 to 31 of its 32 have no column.
constexpr TColumn V8TosasFlowRec[] = {
    TM_V8_COMMON,           U16(20, "SrcAS"),        U16(22, "DstAS"),
    U16(24, "InputSnmpIf"), U16(26, "OutputSnmpIf"), U8(28, "TypeOfService")};
// Bytes 22 and 23 have no column, so the ports start at 24 as they do in the plain protocol and
// port record.
constexpr TColumn V8TosprotoportFlowRec[] = {
    TM_V8_COMMON,       U8(20, "Protocol"),     U8(21, "TypeOfService"), U16(24, "SrcPort"),
    U16(26, "DstPort"), U16(28, "InputSnmpIf"), U16(30, "OutputSnmpIf")};
// Laid out like the prefix matrix, but ToS and protocol use its unnamed bytes 30 and 31, and the
// ports stand at 32 and 34 where it has the AS numbers.
constexpr TColumn V8PreportFlowRec[] = {
    TM_V8_COMMON,       Addr(20, "SrcPrefix"),   Addr(24, "DstPrefix"),  U8(28, "SrcMask"),
    U8(29, "DstMask"),  U8(30, "TypeOfService"), U8(31, "Protocol"),     U16(32, "SrcPort"),
    U16(34, "DstPort"), U16(36, "InputSnmpIf"),  U16(38, "OutputSnmpIf")};
// Differs from the plain source prefix record only by the ToS at byte 25. That extra name is what
// lets V8AggregationOf tell the two schemes apart.
constexpr TColumn V8TosSrcPrefixFlowRec[] = {TM_V8_COMMON,      Addr(20, "SrcPrefix"),
                                             U8(24, "SrcMask"), U8(25, "TypeOfService"),
                                             U16(26, "SrcAS"),  U16(28, "InputSnmpIf")};
// Here too the ToS at byte 25 is the only difference from the scheme without ToS.
constexpr TColumn V8TosDstPrefixFlowRec[] = {TM_V8_COMMON,      Addr(20, "DstPrefix"),
                                             U8(24, "DstMask"), U8(25, "TypeOfService"),
                                             U16(26, "DstAS"),  U16(28, "OutputSnmpIf")};
// The prefix matrix with ToS at byte 30; byte 31 has no column.
constexpr TColumn V8TosPrefixFlowRec[] = {
    TM_V8_COMMON,           Addr(20, "SrcPrefix"),   Addr(24, "DstPrefix"), U8(28, "SrcMask"),
    U8(29, "DstMask"),      U8(30, "TypeOfService"), U16(32, "SrcAS"),      U16(34, "DstAS"),
    U16(36, "InputSnmpIf"), U16(38, "OutputSnmpIf")};
#undef TM_V8_COMMON

// The switch schemes carry no flow count.
constexpr TColumn V8DestOnlyFlowRec[] = {
    Addr(0, "DstAddress"), U32(4, "NumOfPkts"),     U32(8, "NumOfBytes"),    Time(12, "StartTime"),
    Time(16, "EndTime"),   U16(20, "OutputSnmpIf"), U8(22, "TypeOfService"), U8(23, "MarkedTOS"),
    U32(24, "ExtraPkts"),  Addr(28, "RouterSC")};
// The destination comes before the source here, the reverse of V1 and V5, so code that needs an
// address has to find it by column name and not by position.
constexpr TColumn V8SrcDstFlowRec[] = {
    Addr(0, "DstAddress"),   Addr(4, "SrcAddress"), U32(8, "NumOfPkts"),     U32(12, "NumOfBytes"),
    Time(16, "StartTime"),   Time(20, "EndTime"),   U16(24, "OutputSnmpIf"), U16(26, "InputSnmpIf"),
    U8(28, "TypeOfService"), U8(29, "MarkedTOS"),   U32(32, "ExtraPkts"),    Addr(36, "RouterSC")};
// Byte 35 has no column, which puts the last two four-byte values at 36 and 40 and the end of the
// record at 44.
constexpr TColumn V8FullFlowRec[] = {
    Addr(0, "DstAddress"),   Addr(4, "SrcAddress"),  U16(8, "DstPort"),       U16(10, "SrcPort"),
    U32(12, "NumOfPkts"),    U32(16, "NumOfBytes"),  Time(20, "StartTime"),   Time(24, "EndTime"),
    U16(28, "OutputSnmpIf"), U16(30, "InputSnmpIf"), U8(32, "TypeOfService"), U8(33, "Protocol"),
    U8(34, "MarkedTOS"),     U32(36, "ExtraPkts"),   Addr(40, "RouterSC")};

// Gives column arrays of different lengths one element type, so that they can share V8Layouts. The
// span refers to the static array and copies nothing.
constexpr TRecordLayout Layout(std::uint16_t recordSize, std::span<const TColumn> columns) {
    return {recordSize, columns};
}

// Indexed by the protocol's aggregation number minus 1.
constexpr std::array<TRecordLayout, 14> V8Layouts = {
    Layout(28, V8RtFlowRec),            // 1 AS
    Layout(28, V8PpFlowRec),            // 2 protocol and port
    Layout(32, V8SrcpFlowRec),          // 3 source prefix
    Layout(32, V8DstpFlowRec),          // 4 destination prefix
    Layout(40, V8PrefixFlowRec),        // 5 prefix matrix
    Layout(32, V8DestOnlyFlowRec),      // 6 destination only
    Layout(40, V8SrcDstFlowRec),        // 7 source and destination
    Layout(44, V8FullFlowRec),          // 8 full flow
    Layout(32, V8TosasFlowRec),         // 9 ToS and AS
    Layout(32, V8TosprotoportFlowRec),  // 10 ToS, protocol and port
    Layout(32, V8TosSrcPrefixFlowRec),  // 11 ToS and source prefix
    Layout(32, V8TosDstPrefixFlowRec),  // 12 ToS and destination prefix
    Layout(40, V8TosPrefixFlowRec),     // 13 ToS and prefix matrix
    Layout(40, V8PreportFlowRec),       // 14 ToS, prefix and port
};

// One loop over the table lets a single static_assert cover all the schemes, including one added
// later.
constexpr bool AllV8LayoutsFit() {
    for (const TRecordLayout& layout : V8Layouts)
        if (!ColumnsFit(layout.Columns, layout.RecordSize)) return false;
    return true;
}

// The counts catch a column lost or doubled in an edit, which the fit check alone would let
// through.
static_assert(ColumnsFit(V1Columns, 48) && std::size(V1Columns) == 14);
static_assert(ColumnsFit(V5Columns, 48) && std::size(V5Columns) == 18);
// V6 reuses the V5 columns in a 52-byte record, so they are checked against that size as well.
static_assert(ColumnsFit(V5Columns, 52));
static_assert(ColumnsFit(V7Columns, 52) && std::size(V7Columns) == 20);
static_assert(AllV8LayoutsFit());

}  // namespace

// V5 and V6 point at the very same V5Columns array and differ only in record size.
// TFixedLayoutParser compares that pointer to choose its faster path, so a copy of the array would
// still decode but by the general path. V7 has an array of its own and takes the general path.
const TRecordLayout V1Record{48, V1Columns};
const TRecordLayout V5Record{48, V5Columns};
const TRecordLayout V6Record{52, V5Columns};
const TRecordLayout V7Record{52, V7Columns};

// The names must stand in the order of V8Layouts: aggregation 10 reads Names[9],
// "tos_protocol_port". The static_assert compares only the number of entries, so a new scheme
// needs its name at the same position as its layout.
const char* V8AggregationName(std::uint8_t aggregation) {
    static constexpr const char* Names[] = {
        "as",         "protocol_port",     "source_prefix",      "destination_prefix",
        "prefix",     "destination",       "source_destination", "full_flow",
        "tos_as",     "tos_protocol_port", "tos_source_prefix",  "tos_destination_prefix",
        "tos_prefix", "tos_prefix_port"};
    static_assert(std::size(Names) == V8Layouts.size());
    // Zero has to be turned away before the subtraction below, which would otherwise index entry
    // -1.
    if (aggregation < 1 || aggregation > V8Layouts.size()) return "";
    return Names[aggregation - 1];
}

// Finds a scheme from its column names alone, trying the layouts in order. This works because no
// two schemes have the same list of names; a new scheme has to keep that true, or the earlier one
// would be returned for both.
std::uint8_t V8AggregationOf(std::span<const std::string> names) {
    for (std::size_t k = 0; k < V8Layouts.size(); ++k) {
        const std::span<const TColumn> columns = V8Layouts[k].Columns;
        // With both ends given, std::equal also fails on different lengths, so a list that is only
        // the beginning of a scheme's columns does not match, nor does an empty one.
        if (std::equal(columns.begin(), columns.end(), names.begin(), names.end(),
                       [](const TColumn& c, const std::string& name) { return name == c.Name; }))
            return static_cast<std::uint8_t>(k + 1);
    }
    return 0;
}

// The pointer refers to a static table and stays valid for the whole run. TFixedLayoutParser
// accepts the null as a layout without fields or rows.
const TRecordLayout* V8AggregationLayout(std::uint8_t aggregation) {
    if (aggregation < 1 || aggregation > V8Layouts.size()) return nullptr;
    return &V8Layouts[aggregation - 1];
}

}  // namespace tallowmere
