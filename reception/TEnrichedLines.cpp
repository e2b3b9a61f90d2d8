#include "reception/TEnrichedLines.h"

#include <algorithm>
#include <optional>

namespace tallowmere {

bool TEnrichedLines::InputMask(const TStreamEnrichment& stream, std::uint64_t& mask) {
    mask = 0;
    for (const auto& fields : stream.Inputs.Fields)
        for (int field : fields) {
            if (field < 0) continue;
            if (field >= 64) return false;
            mask |= std::uint64_t{1} << field;
        }
    return true;
}

TEnrichedLines::TEnrichedLines(TEnrichment::TView& view, const TStreamEnrichment& stream,
                               const TLineFormat& format, TRow& values)
    : FView(view), FStream(stream), FFormat(format), FValues(values) {
    InputMask(stream, Wanted);
}

void TEnrichedLines::Take(std::size_t field, std::string_view text) {
    if (field >= FTexts.size()) return;
    TText& kept = FTexts[field];
    // A text too long for an address or a number is kept as one that reads as neither.
    const std::size_t length = text.size() <= MaxInput ? text.size() : 0;
    std::copy_n(text.data(), length, kept.Bytes.data());
    kept.Length = static_cast<std::uint8_t>(length);
    FTaken |= std::uint64_t{1} << field;
}

void TEnrichedLines::End(TLineBuffer& out, std::size_t fields) {
    const TEnrichmentKeys keys =
        EnrichmentKeysOf(FStream, [this](std::size_t f) -> std::optional<std::string_view> {
            if (f >= FTexts.size() || (FTaken >> f & 1) == 0) return std::nullopt;
            return std::string_view(FTexts[f].Bytes.data(), FTexts[f].Length);
        });
    FTaken = 0;
    FValues.clear();
    FView.Append(keys, FValues);
    FFormat.AppendRest(out, FValues, fields);
}

}  // namespace tallowmere
