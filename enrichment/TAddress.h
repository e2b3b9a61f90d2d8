// An address as the enrichment providers look it up: IPv4 (host order) or IPv6 (16 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

struct TAddress {
    bool IsV6 = false;
    std::uint32_t V4 = 0;               // host byte order
    std::array<std::uint8_t, 16> V6{};  // network byte order

    // The same address: the bytes of the other family are not looked at.
    bool operator==(const TAddress& other) const {
        if (IsV6 != other.IsV6) return false;
        return IsV6 ? V6 == other.V6 : V4 == other.V4;
    }
};

// Reads the address texts the decoders write (dotted IPv4, IPv6 in eight groups) and any other
// text form of an address; false for a text that is none (an empty field).
bool ParseAddressText(std::string_view text, TAddress& address);
// A prefix "192.0.2.0/24" or "2001:db8::/32" (a bare address is a host prefix); false, with
// nothing set, for anything else or host bits set past the length.
bool ParsePrefixText(std::string_view text, TAddress& address, int& length);
std::string FormatAddress(const TAddress& address);

}  // namespace tallowmere
