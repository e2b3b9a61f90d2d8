// Address helpers: recognising, parsing, formatting and comparing IPv4 and IPv6
// texts as they are configured for a source. Free functions without state; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/Hex.h"

namespace tallowmere {

using TIPv4Address = std::array<std::uint8_t, 4>;   // network order: first byte = first number
using TIPv6Address = std::array<std::uint8_t, 16>;  // network order: group g = bytes 2g, 2g+1

// Four dot-separated decimal numbers (blanks around each allowed), the first 1-255, the others
// 0-255.
bool IsIPv4Address(std::string_view Text);
// Colon-separated groups of at most four hexadecimal digits, at most one run of empty groups;
// a text in brackets is read up to the first "]" (a port after it is ignored).
bool IsIPv6Address(std::string_view Text);
// Four zero bytes when the text is not a valid IPv4 text.
TIPv4Address ParseIPv4Address(std::string_view Text);
// Stops at the first group that is not hexadecimal (the rest stays zero); groups after the
// eighth are ignored.
TIPv6Address ParseIPv6Address(std::string_view Text);

std::string FormatIPv4Address(const TIPv4Address& Address);
// Eight groups of four lower-case digits, no "::" shortening.
std::string FormatIPv6Address(const TIPv6Address& Address);
bool SameIPv4Address(const TIPv4Address& A, const TIPv4Address& B);
bool SameIPv6Address(const TIPv6Address& A, const TIPv6Address& B);

// A host name as resolvers take it (RFC 1123): dot-separated labels of 1 to 63 letters, digits,
// hyphens and underscores, none beginning or ending with a hyphen, at most 253 characters (a
// final dot aside), and a last label that is not all digits, so that a mistyped IPv4 address
// such as 999.1.1.1 is no name. One label ("router7") is a name: the hosts file and the
// resolver's search domains give such names addresses.
bool IsHostName(std::string_view Text);

}  // namespace tallowmere
