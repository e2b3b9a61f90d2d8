#include "enrichment/TAddress.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace tallowmere {

namespace {

bool ParseDottedFast(std::string_view text, std::uint32_t& out) {
    std::uint32_t value = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        std::uint32_t octet = 0;
        const std::size_t begin = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3)
            octet = octet * 10 + static_cast<std::uint32_t>(text[at++] - '0');
        if (at == begin || octet > 255) return false;
        value = value << 8 | octet;
    }
    if (at != text.size()) return false;
    out = value;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Eight full groups, as the decoders write them: the common case without inet_pton.
bool ParseGroupsFast(std::string_view text, std::array<std::uint8_t, 16>& out) {
    if (text.size() != 39) return false;
    for (std::size_t g = 0; g < 8; ++g) {
        unsigned value = 0;
        for (std::size_t d = 0; d < 4; ++d) {
            const int digit = HexDigit(text[g * 5 + d]);
            if (digit < 0) return false;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        if (g < 7 && text[g * 5 + 4] != ':') return false;
        out[2 * g] = static_cast<std::uint8_t>(value >> 8);
        out[2 * g + 1] = static_cast<std::uint8_t>(value);
    }
    return true;
}

}  // namespace

bool ParseAddressText(std::string_view text, TAddress& address) {
    if (text.empty() || text.size() > 45) return false;
    if (ParseDottedFast(text, address.V4)) {
        address.IsV6 = false;
        return true;
    }
    if (ParseGroupsFast(text, address.V6)) {
        address.IsV6 = true;
        return true;
    }
    char buffer[46];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    if (inet_pton(AF_INET6, buffer, address.V6.data()) != 1) return false;
    address.IsV6 = true;
    return true;
}

bool ParsePrefixText(std::string_view text, TAddress& address, int& length) {
    const std::size_t slash = text.find('/');
    TAddress parsed;
    if (!ParseAddressText(text.substr(0, slash), parsed)) return false;
    const int bits = parsed.IsV6 ? 128 : 32;
    int len = bits;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), len);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
            len < 0 || len > bits)
            return false;
    }
    if (!parsed.IsV6) {
        if (len < 32 && (parsed.V4 & (0xFFFFFFFFu >> len)) != 0) return false;
    } else {
        for (int bit = len; bit < 128; ++bit)
            if ((parsed.V6[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1) return false;
    }
    address = parsed;
    length = len;
    return true;
}

std::string FormatAddress(const TAddress& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.IsV6) {
        inet_ntop(AF_INET6, address.V6.data(), buffer, sizeof buffer);
    } else {
        const std::uint32_t net = htonl(address.V4);
        inet_ntop(AF_INET, &net, buffer, sizeof buffer);
    }
    return buffer;
}

}  // namespace tallowmere
