// The NetFlow V7 decoder: the V7 header and record tables driven by TFixedLayoutParser.
#pragma once

#include "decoding/TFixedLayoutParser.h"

namespace tallowmere {

class TNetFlowV7Parser : public TFixedLayoutParser {
  public:
    TNetFlowV7Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize);
};

}  // namespace tallowmere
