// The NetFlow V8 decoder: the header's aggregation number selects one of fourteen record
// layouts; every record of the datagram has that layout.
#pragma once

#include "decoding/fixed/TFixedLayoutParser.h"

namespace tallowmere {

class TNetFlowV8Parser : public TFixedLayoutParser {
  public:
    TNetFlowV8Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize);

    std::uint8_t Aggregation() const override;
    std::uint8_t AggVersion() const override;
};

}  // namespace tallowmere
