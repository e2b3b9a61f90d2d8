#include "decoding/TNetFlowV6Parser.h"

#include "decoding/RecordLayouts.h"

namespace tallowmere {

TNetFlowV6Parser::TNetFlowV6Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
    : TFixedLayoutParser(buffer, dataSize, V6Packet, &V6Record) {}

}  // namespace tallowmere
