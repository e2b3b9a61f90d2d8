/*
 * Checks and converts hexadecimal text, one HexDigitValue call per character.
 */
#include "text/Hex.h"

namespace tallowmere {

bool IsHexString(std::string_view Text) {
    for (char C : Text) {
        if (HexDigitValue(C) < 0) return false;
    }
    return true;
}

std::uint32_t HexToInt(std::string_view Text) {
    std::uint32_t Value = 0;
    for (char C : Text) {
        const int D = HexDigitValue(C);
        if (D < 0) break;
        // A ninth significant digit pushes the first out of the 32 bits.
        Value = Value * 16 + static_cast<std::uint32_t>(D);
    }
    return Value;
}

}  // namespace tallowmere
