/*
 * Writes a header with a drawn clock, fills each record with random bytes, and then overwrites the
 * uptimes with plausible ones. Expected rows are read back from the finished bytes, not from
 * separate values, so row and datagram agree. The header has to come first, because the record
 * uptimes and their timestamps depend on the clock in it.
 */
#include "tools/loadgen/TClassicEncoder.h"

#include "tools/loadgen/TBigEndianWriter.h"
#include "tools/loadgen/TExporterClock.h"
#include "tools/loadgen/ValueText.h"

namespace tallowmere::loadgen {

namespace {

// Big-endian: the bytes 01 02 give 258. With a size above 4 the leading bytes would be shifted
// out.
std::uint32_t ReadUnsigned(const std::uint8_t* p, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

int TClassicEncoder::RecordsThatFit(const TClassicLayout& layout, std::size_t payload) {
    // The sizes are unsigned, so a payload shorter than the header would wrap to a huge count
    // without this test. For V5, a payload of 1464 gives (1464 - 24) / 48 = 30 records.
    if (payload <= layout.HeaderSize) return 0;
    return static_cast<int>((payload - layout.HeaderSize) / layout.RecordSize);
}

TTextRow TClassicEncoder::HeaderNames(const TClassicLayout& layout) {
    TTextRow names;
    for (const auto& c : layout.Columns) names.emplace_back(c.Name);
    return names;
}

std::uint32_t TClassicEncoder::SenderArg(const TClassicLayout& layout) const {
    return layout.HasEngine ? FEngineId : 0;
}

void TClassicEncoder::EncodeHeader(const TClassicLayout& layout, int records,
                                   std::vector<std::uint8_t>& out) {
    TBigEndianWriter w(out);
    const auto clock = TExporterClock::Draw(FRnd, FClockNow);
    w.U16(layout.Version);
    // The count field has 16 bits, so a count above 65535 would be cut.
    w.U16(static_cast<std::uint16_t>(records));
    w.U32(clock.SysUptimeMs);
    w.U32(clock.UnixSecs);
    w.U32(FRnd.U32());  // unix_nsecs, never read
    // V1's header ends here: 2 + 2 + 4 + 4 + 4 = 16 bytes.
    if (layout.HeaderSize == 16) return;
    // The flow sequence counts the flows exported before this datagram.
    w.U32(FSequence.Take(TSequenceSource::ClassicSlot(layout.Version, layout.Aggregation),
                         static_cast<std::uint32_t>(records)));
    if (layout.HasEngine) {
        w.U8(FEngineType);
        w.U8(FEngineId);
    } else {
        // V7 leaves these bytes unused; noise here must not become an engine id.
        w.U16(FRnd.U16());
    }
    // The V8 branch writes bytes 22 to 27 and ends at 28; the other branch writes two bytes and
    // ends at 24. Both must match the layout's HeaderSize, since the records follow directly.
    if (layout.Version == 8) {
        w.U8(layout.Aggregation);
        w.U8(2);            // agg_version, not checked
        w.U32(FRnd.U32());  // reserved
    } else {
        w.U16(FRnd.U16());  // sampling interval or unused
    }
}

void TClassicEncoder::Encode(const TClassicLayout& layout, int records, bool wantRows,
                             TClassicDatagram& out) {
    // The datagram may be used again from call to call, so what an earlier call left is cleared.
    out.Layout = &layout;
    out.Bytes.clear();
    out.Rows.clear();
    EncodeHeader(layout, records, out.Bytes);
    // The clock was local to EncodeHeader, so it is recovered from its header fields: uptime at
    // byte 4, seconds at byte 8.
    const std::uint32_t unixSecs = ReadUnsigned(out.Bytes.data() + 8, 4);
    const std::uint32_t sysUptime = ReadUnsigned(out.Bytes.data() + 4, 4);
    const TExporterClock clock{unixSecs, sysUptime, FClockNow};
    for (int r = 0; r < records; ++r) {
        const std::size_t start = out.Bytes.size();
        out.Bytes.resize(start + layout.RecordSize);
        // Taken anew for each record, because the resize may move the buffer.
        std::uint8_t* rec = out.Bytes.data() + start;
        FRnd.Fill({rec, layout.RecordSize});  // unnamed bytes keep this noise
        // Addresses and numbers keep the random fill as their value; only uptimes are replaced, so
        // that most lie near the export time.
        for (const auto& c : layout.Columns) {
            if (c.Kind != TColumnKind::ckUptime) continue;
            const std::uint32_t up = clock.RecordUptime(FRnd);
            for (int i = 0; i < 4; ++i)
                rec[c.Offset + i] = static_cast<std::uint8_t>(up >> (24 - 8 * i));
        }
        // The bytes are complete at this point, so leaving out the rows does not change the
        // datagram.
        if (!wantRows) continue;
        TTextRow row;
        row.reserve(layout.Columns.size());
        for (const auto& c : layout.Columns) {
            const std::uint8_t* p = rec + c.Offset;
            switch (c.Kind) {
                case TColumnKind::ckAddress:
                    row.push_back(Ipv4Text(std::span<const std::uint8_t, 4>(p, 4)));
                    break;
                case TColumnKind::ckUptime:
                    row.push_back(
                        TimestampText(UptimeSeconds(unixSecs, sysUptime, ReadUnsigned(p, 4))));
                    break;
                case TColumnKind::ckNumber:
                    row.push_back(DecimalText(ReadUnsigned(p, c.Size)));
                    break;
            }
        }
        out.Rows.push_back(std::move(row));
    }
}

}  // namespace tallowmere::loadgen
