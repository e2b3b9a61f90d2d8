// The row model shared by every decoder and every writer: a header list of field names with
// display widths and the form of their values, and rows (TRow) of text values in header order,
// exactly one value per name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/TRow.h"

namespace tallowmere {

// The form of a field's text, which a writer of typed columns relies on: every value of a field
// of a number, address or time kind is that kind's text, whatever the bytes received.
enum class TFieldKind : std::uint8_t {
    fkText,         // any bytes (a name, a description)
    fkHex,          // upper-case hexadecimal digits, two per byte (raw or unknown bytes)
    fkName,         // the name of an enumerated value, empty for a number without one
    fkDecimal,      // an unsigned decimal number of Bytes bytes (1 to 8)
    fkIPv4,         // a dotted IPv4 address
    fkIPv6,         // an IPv6 address as eight full groups of upper-case hexadecimal digits
    fkMac,          // a MAC address as six upper-case hexadecimal pairs joined by ":"
    fkTime,         // a UTC time "yyyymmddhhnnss"
    fkTimeOrEmpty,  // the same, or empty where the exporter's clock is not known yet
};

struct THeaderField {
    std::string Name;
    int Width = 0;  // longest text the field can produce, in characters
    TFieldKind Kind = TFieldKind::fkText;
    std::uint8_t Bytes = 0;  // fkDecimal: bytes of the number, 1 to 8

    bool operator==(const THeaderField&) const = default;
};

using THeaderList = std::vector<THeaderField>;

}  // namespace tallowmere
