#include "decoding/TNetFlowV7Parser.h"

#include "decoding/RecordLayouts.h"

namespace tallowmere {

TNetFlowV7Parser::TNetFlowV7Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
    : TFixedLayoutParser(buffer, dataSize, V7Packet, &V7Record) {}

}  // namespace tallowmere
