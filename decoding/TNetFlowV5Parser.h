// The NetFlow V5 decoder: the V5 header and record tables driven by TFixedLayoutParser.
#pragma once

#include "decoding/TFixedLayoutParser.h"

namespace tallowmere {

class TNetFlowV5Parser : public TFixedLayoutParser {
  public:
    TNetFlowV5Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize);
};

}  // namespace tallowmere
