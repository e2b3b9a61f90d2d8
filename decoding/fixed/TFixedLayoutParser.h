// A decoder driven by layout tables: a datagram header of known shape followed by fixed-size
// records, each turned into a row column by column. The V1, V5, V6 and V7 decoders are this one
// with their version's tables; the V8 decoder picks its record table by the aggregation.
#pragma once

#include <cstring>
#include <iterator>
#include <utility>

#include "decoding/ValueFormats.h"
#include "decoding/fixed/RecordLayouts.h"
#include "decoding/fixed/TNetFlowParser.h"
#include "decoding/fixed/TRecordLayout.h"

namespace tallowmere {

class TFixedLayoutParser : public TNetFlowParser {
  public:
    TFixedLayoutParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                       const TVersionLayout& layout)
        : TFixedLayoutParser(buffer, dataSize, *layout.Packet, layout.Record) {}

    int Count() const override;
    std::uint8_t EngineType() const override;
    std::uint8_t EngineId() const override;
    THeaderList Fields() const override;
    std::optional<TRow> GetRow(int idx) const override;
    bool FillRow(int idx, TRow& row) const override;
    // A timestamp's text is the datagram's base time plus the record's uptime in whole seconds:
    // its milliseconds are the uptime's, so that seconds * 1000 + milliseconds is the base time
    // in milliseconds plus the uptime, exactly.
    void AppendMilliseconds(int idx, TRow& row) const override;

    // Appends the values of row idx to row (which it does not clear); false when out of range.
    // Lets a caller reuse one row's storage.
    bool AppendRow(int idx, TRow& row) const;

    bool WritesLines() const override { return true; }
    void Tally(TTrafficTally& tally) const override;
    void AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                     int count) const override;
    void AppendLines(const TLineStyle& style, TLineBatch& lines, int first, int count,
                     TLineTail& tail) const override;

    // The longest text of these formats.
    static constexpr std::size_t MaxValueLength = 15;
    // Values of a record (0 for an unknown layout).
    std::size_t Columns() const { return FRecord == nullptr ? 0 : FRecord->Columns.size(); }
    // The most bytes the values of a record and their separators take, each value at its
    // longest.
    std::size_t LineRoom(int) const { return Columns() * (MaxValueLength + 1); }
    // The texts of record idx (0 <= idx < Count()) straight from the datagram, without a row, the
    // same texts as its row's: each value is written at out, up to MaxValueLength characters and
    // WriteSlack bytes past them, and next(end of the value, its length, its column) returns
    // where the next one goes. Returns what the last call of next returned (out when none).
    template <typename TNext>
    char* WriteRecord(int idx, char* out, TNext&& next) const {
        const TBigEndianReader record = Record(idx);
        // V5 and V6 records, whole as every counted record is, by code made for their columns.
        if (FRecord->Columns.data() == std::data(V5Columns) && record.Size() >= FRecord->RecordSize)
            return WriteV5Columns(record.Bytes().data(), out, next,
                                  std::make_index_sequence<std::size(V5Columns)>{});
        const std::size_t count = Columns();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t length = FormatValue(out, FRecord->Columns[i], record);
            out = next(out + length, length, i);
        }
        return out;
    }

  protected:
    // record may be null (an unknown layout): no fields, no rows.
    TFixedLayoutParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                       const TPacketLayout& packet, const TRecordLayout* record);

    // The header names this decoder's version.
    bool VersionMatches() const { return FDatagram.U16(0) == FPacket.Version; }

  private:
    template <typename TNext, std::size_t... I>
    char* WriteV5Columns(const std::uint8_t* record, char* out, TNext& next,
                         std::index_sequence<I...>) const {
        ((out = WriteV5Column<I>(record, out, next)), ...);
        return out;
    }
    // Column I of V5Columns, its format, width and offset known to the compiler.
    template <std::size_t I, typename TNext>
    [[gnu::always_inline]] char* WriteV5Column(const std::uint8_t* record, char* out,
                                               TNext& next) const {
        constexpr TColumn column = V5Columns[I];
        const auto big32 = [&] {
            std::uint32_t value;
            std::memcpy(&value, record + column.Offset, 4);
            return __builtin_bswap32(value);
        };
        std::size_t length = 0;
        if constexpr (column.Format == TColumnFormat::cfIPv4) {
            length = WriteIPv4To(out, big32());
        } else if constexpr (column.Format == TColumnFormat::cfTimestamp) {
            length = WriteTimestampTo(out, FBaseTime + big32() / 1000);
        } else if constexpr (column.Bytes == 1) {
            length = WriteByteDecimalTo(out, record[column.Offset]);
        } else if constexpr (column.Bytes == 2) {
            length = detail::WriteBelow65536(
                out,
                static_cast<std::uint32_t>(record[column.Offset] << 8 | record[column.Offset + 1]));
        } else {
            length = WriteDecimalTo(out, big32());
        }
        return next(out + length, length, I);
    }

    int CountRecords() const;
    TBigEndianReader Record(int idx) const {
        return FDatagram.Part(
            FPacket.HeaderSize + static_cast<std::size_t>(idx) * FRecord->RecordSize,
            FRecord->RecordSize);
    }
    // Writes the column's text (at most MaxValueLength characters) at text; returns its length.
    std::size_t FormatValue(char* text, const TColumn& column,
                            const TBigEndianReader& record) const {
        switch (column.Format) {
            case TColumnFormat::cfDecimal:
                if (column.Bytes == 1) return WriteByteDecimalTo(text, record.U8(column.Offset));
                return WriteDecimalTo(text, column.Bytes == 2 ? record.U16(column.Offset)
                                                              : record.U32(column.Offset));
            case TColumnFormat::cfIPv4:
                return WriteIPv4To(text, record.U32(column.Offset));
            case TColumnFormat::cfTimestamp:
                return WriteTimestampTo(text, FBaseTime + record.U32(column.Offset) / 1000);
        }
        return 0;
    }

    const TPacketLayout& FPacket;
    const TRecordLayout* const FRecord;
    // Worked out once from the datagram, since every row needs them.
    const int FCount;
    const std::uint32_t FBaseTime;
};

}  // namespace tallowmere
