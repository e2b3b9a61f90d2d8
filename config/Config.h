// The configuration unit: the model classes, the name of the configuration file, the path
// routine and the check-value routine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/ConfigTypes.h"
#include "config/NFAppConfiguration.h"
#include "config/Source.h"

namespace tallowmere {

inline constexpr const char* ConfigFileBaseName = "NetFlow.ini";

// Path with a trailing "/" appended; unchanged when it already ends in "/" or "\"; the empty
// text when Path is empty or holds only blanks and control characters.
std::string AddTrailingBackslash(std::string Path);

// Rotate the 32-bit sum left by one bit, then add the byte; "abc" gives 0x000002AB.
std::uint32_t CalcCheckSum(std::string_view Bytes);
// The stored form of a check value: eight upper-case hexadecimal digits.
std::string FormatCheckSum(std::uint32_t Value);
// A stored check value read back: trimmed, leading hexadecimal digits of either case.
std::uint32_t ReadCheckSum(std::string_view Text);

}  // namespace tallowmere
