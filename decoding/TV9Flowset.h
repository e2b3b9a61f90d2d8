// One flowset of a V9 datagram as the packet decoder found it.
#pragma once

#include <cstdint>

#include "decoding/TBigEndianReader.h"

namespace tallowmere {

struct TV9Flowset {
    std::uint16_t FlowsetID = 0;      // 0 templates, 1 options templates, 256+ data
    std::uint16_t FlowsetLength = 0;  // as announced, header and padding included
    // The flowset from its first header byte, cut to its length and to the bytes received.
    TBigEndianReader Bytes;

    bool IsTemplates() const { return FlowsetID == 0; }
    bool IsOptionsTemplates() const { return FlowsetID == 1; }
    bool IsData() const { return FlowsetID >= 256; }
};

}  // namespace tallowmere
