// The row model shared by every decoder and every writer: a header list of field names with
// display widths and the form of their values, and rows (TRow) of text values in header order,
// exactly one value per name (and, for a writer that stores them, the milliseconds of the times
// after them).
#pragma once

#include <cstddef>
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
    fkNumberList,   // unsigned decimal numbers of Bytes bytes joined by blanks, or empty (a path)
};

struct THeaderField {
    std::string Name;
    int Width = 0;  // longest text the field can produce, in characters
    TFieldKind Kind = TFieldKind::fkText;
    std::uint8_t Bytes = 0;  // fkDecimal: bytes of the number, 1 to 8
    // A time (fkTime, fkTimeOrEmpty) whose source also gives the milliseconds within its second.
    // Rows made for a writer that stores them carry them after the header's values, one value
    // per such field in header order: "0" to "999", empty where the time is empty. Files and
    // ODBC tables show whole seconds and never see them.
    bool Milliseconds = false;
    // Where a value may be longer than Width (names from the operator's files, AS paths), the
    // characters a table column keeps of it; 0: Width. Fixed-width lines keep Width.
    int TableWidth = 0;

    bool operator==(const THeaderField&) const = default;
};

using THeaderList = std::vector<THeaderField>;

// The fields of headers whose milliseconds such rows carry.
inline std::size_t MillisecondFields(const THeaderList& headers) {
    std::size_t n = 0;
    for (const THeaderField& field : headers) n += field.Milliseconds ? 1 : 0;
    return n;
}

}  // namespace tallowmere
