// The path routine and the check-value routine.
#include "config/Config.h"

#include <cstdio>

#include "text/TextRules.h"
#include "text/Hex.h"

namespace tallowmere {

std::string AddTrailingBackslash(std::string Path) {
    if (Trim(Path).empty()) return std::string();
    // "\" is an ordinary file-name character here, but a path written with it as the last
    // character already names a folder, as it always has.
    if (Path.back() != '/' && Path.back() != '\\') Path.push_back('/');
    return Path;
}

std::uint32_t CalcCheckSum(std::string_view Bytes) {
    std::uint32_t Sum = 0;
    for (char C : Bytes) {
        Sum = ((Sum << 1) | (Sum >> 31)) + static_cast<unsigned char>(C);
    }
    return Sum;
}

std::string FormatCheckSum(std::uint32_t Value) {
    char Buffer[16];
    std::snprintf(Buffer, sizeof Buffer, "%8.8X", Value);
    return Buffer;
}

std::uint32_t ReadCheckSum(std::string_view Text) {
    return HexToInt(Trim(Text));
}

}  // namespace tallowmere
