// The enumerations of the configuration; the numbers are what "NetFlow.ini" holds. Each is kept
// in 8 bits, so a hand-edited number outside the list is kept (and shows through the checks).
// A source's protocol family and transport are the protocol table's (decoding/Protocols.h).
#pragma once

#include <cstdint>

#include "decoding/Protocols.h"

namespace tallowmere {

enum TDestinationType : std::uint8_t { dtFlatFile = 0, dtDatabase = 1 };
enum TFlatFileType : std::uint8_t { fftCSV = 0, fftFixed = 1 };

}  // namespace tallowmere
