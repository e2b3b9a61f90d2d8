#include "decoding/ExportSequence.h"

#include "decoding/TBigEndianReader.h"

namespace tallowmere {

namespace {

constexpr std::size_t ClassicHeaderSize = 24;  // V5, V6 and V7
constexpr std::size_t V8HeaderSize = 28;
constexpr std::size_t V9HeaderSize = 20;

constexpr std::uint64_t StreamOf(std::uint16_t version, std::uint32_t within) {
    return (std::uint64_t{version} << 40) | within;
}

}  // namespace

std::optional<TExportSequence> ReadExportSequence(std::span<const std::uint8_t> datagram,
                                                  std::size_t received) {
    const TBigEndianReader r(datagram, received);
    const std::uint16_t version = r.U16(0);
    TExportSequence seq;
    switch (version) {
        case 5:
        case 6:
            if (!r.Holds(0, ClassicHeaderSize)) return std::nullopt;
            seq.Stream = StreamOf(version, (std::uint32_t{r.U8(20)} << 8) | r.U8(21));
            break;
        case 7:  // no engine fields
            if (!r.Holds(0, ClassicHeaderSize)) return std::nullopt;
            seq.Stream = StreamOf(version, 0);
            break;
        case 8:  // each aggregation cache numbers its own flows
            if (!r.Holds(0, V8HeaderSize)) return std::nullopt;
            seq.Stream = StreamOf(version, (std::uint32_t{r.U8(22)} << 16) |
                                               (std::uint32_t{r.U8(20)} << 8) | r.U8(21));
            break;
        case 9:
            if (!r.Holds(0, V9HeaderSize)) return std::nullopt;
            seq.Stream = StreamOf(version, r.U32(16));
            seq.Number = r.U32(12);
            seq.Count = 1;
            seq.CountsDatagrams = true;
            return seq;
        default:
            return std::nullopt;
    }
    seq.Number = r.U32(16);
    seq.Count = r.U16(2);
    return seq;
}

}  // namespace tallowmere
