#include "decoding/TNetFlowV5Parser.h"

#include "decoding/RecordLayouts.h"

namespace tallowmere {

TNetFlowV5Parser::TNetFlowV5Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
    : TFixedLayoutParser(buffer, dataSize, V5Packet, &V5Record) {}

}  // namespace tallowmere
