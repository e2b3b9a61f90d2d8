// The values a query reads from a row's text and from what an operator types: addresses (IPv4
// kept as IPv4-mapped IPv6, so that both families compare in one form), numbers in decimal or
// hexadecimal, and times as seconds since 1970 (UTC).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

struct TQueryAddress {
    std::array<std::uint8_t, 16> Bytes{};
    bool V4 = false;

    // The address with all but its first bits (of its own family's length) cleared.
    TQueryAddress Masked(int bits) const;
    // True when the address lies in the network of its first bits.
    bool Within(const TQueryAddress& network, int bits) const;
    std::string Text() const;
    auto operator<=>(const TQueryAddress&) const = default;
};

std::optional<TQueryAddress> ParseQueryAddress(std::string_view text);
std::optional<std::uint64_t> ParseDecimal(std::string_view text);
std::optional<std::uint64_t> ParseHex(std::string_view text);
// Decimal, or hexadecimal after 0x.
std::optional<std::uint64_t> ParseNumber(std::string_view text);
// yyyymmddhhnnss (UTC), with anything after the seconds ignored.
std::optional<std::int64_t> ParseRowTime(std::string_view text);
std::string FormatUtcTime(std::int64_t seconds);  // yyyy-mm-dd hh:nn:ss
std::string FormatLocalTime(std::int64_t seconds);

// What --from and --until take: "yyyy-mm-dd hh:nn[:ss]" (or with "T"), "yyyy-mm-dd", or
// "yyyymmddhhnnss", in local time, or in UTC with a trailing "Z" or " UTC"; or a duration
// before now ("1h"). Null with a message in error.
std::optional<std::int64_t> ParseTimeArgument(std::string_view text, std::int64_t now,
                                              std::string& error);
// "30s", "5m", "1h", "2d", "1w": seconds; null for anything else.
std::optional<std::int64_t> ParseDuration(std::string_view text);

}  // namespace tallowmere
