#include "decoding/TNetFlowV1Parser.h"

#include "decoding/RecordLayouts.h"

namespace tallowmere {

TNetFlowV1Parser::TNetFlowV1Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
    : TFixedLayoutParser(buffer, dataSize, V1Packet, &V1Record) {}

}  // namespace tallowmere
