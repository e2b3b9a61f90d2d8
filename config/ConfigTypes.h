// The enumerations of the configuration; the numbers are what "NetFlow.ini" holds. Each is kept
// in 8 bits, so a hand-edited number outside the list is kept (and shows through the checks).
#pragma once

#include <cstdint>

namespace tallowmere {

enum TDestinationType : std::uint8_t { dtFlatFile = 0, dtDatabase = 1 };
enum TFlatFileType : std::uint8_t { fftCSV = 0, fftFixed = 1 };
// The protocol family of a source, not a NetFlow version. NetFlow and sFlow over UDP are
// collected.
enum TProtocol : std::uint8_t { fpNetFlow = 0, fpSFlow = 1, fpSyslog = 2 };
enum TIPProtocol : std::uint8_t { ippUDP = 0, ippTCP = 1 };

}  // namespace tallowmere
