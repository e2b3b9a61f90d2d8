#include "decoding/TNetFlowParser.h"

namespace tallowmere {

int TNetFlowParser::Version() const {
    return FDatagram.U16(0);
}

}  // namespace tallowmere
