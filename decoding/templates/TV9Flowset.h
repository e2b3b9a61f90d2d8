// One V9 flowset or IPFIX set (the two share their four-byte header) as the packet decoder
// found it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/TBigEndianReader.h"

namespace tallowmere {

struct TV9Flowset {
    // V9: 0 templates, 1 options templates; IPFIX: 2 and 3; both: 256 and up data.
    std::uint16_t FlowsetID = 0;
    std::uint16_t FlowsetLength = 0;  // as announced, header and padding included
    // The flowset from its first header byte, cut to its length and to the bytes received.
    TBigEndianReader Bytes;

    bool IsTemplates() const { return FlowsetID == 0; }
    bool IsOptionsTemplates() const { return FlowsetID == 1; }
    bool IsData() const { return FlowsetID >= 256; }

    // The flowset (V9) or set (IPFIX, the same four-byte header) that starts at offset of a
    // message whose walk has checked that its header is there.
    static TV9Flowset At(const TBigEndianReader& message, std::size_t offset) {
        TV9Flowset flowset;
        flowset.FlowsetID = message.U16(offset);
        flowset.FlowsetLength = message.U16(offset + 2);
        flowset.Bytes = message.Part(offset, flowset.FlowsetLength);
        return flowset;
    }
};

}  // namespace tallowmere
