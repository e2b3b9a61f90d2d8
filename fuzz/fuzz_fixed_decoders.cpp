// libFuzzer target: one datagram through the decoders of versions 1, 5, 6, 7 and 8. The input
// is copied into a buffer of exactly its size, so any read beyond it is reported; each decoder
// also gets the input with its own version set, so that the input reaches its records. Every
// record's line written straight from the datagram must be its row's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/fixed/TFixedLayoutParser.h"
#include "fuzz/FuzzRecordLines.h"

namespace {

void Exercise(const std::vector<std::uint8_t>& datagram, std::size_t received,
              std::uint16_t version) {
    const auto parser = tallowmere::MakeNetFlowParser(version, datagram, received);
    if (!parser) return;
    const std::size_t columns = parser->Fields().size();
    (void)parser->EngineType();
    (void)parser->EngineId();
    (void)parser->Aggregation();
    (void)parser->AggVersion();
    const int count = parser->Count();
    if (count < 0 || parser->GetRow(-1) || parser->GetRow(count)) __builtin_trap();
    const std::size_t withMs = columns + tallowmere::MillisecondFields(parser->Fields());
    for (int i = 0; i < count; ++i) {
        auto row = parser->GetRow(i);
        if (!row || row->size() != columns) __builtin_trap();
        parser->AppendMilliseconds(i, *row);
        if (row->size() != withMs) __builtin_trap();
    }
    if (parser->WritesLines())
        tallowmere::fuzz::CheckRecordLines(parser->Fields(), *parser, count,
                                           [&](int i) { return *parser->GetRow(i); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> datagram(data, data + size);
    Exercise(datagram, size, size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0);
    // A caller claiming more bytes than the buffer holds must not widen the reads.
    Exercise(datagram, size + 4096, 5);
    if (size < 2) return 0;
    for (std::uint16_t version : {1, 5, 6, 7, 8}) {
        datagram[0] = 0;
        datagram[1] = static_cast<std::uint8_t>(version);
        Exercise(datagram, size, version);
    }
    return 0;
}
