/*
 * Turns a datagram's fixed-size records into rows, text lines and traffic totals by walking a
 * column table. The constructor settles the record count and base time once; the row methods check
 * their index against that count and then find a record by multiplication. GetRow and FillRow both
 * rest on AppendRow, which formats values in table order, the order in which Fields describes
 * them. With a null record table the count is 0, so the row methods return before they touch the
 * table.
 */
#include "decoding/fixed/TFixedLayoutParser.h"

#include <algorithm>
#include <string_view>

#include "decoding/ValueFormats.h"

namespace tallowmere {

void TFixedLayoutParser::AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                                     int count) const {
    AppendRecordLines(style, lines, *this, first, count);
}

void TFixedLayoutParser::AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                                     int count, TLineTail& tail) const {
    AppendRecordLines(style, lines, *this, first, count, tail);
}

namespace {

// Where a layout keeps a record's addresses and bytes; -1 where it has none (the V8
// aggregations keep prefixes, not addresses).
struct TTrafficColumns {
    int Src = -1;
    int Dst = -1;
    int Bytes = -1;
};

// Finds the offsets by column name, so renaming one of these columns in the tables would drop it
// from the tally without an error. V5 gives 0, 4 and 20; V8 scheme 1 gives only Bytes, at 8. The
// width is checked because Tally reads four bytes at each offset.
TTrafficColumns TrafficColumnsOf(std::span<const TColumn> columns) {
    TTrafficColumns at;
    for (const TColumn& column : columns) {
        const std::string_view name = column.Name;
        if (name == "SrcAddress" && column.Bytes == 4) at.Src = column.Offset;
        if (name == "DstAddress" && column.Bytes == 4) at.Dst = column.Offset;
        if (name == "NumOfBytes" && column.Bytes == 4) at.Bytes = column.Offset;
    }
    return at;
}

}  // namespace

void TFixedLayoutParser::Tally(TTrafficTally& tally) const {
    if (FRecord == nullptr) return;
    const TTrafficColumns at = TrafficColumnsOf(FRecord->Columns);
    if (at.Bytes < 0) return;
    // Both addresses are needed to tally a pair. V8 scheme 6 has only a destination, so its bytes
    // go into the total alone.
    const bool addresses = at.Src >= 0 && at.Dst >= 0;
    for (int i = 0; i < FCount; ++i) {
        const TBigEndianReader record = Record(i);
        // The address pointers below bypass the reader, so a record shorter than its layout must
        // end the loop before they are formed.
        if (record.Size() < FRecord->RecordSize) break;
        const std::uint64_t bytes = record.U32(static_cast<std::size_t>(at.Bytes));
        if (addresses) {
            const std::uint8_t* data = record.Bytes().data();
            tally.Add(data + at.Src, data + at.Dst, 4, bytes);
        } else {
            tally.Bytes += bytes;
        }
    }
}

namespace {

// Decimal leaves the switch to share the final return, which gives the function a result on every
// path.
TFieldKind KindOf(TColumnFormat format) {
    switch (format) {
        case TColumnFormat::cfIPv4:
            return TFieldKind::fkIPv4;
        case TColumnFormat::cfTimestamp:
            return TFieldKind::fkTime;
        case TColumnFormat::cfDecimal:
            break;
    }
    return TFieldKind::fkDecimal;
}

}  // namespace

// CountRecords reads FPacket, FRecord and the base class's FDatagram, so FCount must stay declared
// after the first two. Both layouts are kept by reference or pointer and have to outlive the
// decoder.
TFixedLayoutParser::TFixedLayoutParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                                       const TPacketLayout& packet, const TRecordLayout* record)
    : TNetFlowParser(buffer, dataSize),
      FPacket(packet),
      FRecord(record),
      FCount(CountRecords()),
      FBaseTime(BaseTime(FDatagram.U32(8), FDatagram.U32(4))) {}

int TFixedLayoutParser::Count() const {
    return FCount;
}

// Takes the smaller of the header's count and the whole records that arrived. A V5 datagram of 124
// bytes that announces 30 records has (124 - 24) / 48 = 2, so 2 are counted and the 4 bytes left
// over are ignored.
int TFixedLayoutParser::CountRecords() const {
    if (FRecord == nullptr || !VersionMatches()) return 0;
    const std::size_t received = FDatagram.Size();
    // Sizes are unsigned: without this test a datagram shorter than its header would wrap to a
    // huge number of records.
    if (received < FPacket.HeaderSize) return 0;
    const std::size_t whole = (received - FPacket.HeaderSize) / FRecord->RecordSize;
    return static_cast<int>(std::min<std::size_t>(FDatagram.U16(2), whole));
}

// HasEngine matters because byte 20 is not always in the header: in V1 the header ends at 16 and
// that byte belongs to the first record.
std::uint8_t TFixedLayoutParser::EngineType() const {
    return FPacket.HasEngine && VersionMatches() ? FDatagram.U8(20) : 0;
}

std::uint8_t TFixedLayoutParser::EngineId() const {
    return FPacket.HasEngine && VersionMatches() ? FDatagram.U8(21) : 0;
}

THeaderList TFixedLayoutParser::Fields() const {
    THeaderList fields;
    if (FRecord == nullptr) return fields;
    fields.reserve(FRecord->Columns.size());
    // The byte width is passed on only for decimals; addresses and times report 0, and times alone
    // set the last flag. SrcPort in V5 gives display width 5, the decimal kind and 2 bytes.
    for (const TColumn& column : FRecord->Columns)
        fields.push_back(
            {column.Name, column.Width, KindOf(column.Format),
             column.Format == TColumnFormat::cfDecimal ? column.Bytes : std::uint8_t{0},
             column.Format == TColumnFormat::cfTimestamp});
    return fields;
}

std::optional<TRow> TFixedLayoutParser::GetRow(int idx) const {
    TRow row;
    if (!AppendRow(idx, row)) return std::nullopt;
    return row;
}

bool TFixedLayoutParser::AppendRow(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    const TBigEndianReader record = Record(idx);
    // Written straight into the row's block through pointers of this call's own: the row's own
    // members are not read again between the stores. A value's writer may store up to
    // WriteSlack bytes past its text, which the row's spare bytes hold.
    static_assert(TRow::ReadSlack >= WriteSlack);
    const std::size_t count = FRecord->Columns.size();
    // Asks for the longest case up front, 18 * 15 = 270 characters for V5, so that the loop needs
    // no further room.
    const TRow::TRoom room = row.MakeRoom(count, count * MaxValueLength);
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        length += FormatValue(room.Text + length, FRecord->Columns[i], record);
        // Ends are running positions counted from Base, not lengths: with Base 40 and texts of 8
        // and 3 characters they are 48 and 51.
        room.Ends[i] = room.Base + static_cast<std::uint32_t>(length);
    }
    row.CommitValues(count, length);
    return true;
}

// Appends one number from 0 to 999 for each timestamp column, in table order; an uptime of 61005
// gives 5. An index out of range adds nothing.
void TFixedLayoutParser::AppendMilliseconds(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return;
    const TBigEndianReader record = Record(idx);
    // V5 and V6 records, whole as every counted record is: their two times at known offsets.
    if (FRecord->Columns.data() == std::data(V5Columns) && record.Size() >= FRecord->RecordSize) {
        // Entries 7 and 8 are StartTime and EndTime, at offsets 24 and 28. The assertion stops the
        // build if the table is reordered or gains a third timestamp, which this path would miss.
        constexpr std::uint8_t First = V5Columns[7].Offset, Last = V5Columns[8].Offset;
        static_assert(
            V5Columns[7].Format == TColumnFormat::cfTimestamp &&
            V5Columns[8].Format == TColumnFormat::cfTimestamp &&
            std::count_if(std::begin(V5Columns), std::end(V5Columns), [](const TColumn& c) {
                return c.Format == TColumnFormat::cfTimestamp;
            }) == 2);
        const std::uint8_t* bytes = record.Bytes().data();
        // Copied with memcpy because a record may start at any alignment; the swap then turns
        // network byte order into that of a little-endian host.
        const auto ms = [bytes](std::uint8_t offset) {
            std::uint32_t value;
            std::memcpy(&value, bytes + offset, 4);
            return __builtin_bswap32(value) % 1000;
        };
        const TRow::TRoom room = row.MakeRoom(2, 6);
        const std::size_t first = detail::WriteBelow65536(room.Text, ms(First));
        const std::size_t both = first + detail::WriteBelow65536(room.Text + first, ms(Last));
        room.Ends[0] = room.Base + static_cast<std::uint32_t>(first);
        room.Ends[1] = room.Base + static_cast<std::uint32_t>(both);
        row.CommitValues(2, both);
        return;
    }
    // Room for a value of up to 3 digits per column, written in place as AppendRow writes.
    const std::size_t most = FRecord->Columns.size();
    const TRow::TRoom room = row.MakeRoom(most, 3 * most);
    std::size_t length = 0, count = 0;
    for (const TColumn& column : FRecord->Columns) {
        // count moves on only for timestamps, so the ends stay dense: V8 scheme 1 makes room for 9
        // values and commits 2.
        if (column.Format != TColumnFormat::cfTimestamp) continue;
        length += detail::WriteBelow65536(room.Text + length, record.U32(column.Offset) % 1000);
        room.Ends[count++] = room.Base + static_cast<std::uint32_t>(length);
    }
    row.CommitValues(count, length);
}

// The index is tested before the row is cleared, so a failed call leaves the caller's row as it
// was.
bool TFixedLayoutParser::FillRow(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    row.clear();
    return AppendRow(idx, row);
}

}  // namespace tallowmere
