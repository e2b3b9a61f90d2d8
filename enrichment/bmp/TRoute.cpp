// See TRoute.h.
#include "enrichment/bmp/TRoute.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tallowmere::bmp {

TIpAddress TIpAddress::V4(std::uint32_t hostOrder) {
    TIpAddress address;
    address.Family = 4;
    for (int i = 0; i < 4; ++i)
        address.Bytes[i] = static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
    return address;
}

TIpAddress TIpAddress::V6(std::span<const std::uint8_t, 16> bytes) {
    TIpAddress address;
    address.Family = 6;
    std::copy(bytes.begin(), bytes.end(), address.Bytes.begin());
    return address;
}

TIpAddress TIpAddress::Parse(std::string_view text) {
    TIpAddress address;
    const std::string copy(text);
    if (inet_pton(AF_INET, copy.c_str(), address.Bytes.data()) == 1)
        address.Family = 4;
    else if (inet_pton(AF_INET6, copy.c_str(), address.Bytes.data()) == 1)
        address.Family = 6;
    else
        address.Bytes = {};
    return address;
}

std::uint32_t TIpAddress::V4Value() const {
    return (std::uint32_t{Bytes[0]} << 24) | (std::uint32_t{Bytes[1]} << 16) |
           (std::uint32_t{Bytes[2]} << 8) | Bytes[3];
}

std::string TIpAddress::ToString() const {
    char text[INET6_ADDRSTRLEN] = "-";
    if (Family == 4 || Family == 6)
        inet_ntop(Family == 4 ? AF_INET : AF_INET6, Bytes.data(), text, sizeof text);
    return text;
}

std::string TRoute::ToString() const {
    std::string text = Prefix.ToString();
    text += '/';
    text += std::to_string(PrefixLength);
    text += " AS ";
    text += std::to_string(OriginAs());
    text += " path";
    for (std::uint32_t as : AsPath()) {
        text += ' ';
        text += std::to_string(as);
    }
    text += " next-hop ";
    text += NextHop().ToString();
    return text;
}

}  // namespace tallowmere::bmp
