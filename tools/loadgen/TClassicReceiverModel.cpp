#include "tools/loadgen/TClassicReceiverModel.h"

#include <algorithm>

#include "tools/loadgen/ClassicLayouts.h"
#include "tools/loadgen/TClassicEncoder.h"

namespace tallowmere::loadgen {

void TClassicReceiverModel::Receive(std::span<const std::uint8_t> d,
                                    const std::vector<TTextRow>& rows, TExpectation& expect) {
    auto at = [&d](std::size_t i) -> std::uint8_t { return i < d.size() ? d[i] : 0; };
    const auto version = static_cast<std::uint16_t>(at(0) << 8 | at(1));
    const bool classic = version == 1 || (version >= 5 && version <= 8);
    const std::uint8_t aggregation = version == 8 ? at(22) : 0;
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
    }
    if (!layout) return;
    const std::size_t announced = static_cast<std::size_t>(at(2) << 8 | at(3));
    const std::size_t whole =
        d.size() >= layout->HeaderSize ? (d.size() - layout->HeaderSize) / layout->RecordSize : 0;
    const std::size_t n = std::min({announced, whole, rows.size()});
    for (std::size_t i = 0; i < n; ++i) {
        expect.Add(FStreamTemplate, FStreamSender, FStreamHeader, rows[i]);
    }
}

}  // namespace tallowmere::loadgen
