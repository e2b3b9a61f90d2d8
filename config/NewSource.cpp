#include "config/NewSource.h"

#include "config/ConfigChecks.h"
#include "decoding/Protocols.h"
#include "text/TextRules.h"

namespace tallowmere {

std::optional<std::uint16_t> ParseSourcePort(const std::string& Text) {
    const std::string digits = Trim(Text);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long value = std::stoul(digits);
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

TNewSource NewSource(const TSourceFields& Fields) {
    const std::string address = Trim(Fields.Address);
    if (address.empty()) return {nullptr, "the source address is empty"};
    std::string problem = AddressProblem(address);
    if (problem.empty() && address.size() > TSource::MaxSrcChars)
        problem = "is longer than " + std::to_string(TSource::MaxSrcChars) + " characters";
    if (!problem.empty()) return {nullptr, "the source address " + address + " " + problem};
    const auto port = ParseSourcePort(Fields.Port);
    if (!port) return {nullptr, "the port must be a number from 1 to 65535", true};
    if (Fields.IPProtocol == ippTCP && DatagramsOnly(StandardProtocols(), Fields.Protocol))
        return {nullptr, FamilyName(StandardProtocols(), Fields.Protocol) +
                             " is sent over UDP only, not over TCP"};
    const std::string description = Trim(Fields.Description);
    if (LeftChars(description, TSource::MaxDescriptionChars).size() < description.size())
        return {nullptr, "the description is longer than " +
                             std::to_string(TSource::MaxDescriptionChars) + " characters"};
    auto source = std::make_unique<TSource>();
    source->SetSrc(address);
    source->SetIPProtocol(Fields.IPProtocol);
    source->SetPort(*port);
    source->SetDescription(Fields.Description);
    source->SetProtocol(Fields.Protocol);
    source->SetEnabled(true);
    return {std::move(source), ""};
}

int FindSameSource(const TNFAppConfiguration& Config, const TSource& Source) {
    for (int i = 0; i < Config.Count(); ++i) {
        const TSource& s = *Config.GetSource(i);
        if (SameTextAscii(s.Src(), Source.Src()) && s.IPProtocol() == Source.IPProtocol() &&
            s.Port() == Source.Port()) {
            return i;
        }
    }
    return -1;
}

}  // namespace tallowmere
