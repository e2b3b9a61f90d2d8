// Address texts. IPv4 and IPv6 texts are split with the quote-aware split, so
// blanks around the numbers and groups are allowed, as they always have been in the settings.
#include "net/Generics.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "text/SplitString.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr std::size_t IPv6Groups = 8;

// A piece of a dotted text as a decimal number; -1 when it is not one.
int DecimalPiece(const std::string& Piece) {
    if (Piece.empty() || Piece.size() > 9) return -1;
    int Value = 0;
    for (char C : Piece) {
        if (C < '0' || C > '9') return -1;
        Value = Value * 10 + (C - '0');
    }
    return Value;
}

std::optional<TIPv4Address> ReadIPv4(std::string_view Text) {
    const std::vector<std::string> Pieces = SplitString(Text, ".", true);
    if (Pieces.size() != 4) return std::nullopt;
    TIPv4Address Address{};
    for (std::size_t I = 0; I < 4; ++I) {
        const int Value = DecimalPiece(Pieces[I]);
        if (Value < (I == 0 ? 1 : 0) || Value > 255) return std::nullopt;
        Address[I] = static_cast<std::uint8_t>(Value);
    }
    return Address;
}

// The groups of an IPv6 text: brackets stripped (up to the first "]"), split at ":" with empty
// groups kept. Nothing when the text is empty or a "[" has no "]".
std::optional<std::vector<std::string>> SplitIPv6(std::string_view Text) {
    std::string Trimmed = Trim(Text);
    if (Trimmed.empty()) return std::nullopt;
    if (Trimmed.front() == '[') {
        const std::size_t Close = Trimmed.find(']');
        if (Close == std::string::npos) return std::nullopt;
        Trimmed = Trimmed.substr(1, Close - 1);
    }
    return SplitString(Trimmed, ":", true);
}

bool IsGroup(const std::string& Group) {
    return IsHexString(Group) && HexToInt(Group) <= 0xFFFF;
}

}  // namespace

bool IsIPv4Address(std::string_view Text) {
    return ReadIPv4(Text).has_value();
}

TIPv4Address ParseIPv4Address(std::string_view Text) {
    return ReadIPv4(Text).value_or(TIPv4Address{});
}

bool IsIPv6Address(std::string_view Text) {
    const std::optional<std::vector<std::string>> Groups = SplitIPv6(Text);
    if (!Groups) return false;
    int EmptyRuns = 0;
    bool InRun = false;
    for (const std::string& Group : *Groups) {
        if (Group.empty()) {
            if (!InRun) ++EmptyRuns;
            InRun = true;
            continue;
        }
        InRun = false;
        if (!IsGroup(Group)) return false;
    }
    return EmptyRuns <= 1;
}

TIPv6Address ParseIPv6Address(std::string_view Text) {
    TIPv6Address Address{};
    std::optional<std::vector<std::string>> Groups = SplitIPv6(Text);
    if (!Groups) return Address;
    std::vector<std::string>& List = *Groups;
    // The first run of empty groups grows until the text has eight groups, so that the groups
    // after it land at the end of the address. Groups beyond the eighth are ignored.
    for (std::size_t I = 0; I < List.size() && I < IPv6Groups; ++I) {
        if (!List[I].empty()) {
            if (!IsHexString(List[I])) break;
            const std::uint32_t Value = HexToInt(List[I]);
            Address[2 * I] = static_cast<std::uint8_t>(Value >> 8);
            Address[2 * I + 1] = static_cast<std::uint8_t>(Value);
            continue;
        }
        while (List.size() < IPv6Groups) {
            List.insert(List.begin() + static_cast<std::ptrdiff_t>(I), "0000");
            ++I;
        }
    }
    return Address;
}

std::string FormatIPv4Address(const TIPv4Address& Address) {
    char Buffer[16];
    std::snprintf(Buffer, sizeof Buffer, "%u.%u.%u.%u", Address[0], Address[1], Address[2],
                  Address[3]);
    return Buffer;
}

std::string FormatIPv6Address(const TIPv6Address& Address) {
    std::string Text;
    Text.reserve(39);
    char Buffer[8];
    for (std::size_t G = 0; G < IPv6Groups; ++G) {
        std::snprintf(Buffer, sizeof Buffer, "%2.2x%2.2x", Address[2 * G], Address[2 * G + 1]);
        if (G > 0) Text += ':';
        Text += Buffer;
    }
    return Text;
}

bool SameIPv4Address(const TIPv4Address& A, const TIPv4Address& B) {
    return A == B;
}

bool SameIPv6Address(const TIPv6Address& A, const TIPv6Address& B) {
    return A == B;
}

bool IsHostName(std::string_view Text) {
    constexpr std::size_t MaxName = 253, MaxLabel = 63;
    if (Text.ends_with('.')) Text.remove_suffix(1);
    if (Text.empty() || Text.size() > MaxName) return false;
    const auto IsLabelChar = [](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
               C == '-' || C == '_';
    };
    std::string_view Label;
    for (std::size_t From = 0; From <= Text.size();) {
        const std::size_t Dot = std::min(Text.find('.', From), Text.size());
        Label = Text.substr(From, Dot - From);
        if (Label.empty() || Label.size() > MaxLabel || Label.front() == '-' ||
            Label.back() == '-' || !std::all_of(Label.begin(), Label.end(), IsLabelChar))
            return false;
        From = Dot + 1;
    }
    return !std::all_of(Label.begin(), Label.end(), [](char C) { return C >= '0' && C <= '9'; });
}

}  // namespace tallowmere
