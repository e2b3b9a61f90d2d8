// The part of a file or table name that comes from a source text. A configured source text may
// hold more than an address (a bracketed IPv6 address followed by anything), so only the
// characters an address text is made of may reach a name.
#pragma once

#include <string>

namespace tallowmere {

// The address characters of a source text: of a text starting with "[" only what lies before the
// first "]"; of that, only hexadecimal digits, "." and ":". Never holds a path separator.
std::string AddressChars(const std::string& source);

// For file names: the address characters without ":" (192.168.1.1, 2001db81).
std::string SourceFileNamePart(const std::string& source);

// For table names: the address characters with "." turned into "_" and without ":"
// (192_168_1_1, 2001db81).
std::string SourceTableNamePart(const std::string& source);

}  // namespace tallowmere
