/*
 * Supplies decoder defaults: the version from the datagram's first two bytes, and FillRow by way
 * of GetRow.
 */
#include "decoding/fixed/TNetFlowParser.h"

namespace tallowmere {

int TNetFlowParser::Version() const {
    return FDatagram.U16(0);
}

bool TNetFlowParser::FillRow(int idx, TRow& row) const {
    std::optional<TRow> made = GetRow(idx);
    if (!made) return false;
    row = std::move(*made);
    return true;
}

}  // namespace tallowmere
