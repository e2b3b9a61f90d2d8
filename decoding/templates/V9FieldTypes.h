// The NetFlow V9 field vocabulary: for every field type its column name, usual size, display
// width and presentation. Types 0 to 127 are the V9 table; the types above 127 that V9
// exporters commonly send carry their IANA information-element names.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tallowmere {

// How a field's bytes become text.
enum class TV9Presentation : std::uint8_t {
    vpText = 0,       // bytes up to the first zero byte
    vpDecimal = 1,    // unsigned number; of more than 8 bytes the last 8 count
    vpHex = 2,        // two upper-case digits per byte
    vpIPv4 = 3,       // first 4 bytes, dotted
    vpIPv6 = 4,       // first 16 bytes, eight full groups
    vpTimestamp = 5,  // first 4 bytes as exporter uptime in ms, as UTC time
    vpMac = 6,        // first 6 bytes, hexadecimal pairs
    vpEnum = 7,       // unsigned number (last 4 bytes) named by the field type
    // IPFIX's own times, all written as UTC times like the others.
    vpSeconds = 8,       // seconds since 1970
    vpMilliseconds = 9,  // milliseconds since 1970
    vpNtpTime = 10,      // NTP form: seconds since 1900, then the fraction of a second
    vpSysUpTime = 11,    // milliseconds since the exporter's system init time
};

struct TV9FieldType {
    std::uint8_t DefaultSize;  // usual length in bytes; 0 when it varies
    std::uint8_t CharSize;     // display width when DefaultSize is not 0
    TV9Presentation Presentation;
    const char* Name;
};

// Indexed by field type 0 to 127.
extern const std::array<TV9FieldType, 128> V9FieldTypes;

// The vocabulary row of any 16-bit type, or null for a type without one (its column is then
// "FIELD_" and the number, shown as decimal up to 8 bytes and as hexadecimal beyond).
const TV9FieldType* FindV9FieldType(std::uint16_t type);

// The IPFIX vocabulary: V9's for the information elements both share, with IPFIX's times
// written as times and IPFIX's text elements as text. Null for an element without a row.
const TV9FieldType* FindIpfixFieldType(std::uint16_t type);

// Decimal digits of the largest unsigned number of byteSize bytes (1 to 8); 0 otherwise.
int WidthByByteSize(unsigned byteSize);

// The text of an enumerated value of the field type; empty when the value has no name.
const char* V9EnumText(std::uint16_t type, std::uint32_t value);

// "Scope: SYSTEM" and its kin for scope types 1 to 5, "Scope: " and the number otherwise.
std::string V9ScopeName(std::uint16_t scopeType);

}  // namespace tallowmere
