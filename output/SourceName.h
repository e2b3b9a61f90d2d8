// The part of a file or table name that comes from a source text, and the text a source is known
// by at the router. A configured source text may hold more than an address (a bracketed IPv6
// address followed by anything), so only the characters an address text is made of may reach a
// name. A source alone on its address is named by the address; sources that share an address are
// told apart by their transport and port (docs/outputs.md).
#pragma once

#include <cstdint>
#include <string>

namespace tallowmere {

// What a source is at the router and in the metrics: its address, port, transport and family
// (the family's name in lower case: "netflow", "sflow", "syslog").
struct TSourceIdentity {
    std::string Address;
    std::uint16_t Port = 0;
    bool Tcp = false;
    std::string Family;
    bool IsV6 = false;
};

// The text a source's streams are known by at the router and named after: its address when it is
// alone on it, otherwise the address, "-", its transport and its port (127.0.0.1-udp514).
std::string StreamSourceText(const std::string& address, bool tcp, std::uint16_t port,
                             bool sharesAddress);

// The address characters of a source text: of a text starting with "[" only what lies before the
// first "]"; of that, only hexadecimal digits, "." and ":". Never holds a path separator. A
// transport-and-port suffix of StreamSourceText is not part of it.
std::string AddressChars(const std::string& source);

// For file names: an IPv4 address as it is (192.168.1.1), an IPv6 address with "-" for every ":"
// and a "0" for an empty first or last group (2001-db8--1, 0--1), then the transport and port of
// a source that shares its address (127.0.0.1-udp514).
std::string SourceFileNamePart(const std::string& source);

// For table names: the address characters with "." turned into "_" and without ":"
// (192_168_1_1, 2001db81), then "_", the transport and port of a source that shares its address.
std::string SourceTableNamePart(const std::string& source);

}  // namespace tallowmere
