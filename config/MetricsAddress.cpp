#include "config/MetricsAddress.h"

#include <arpa/inet.h>

#include "config/NewSource.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Any address of the family, the unspecified one (every interface) included.
bool IsAddressOf(int Family, const std::string& Host) {
    unsigned char bytes[16];
    return inet_pton(Family, Host.c_str(), bytes) == 1;
}

}  // namespace

std::string TMetricsAddress::ListenText() const {
    return (IsV6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

std::optional<TMetricsAddress> ParseMetricsAddress(const std::string& Text) {
    const std::string text = Trim(Text).empty() ? DefaultMetricsAddress : Trim(Text);
    if (SameTextAscii(text, MetricsOff)) return TMetricsAddress{true, {}, 0, false};
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    const std::optional<std::uint16_t> port = ParseSourcePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    if (bracketed && IsAddressOf(AF_INET6, host)) return TMetricsAddress{false, host, *port, true};
    if (!bracketed && IsAddressOf(AF_INET, host)) return TMetricsAddress{false, host, *port, false};
    return std::nullopt;
}

std::string MetricsAddressRefusal(const TMetricsAddress& Address) {
    if (Address.Off || !Address.IsV6) return {};
    return "the metrics listener serves IPv4 only (the civetweb library of Debian is built "
           "without IPv6): " +
           Address.ListenText() +
           " cannot be served; give an IPv4 address (127.0.0.1:" + std::to_string(Address.Port) +
           ", or 0.0.0.0:" + std::to_string(Address.Port) + " for every interface)";
}

}  // namespace tallowmere
