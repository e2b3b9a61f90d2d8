/*
 * Turns a version number into a decoder. V8 is tested first because VersionLayouts has no entry
 * for it; for the rest that table decides between the shared table-driven decoder and null.
 */
#include "decoding/fixed/MakeNetFlowParser.h"

#include "decoding/fixed/RecordLayouts.h"
#include "decoding/fixed/TFixedLayoutParser.h"
#include "decoding/fixed/TNetFlowV8Parser.h"

namespace tallowmere {

std::unique_ptr<TNetFlowParser> MakeNetFlowParser(std::uint16_t version,
                                                  std::span<const std::uint8_t> buffer,
                                                  std::size_t dataSize) {
    if (version == V8Packet.Version) return std::make_unique<TNetFlowV8Parser>(buffer, dataSize);
    const TVersionLayout* layout = FindVersionLayout(version);
    if (layout == nullptr) return nullptr;
    return std::make_unique<TFixedLayoutParser>(buffer, dataSize, *layout);
}

}  // namespace tallowmere
