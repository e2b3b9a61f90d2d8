// The rules of the configuration file's values and the texts of their refusals.
#include "config/ConfigChecks.h"

#include <algorithm>

#include "decoding/Protocols.h"
#include "net/Generics.h"
#include "text/Hex.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// The number a text writes as the file's integers may be written (an optional sign, decimal
// digits, or hexadecimal digits after "$" or "0x"), or nothing when it writes none; large
// numbers are kept as large, so that a range check sees them.
std::optional<std::int64_t> ReadNumber(std::string_view Text) {
    bool Negative = false;
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) {
        Negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    int Base = 10;
    if (Text.starts_with('$')) {
        Base = 16;
        Text.remove_prefix(1);
    } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
        Base = 16;
        Text.remove_prefix(2);
    }
    if (Text.empty()) return std::nullopt;
    constexpr std::int64_t Huge = std::int64_t{1} << 40;
    std::int64_t Value = 0;
    for (char C : Text) {
        const int D = HexDigitValue(C);
        if (D < 0 || D >= Base) return std::nullopt;
        Value = std::min(Value * Base + D, Huge);
    }
    return Negative ? -Value : Value;
}

// "0 files, 1 database"
std::string NumberedList(const std::vector<std::string>& Names) {
    std::string Text;
    for (std::size_t I = 0; I < Names.size(); ++I)
        Text += (I == 0 ? "" : ", ") + std::to_string(I) + " " + Names[I];
    return Text;
}

std::vector<std::string> TransportNames() {
    return {"UDP", "TCP"};
}

// The families of the protocol table by their numbers; a number the table skips reads "-".
std::vector<std::string> FamilyNames() {
    std::vector<std::string> Names;
    for (const TProtocolRow& Row : StandardProtocols()) {
        const auto At = static_cast<std::size_t>(Row.Family);
        if (Names.size() <= At) Names.resize(At + 1, "-");
        Names[At] = Row.Name;
    }
    return Names;
}

bool AllDigitsAndDots(std::string_view Text) {
    return !Text.empty() && Text.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

TSectionReader::TSectionReader(const TIniSection& Section, TConfigRefusal::TScope Scope)
    : FSection(Section), FScope(Scope) {}

const TIniValue* TSectionReader::Find(std::string_view Key) const {
    for (int I = 0; I < FSection.Count(); ++I) {
        const TIniValue* Value = FSection.ValueByIndex(I);
        if (SameTextAscii(Value->Name, Key)) return Value;
    }
    return nullptr;
}

void TSectionReader::Refuse(int Line, std::string Text) {
    FRefusals.push_back({FScope, Line, std::move(Text)});
}

void TSectionReader::Refuse(const TIniValue& Value, std::string_view Why) {
    Refuse(Value.Line, Value.Name + "=" + Value.StringValue + " " + std::string(Why));
}

int TSectionReader::Choice(std::string_view Key, int Default, std::string_view What,
                           const std::vector<std::string>& Names, std::string_view Hint) {
    const TIniValue* Value = Find(Key);
    if (!Value || Trim(Value->StringValue).empty()) return Default;
    const std::optional<std::int64_t> Number = ReadNumber(Trim(Value->StringValue));
    if (Number && *Number >= 0 && *Number < static_cast<std::int64_t>(Names.size()) &&
        Names[static_cast<std::size_t>(*Number)] != "-")
        return static_cast<int>(*Number);
    Refuse(*Value, "is not " + std::string(What) + " (" + NumberedList(Names) + ")" +
                       (Hint.empty() ? "" : ": " + std::string(Hint)));
    return Default;
}

int TSectionReader::Number(std::string_view Key, int Min, int Max, int Default,
                           std::string_view What) {
    const TIniValue* Value = Find(Key);
    if (!Value || Trim(Value->StringValue).empty()) return Default;
    const std::optional<std::int64_t> Number = ReadNumber(Trim(Value->StringValue));
    if (Number && *Number >= Min && *Number <= Max) return static_cast<int>(*Number);
    Refuse(*Value, "is not " + std::string(What) + " from " + std::to_string(Min) + " to " +
                       std::to_string(Max));
    return Default;
}

bool TSectionReader::Flag(std::string_view Key, bool Default) {
    const int Index = Word(Key, Default ? 0 : 1, {"1", "0", "TRUE", "FALSE"});
    return Index % 2 == 0;
}

int TSectionReader::Word(std::string_view Key, int Default, const std::vector<std::string>& Words) {
    const TIniValue* Value = Find(Key);
    if (!Value || Trim(Value->StringValue).empty()) return Default;
    const std::string Text = Trim(Value->StringValue);
    for (std::size_t I = 0; I < Words.size(); ++I)
        if (SameTextAscii(Text, Words[I])) return static_cast<int>(I);
    std::string List;
    for (std::size_t I = 0; I < Words.size(); ++I)
        List += (I == 0 ? "" : I + 1 == Words.size() ? " or " : ", ") + Words[I];
    Refuse(*Value, "is not " + List);
    return Default;
}

std::string AddressProblem(std::string_view Address) {
    if (IsIPv4Address(Address) || IsIPv6Address(Address) || IsHostName(Address)) return {};
    if (AllDigitsAndDots(Address))
        return "is not an IPv4 address (four numbers, the first 1 to 255, the others 0 to 255)";
    return "is neither an IPv4 or IPv6 address nor a host name (labels of letters, digits, "
           "hyphens and underscores, separated by dots)";
}

std::optional<TConfigRefusal> CheckSourceSection(const TIniSection& Source) {
    TSectionReader Reader(Source, TConfigRefusal::rsSource);
    const TIniValue* Address = Reader.Find("Source");
    if (!Address || Trim(Address->StringValue).empty()) return std::nullopt;
    const std::string Problem = AddressProblem(Address->StringValue);
    if (!Problem.empty()) Reader.Refuse(*Address, Problem);
    const TIniValue* Port = Reader.Find("Port");
    if (!Port || Trim(Port->StringValue).empty()) {
        Reader.Refuse(Source.Line, "the source " + Address->StringValue +
                                       " has no PORT (a number from 1 to 65535)");
    } else {
        Reader.Number("Port", 1, 65535, 0, "a port number");
    }
    const auto Transport = static_cast<TIPProtocol>(
        Reader.Choice("IPProtocol", ippUDP, "a transport", TransportNames()));
    const auto Family = static_cast<TProtocol>(
        Reader.Choice("ProtocolVersion", fpNetFlow, "a protocol family", FamilyNames(),
                      "a NetFlow source takes every NetFlow version and IPFIX by itself"));
    Reader.Flag("Enabled", false);
    if (!Reader.Refusals().empty()) return Reader.Refusals().front();
    if (!MayUse(StandardProtocols(), Family, Transport)) {
        const TIniValue* Key = Reader.Find("IPProtocol");
        const std::string Name = FamilyName(StandardProtocols(), Family);
        Reader.Refuse(
            Key ? Key->Line : Source.Line,
            (Key ? Key->Name + "=" + Key->StringValue : std::string("IPPROTOCOL=0")) + " (" +
                TransportNames()[Transport] + ") is not a transport of " + Name +
                (DatagramsOnly(StandardProtocols(), Family) ? ", which is sent over UDP only"
                                                            : ""));
        return Reader.Refusals().front();
    }
    return std::nullopt;
}

}  // namespace tallowmere
