// The NetFlow V6 decoder: the V6 header and record tables driven by TFixedLayoutParser.
#pragma once

#include "decoding/TFixedLayoutParser.h"

namespace tallowmere {

class TNetFlowV6Parser : public TFixedLayoutParser {
  public:
    TNetFlowV6Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize);
};

}  // namespace tallowmere
