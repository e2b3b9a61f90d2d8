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

}  // namespace

std::string AddressChars(const std::string& source) {
    std::string_view text = Trimmed(source);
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
    std::string result;
    for (char c : AddressChars(source))
        if (c != ':') result.push_back(c);
    return result;
}

std::string SourceTableNamePart(const std::string& source) {
    std::string result;
    for (char c : AddressChars(source)) {
        if (c == ':') continue;
        result.push_back(c == '.' ? '_' : c);
    }
    return result;
}

}  // namespace tallowmere
