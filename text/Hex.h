// Hexadecimal digits read and written: the one table of digits and the one reader of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallowmere {

// Upper-case digits, as the files and the configuration write them.
inline constexpr char HexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

// True when every character is a hexadecimal digit (either case); true for the empty text.
bool IsHexString(std::string_view Text);
// Value of the leading hexadecimal digits, 32-bit and wrapping; 0 for the empty text.
std::uint32_t HexToInt(std::string_view Text);

}  // namespace tallowmere
