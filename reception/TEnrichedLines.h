// The enrichment columns of lines written straight from the datagram. A record's input fields are
// read from its bytes where its kind of records can (V9/IPFIX of fixed length), else kept as texts
// as its values are written; records read from their bytes wait, up to MaxWaiting, and are looked
// up together. The columns are written into the line in the stream's line style, the same bytes
// as the line of the record's enriched row: in CSV a network's six columns are copied as its
// table keeps them quoted, a column without a match is a constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoding/RecordLines.h"
#include "enrichment/TEnrichment.h"

namespace tallowmere {

class TEnrichedLines final : public TLineTail {
  public:
    // The fields whose texts the lookups of stream's records read, a bit per field; false when
    // one of them is beyond the 64 a tail can be handed (its records become rows).
    static bool InputMask(const TStreamEnrichment& stream, std::uint64_t& mask);

    TEnrichedLines(TEnrichment::TView& view, const TStreamEnrichment& stream,
                   const TLineStyle& style);

    void Take(std::size_t field, std::string_view text) override;
    void TakeValue(std::size_t field, const TFieldValue& value) override;
    void Wait() override;
    void End(TLineBuffer& out, std::size_t fields) override;

  private:
    // No address or interface number is longer; a longer text reads as neither.
    static constexpr std::size_t MaxInput = 47;
    struct TText {
        std::array<char, MaxInput> Bytes;
        std::uint8_t Length;
    };
    TEnrichment::TView& FView;
    const TStreamEnrichment& FStream;
    const TLineStyle& FStyle;
    std::string FScratch;     // a fixed-width line's AS path
    TEnrichmentMatch FMatch;  // the last record's, its members set anew for each
    // The records that wait (Wait), their lookups run at the End of the first of them.
    std::array<TEnrichmentKeys, MaxWaiting> FWaitingKeys;
    std::array<TEnrichmentMatch, MaxWaiting> FWaitingMatches;
    std::size_t FWaiting = 0;
    std::size_t FEnded = 0;  // of those waiting
    TEnrichmentKeys KeysOfTaken();
    void Columns(TLineBuffer& out, std::size_t fields, const TEnrichmentMatch& match);
    std::uint64_t FTaken = 0;   // the fields of the record whose texts are in FTexts
    std::uint64_t FValued = 0;  // those whose values are in FValues
    std::array<TText, 64> FTexts;
    struct TValue {
        TFieldValue::TKind Kind;
        std::uint32_t Value;
        std::array<std::uint8_t, 16> V6;
    };
    std::array<TValue, 64> FValues;
};

}  // namespace tallowmere
