// A decoder driven by layout tables: a datagram header of known shape followed by fixed-size
// records, each turned into a row column by column. The V1, V5, V6 and V7 decoders are this one
// with their version's tables; the V8 decoder picks its record table by the aggregation.
#pragma once

#include "decoding/TNetFlowParser.h"
#include "decoding/TRecordLayout.h"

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

    // Appends the values of row idx to row (which it does not clear); false when out of range.
    // Lets a caller reuse one row's storage.
    bool AppendRow(int idx, TRow& row) const;

  protected:
    // record may be null (an unknown layout): no fields, no rows.
    TFixedLayoutParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                       const TPacketLayout& packet, const TRecordLayout* record);

    // The header names this decoder's version.
    bool VersionMatches() const { return FDatagram.U16(0) == FPacket.Version; }

  private:
    static constexpr std::size_t MaxValueLength = 15;  // the longest text of these formats

    int CountRecords() const;
    TBigEndianReader Record(int idx) const;
    // Writes the column's text (at most MaxValueLength characters) at text; returns its length.
    std::size_t FormatValue(char* text, const TColumn& column,
                            const TBigEndianReader& record) const;

    const TPacketLayout& FPacket;
    const TRecordLayout* const FRecord;
    // Worked out once from the datagram, since every row needs them.
    const int FCount;
    const std::uint32_t FBaseTime;
};

}  // namespace tallowmere
