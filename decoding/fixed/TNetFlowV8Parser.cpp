#include "decoding/fixed/TNetFlowV8Parser.h"

#include "decoding/fixed/RecordLayouts.h"

namespace tallowmere {
namespace {

// The aggregation number sits at header byte 22. Count() still checks the version.
const TRecordLayout* LayoutOf(std::span<const std::uint8_t> buffer, std::size_t dataSize) {
    return V8AggregationLayout(TBigEndianReader(buffer, dataSize).U8(22));
}

}  // namespace

TNetFlowV8Parser::TNetFlowV8Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
    : TFixedLayoutParser(buffer, dataSize, V8Packet, LayoutOf(buffer, dataSize)) {}

std::uint8_t TNetFlowV8Parser::Aggregation() const {
    return VersionMatches() ? FDatagram.U8(22) : 0;
}

std::uint8_t TNetFlowV8Parser::AggVersion() const {
    return VersionMatches() ? FDatagram.U8(23) : 0;
}

}  // namespace tallowmere
