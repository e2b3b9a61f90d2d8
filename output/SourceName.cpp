#include "output/SourceName.h"

#include <cctype>
#include <string_view>

namespace tallowmere {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

bool IsAddressChar(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == ':';
}

// "udp514" or "tcp6514" at the end of a stream source text, after its "-"; empty when there is
// none. No address text holds a "-".
std::string_view PortSuffix(std::string_view text) {
    const std::size_t dash = text.rfind('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view suffix = text.substr(dash + 1);
    if (suffix.size() < 4 || (suffix.substr(0, 3) != "udp" && suffix.substr(0, 3) != "tcp"))
        return {};
    for (char c : suffix.substr(3))
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return {};
    return suffix;
}

std::string_view WithoutSuffix(std::string_view text) {
    const std::string_view suffix = PortSuffix(text);
    return suffix.empty() ? text : text.substr(0, text.size() - suffix.size() - 1);
}

}  // namespace

std::string StreamSourceText(const std::string& address, bool tcp, std::uint16_t port,
                             bool sharesAddress) {
    if (!sharesAddress) return address;
    return address + (tcp ? "-tcp" : "-udp") + std::to_string(port);
}

std::string AddressChars(const std::string& source) {
    std::string_view text = WithoutSuffix(Trimmed(source));
    if (!text.empty() && text.front() == '[') {
        text.remove_prefix(1);
        text = text.substr(0, text.find(']'));
    }
    std::string result;
    for (char c : text)
        if (IsAddressChar(c)) result.push_back(c);
    return result;
}

std::string SourceFileNamePart(const std::string& source) {
    const std::string address = AddressChars(source);
    std::string result;
    if (address.find(':') != std::string::npos) {
        // "::1" is "0::1" too: a name that begins or ends with "-" would read as an option.
        if (address.front() == ':') result.push_back('0');
        for (char c : address) result.push_back(c == ':' ? '-' : c);
        if (address.back() == ':') result.push_back('0');
    } else {
        result = address;
    }
    const std::string_view suffix = PortSuffix(Trimmed(source));
    if (!suffix.empty()) result.append(1, '-').append(suffix);
    return result;
}

std::string SourceTableNamePart(const std::string& source) {
    std::string result;
    for (char c : AddressChars(source)) {
        if (c == ':') continue;
        result.push_back(c == '.' ? '_' : c);
    }
    const std::string_view suffix = PortSuffix(Trimmed(source));
    if (!suffix.empty()) result.append(1, '_').append(suffix);
    return result;
}

}  // namespace tallowmere
