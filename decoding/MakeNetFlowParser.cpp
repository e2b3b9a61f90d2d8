#include "decoding/MakeNetFlowParser.h"

#include "decoding/TNetFlowV1Parser.h"
#include "decoding/TNetFlowV5Parser.h"
#include "decoding/TNetFlowV6Parser.h"
#include "decoding/TNetFlowV7Parser.h"
#include "decoding/TNetFlowV8Parser.h"

namespace tallowmere {

std::unique_ptr<TNetFlowParser> MakeNetFlowParser(std::uint16_t version,
                                                  std::span<const std::uint8_t> buffer,
                                                  std::size_t dataSize) {
    switch (version) {
        case 1:
            return std::make_unique<TNetFlowV1Parser>(buffer, dataSize);
        case 5:
            return std::make_unique<TNetFlowV5Parser>(buffer, dataSize);
        case 6:
            return std::make_unique<TNetFlowV6Parser>(buffer, dataSize);
        case 7:
            return std::make_unique<TNetFlowV7Parser>(buffer, dataSize);
        case 8:
            return std::make_unique<TNetFlowV8Parser>(buffer, dataSize);
        default:
            return nullptr;
    }
}

}  // namespace tallowmere
