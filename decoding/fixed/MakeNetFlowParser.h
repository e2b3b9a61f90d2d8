// Picks the decoder for a datagram's version: 1, 5, 6, 7 or 8. V9 and IPFIX have packet decoders
// of their own (TNetFlowV9Parser, TIpfixParser) and every other version none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoding/fixed/TNetFlowParser.h"

namespace tallowmere {

// Null when the version has no decoder of this kind.
std::unique_ptr<TNetFlowParser> MakeNetFlowParser(std::uint16_t version,
                                                  std::span<const std::uint8_t> buffer,
                                                  std::size_t dataSize);

}  // namespace tallowmere
