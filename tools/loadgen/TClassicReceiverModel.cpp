/*
 * Tracks one receiver's current stream from datagram to datagram and passes the rows it should
 * yield to TExpectation. Datagrams must come in the order of arrival, because each can end the
 * stream that the next would have joined. Template number, sender and header are fixed when a
 * stream opens and label all its rows, even when a later datagram carries another engine id.
 */
#include "tools/loadgen/TClassicReceiverModel.h"

#include <algorithm>

#include "tools/loadgen/ClassicLayouts.h"
#include "tools/loadgen/TClassicEncoder.h"

namespace tallowmere::loadgen {

void TClassicReceiverModel::Receive(std::span<const std::uint8_t> d,
                                    const std::vector<TTextRow>& rows, TExpectation& expect) {
    // Bytes past the end read as 0, so a short or empty datagram needs no length checks; an empty
    // one has version 0 and yields no rows.
    auto at = [&d](std::size_t i) -> std::uint8_t { return i < d.size() ? d[i] : 0; };
    const auto version = static_cast<std::uint16_t>(at(0) << 8 | at(1));
    const bool classic = version == 1 || (version >= 5 && version <= 8);
    const std::uint8_t aggregation = version == 8 ? at(22) : 0;
    // Done before the test for a classic version, so a datagram of another version between two V5
    // ones also ends the stream, and the second V5 datagram opens a new one with its own engine
    // id.
    if (!FHaveVersion || version != FVersion || aggregation != FAggregation) {
        FHaveVersion = true;
        FVersion = version;
        FAggregation = aggregation;
        FHaveStream = false;
    }
    if (!classic) return;
    const TClassicLayout* layout = FindClassicLayout(version, aggregation);
    if (!FHaveStream) {
        FHaveStream = true;
        FStreamTemplate = version;
        FStreamSender = (version == 5 || version == 6 || version == 8) ? at(21) : 0;
        FStreamHeader = layout ? TClassicEncoder::HeaderNames(*layout) : TTextRow{};
        // The setting is read here for the header and again below for the rows, so it must not
        // change while a stream is open, or the columns would no longer match.
        if (layout && expect.Milliseconds()) {
            FStreamHeader.clear();
            for (const auto& c : layout->Columns) {
                FStreamHeader.emplace_back(c.Name);
                if (c.Kind == TColumnKind::ckUptime)
                    FStreamHeader.push_back(TExpectation::MillisecondsName(c.Name));
            }
        }
    }
    if (!layout) return;
    const std::size_t announced = static_cast<std::size_t>(at(2) << 8 | at(3));
    // The size test keeps the subtraction from wrapping, and the division drops a cut-off last
    // record: 130 bytes of V5 give (130 - 24) / 48 = 2.
    const std::size_t whole =
        d.size() >= layout->HeaderSize ? (d.size() - layout->HeaderSize) / layout->RecordSize : 0;
    const std::size_t n = std::min({announced, whole, rows.size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (!expect.Milliseconds()) {
            expect.Add(FStreamTemplate, FStreamSender, FStreamHeader, rows[i]);
            continue;
        }
        // A time's milliseconds are its record uptime's.
        const std::size_t record = layout->HeaderSize + i * layout->RecordSize;
        TTextRow row;
        for (std::size_t k = 0; k < layout->Columns.size() && k < rows[i].size(); ++k) {
            const auto& c = layout->Columns[k];
            row.push_back(rows[i][k]);
            if (c.Kind != TColumnKind::ckUptime) continue;
            std::uint32_t up = 0;
            for (std::size_t b = 0; b < 4; ++b) up = up << 8 | at(record + c.Offset + b);
            // Follows its time directly, as in the header. An uptime of 12345 gives 345.
            row.push_back(std::to_string(up % 1000));
        }
        expect.Add(FStreamTemplate, FStreamSender, FStreamHeader, std::move(row));
    }
}

}  // namespace tallowmere::loadgen
