// The NetFlow V1 decoder: the V1 header and record tables driven by TFixedLayoutParser.
#pragma once

#include "decoding/TFixedLayoutParser.h"

namespace tallowmere {

class TNetFlowV1Parser : public TFixedLayoutParser {
  public:
    TNetFlowV1Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize);
};

}  // namespace tallowmere
