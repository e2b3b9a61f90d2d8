/*
 * Maps V9 field types, enum values and scope types to the texts a collector writes. The type table
 * steers both directions: its kind decides how the encoder fills a field and how the bytes are
 * read back as text. A type absent from it counts as unnamed, which makes the receiver model keep
 * no layout for a template using it.
 */
#include "tools/loadgen/V9Vocabulary.h"

namespace tallowmere::loadgen {

namespace {

using enum TV9Text;

// Adding a row lets templates with that type be learnt. A vtEnum row also needs a case in
// V9EnumText, or its text stays empty, as it does for type 89.
constexpr TV9TypeInfo Types[] = {
    {1, "IN_BYTES", vtDecimal},
    {2, "IN_PKTS", vtDecimal},
    {3, "FLOWS", vtDecimal},
    {4, "PROTOCOL", vtDecimal},
    {5, "TOS", vtHex},
    {6, "TCP_FLAGS", vtHex},
    {7, "L4_SRC_PORT", vtDecimal},
    {8, "IPV4_SRC_ADDR", vtIpv4},
    {9, "SRC_MASK", vtHex},
    {10, "INPUT_SNMP", vtDecimal},
    {11, "L4_DST_PORT", vtDecimal},
    {12, "IPV4_DST_ADDR", vtIpv4},
    {13, "DST_MASK", vtHex},
    {14, "OUTPUT_SNMP", vtDecimal},
    {15, "IPV4_NEXT_HOP", vtIpv4},
    {16, "SRC_AS", vtDecimal},
    {17, "DST_AS", vtDecimal},
    {21, "LAST_SWITCHED", vtTime},
    {22, "FIRST_SWITCHED", vtTime},
    {27, "IPV6_SRC_ADDR", vtIpv6},
    {28, "IPV6_DST_ADDR", vtIpv6},
    {29, "IPV6_SRC_MASK", vtHex},
    {30, "IPV6_DST_MASK", vtHex},
    {31, "IPV6_FLOW_LABEL", vtHex},
    {32, "ICMP_TYPE", vtHex},
    {34, "SAMPLING_INTERVAL", vtDecimal},
    {35, "SAMPLING_ALGORITHM", vtEnum},
    {36, "FLOW_ACTIVE_TIMEOUT", vtDecimal},
    {37, "FLOW_INACTIVE_TIMEOUT", vtDecimal},
    {52, "MIN_TTL", vtDecimal},
    {56, "SRC_MAC", vtMac},
    {57, "DST_MAC", vtMac},
    {58, "SRC_VLAN", vtDecimal},
    {60, "IP_PROTOCOL_VERSION", vtEnum},
    {61, "DIRECTION", vtEnum},
    {62, "IPV6_NEXT_HOP", vtIpv6},
    {82, "IF_NAME", vtText},
    {89, "FORWARDING_STATUS", vtEnum},
};

}  // namespace

// The result points into the constant table and stays valid for the whole run. It is null for an
// unlisted type, which callers must check unless the type has already been found.
const TV9TypeInfo* FindV9Type(std::uint16_t type) {
    for (const auto& t : Types) {
        if (t.Type == type) return &t;
    }
    return nullptr;
}

// Values without a name give an empty text, not the number: direction 2 is written as nothing.
std::string V9EnumText(std::uint16_t type, std::uint32_t value) {
    switch (type) {
        case 35:
        case 49:
            if (value == 1) return "DETERMINISTIC";
            if (value == 2) return "RANDOM";
            return "";
        case 60:
            if (value == 4) return "IPv4";
            if (value == 6) return "IPv6";
            return "";
        case 61:
            if (value == 0) return "INGRESS";
            if (value == 1) return "EGRESS";
            return "";
        default:
            return "";
    }
}

// Scope types have a numbering of their own, apart from field types: 1 is "Scope: SYSTEM" here but
// IN_BYTES as a field. Names start at 1, hence the index less one; 0 or 6 and above show the
// number, as in "Scope: 6".
std::string V9ScopeName(std::uint16_t scopeType) {
    static const char* const Names[] = {"SYSTEM", "INTERFACE", "LINECARD", "NETFLOW_CACHE",
                                        "TEMPLATE"};
    if (scopeType >= 1 && scopeType <= 5) return std::string("Scope: ") + Names[scopeType - 1];
    return "Scope: " + std::to_string(scopeType);
}

}  // namespace tallowmere::loadgen
