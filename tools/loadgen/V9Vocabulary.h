// The NetFlow V9 field types the generator sends, with the column name and text form the
// collector gives each; only what the generator's templates use.
#pragma once

#include <cstdint>
#include <string>

namespace tallowmere::loadgen {

enum class TV9Text : std::uint8_t {
    vtText,
    vtDecimal,
    vtHex,
    vtIpv4,
    vtIpv6,
    vtTime,
    vtMac,
    vtEnum
};

struct TV9TypeInfo {
    std::uint16_t Type;
    const char* Name;
    TV9Text Text;
};

// Null for a type the generator does not know.
const TV9TypeInfo* FindV9Type(std::uint16_t type);
// The enumeration text of a value; empty for values without one.
std::string V9EnumText(std::uint16_t type, std::uint32_t value);
// "Scope: SYSTEM" and the other four scope names.
std::string V9ScopeName(std::uint16_t scopeType);

}  // namespace tallowmere::loadgen
