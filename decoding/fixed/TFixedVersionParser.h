// The decoder of a NetFlow version whose records all have one layout, by its version: V1, V5, V6
// and V7 differ only in their entries of VersionLayouts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoding/fixed/RecordLayouts.h"
#include "decoding/fixed/TFixedLayoutParser.h"

namespace tallowmere {

template <std::uint16_t V>
class TFixedVersionParser : public TFixedLayoutParser {
    // Asked by version, not by comparing what FindVersionLayout finds with null: with
    // -fsanitize=undefined, gcc cannot evaluate that comparison at compile time.
    static_assert(std::ranges::any_of(VersionLayouts,
                                      [](const TVersionLayout& layout) {
                                          return layout.Packet->Version == V;
                                      }),
                  "a version whose records all have one layout");

  public:
    TFixedVersionParser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
        : TFixedLayoutParser(buffer, dataSize, *FindVersionLayout(V)) {}
};

using TNetFlowV1Parser = TFixedVersionParser<1>;
using TNetFlowV5Parser = TFixedVersionParser<5>;
using TNetFlowV6Parser = TFixedVersionParser<6>;
using TNetFlowV7Parser = TFixedVersionParser<7>;

}  // namespace tallowmere
