// Where the collector serves its metrics: the "MetricsAddress" key of the "Config" section, an
// IPv4 address with a port ("127.0.0.1:9581", "0.0.0.0:9581"), or "off". An IPv6 address in
// brackets ("[::1]:9581") is read, and refused with its reason (MetricsAddressRefusal).
// A file without the key listens on the loopback address only. The key is outside the
// section's check, so that a file of an earlier version and a key added by hand load unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallowmere {

inline constexpr const char* DefaultMetricsAddress = "127.0.0.1:9581";
inline constexpr const char* MetricsOff = "off";

struct TMetricsAddress {
    bool Off = false;
    std::string Host;  // the address without brackets
    std::uint16_t Port = 0;
    bool IsV6 = false;

    // The form a listener takes: "127.0.0.1:9581" or "[::1]:9581".
    std::string ListenText() const;
};

// The address the text names (an empty text: the default), or nothing when the text is not an
// address with a port from 1 to 65535 or "off" (any letter case).
std::optional<TMetricsAddress> ParseMetricsAddress(const std::string& Text);

// Why the listener cannot take Address although it is well formed, empty when it can: an IPv6
// address, since the HTTP library Debian builds (civetweb) has no IPv6.
std::string MetricsAddressRefusal(const TMetricsAddress& Address);

}  // namespace tallowmere
