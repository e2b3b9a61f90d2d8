// A source's setters, address resolution and its "Source" section with the check value.
#include "config/Source.h"

#include "config/Config.h"
#include "text/TextRules.h"
#include "net/Dns.h"
#include "net/Generics.h"

namespace tallowmere {

namespace {

template <typename T>
void Store(T& Field, const T& Value, bool& Modified) {
    if (Field == Value) return;
    Field = Value;
    Modified = true;
}

}  // namespace

void TSource::SetSrc(const std::string& Value) {
    Store(FSrc, LeftChars(Trim(Value), MaxSrcChars), FModified);
}

void TSource::SetDescription(const std::string& Value) {
    Store(FDescription, LeftChars(Trim(Value), MaxDescriptionChars), FModified);
}

void TSource::SetPort(std::uint16_t Value) {
    Store(FPort, Value, FModified);
}
void TSource::SetIPProtocol(TIPProtocol Value) {
    Store(FProto, Value, FModified);
}
void TSource::SetProtocol(TProtocol Value) {
    Store(FProtocol, Value, FModified);
}
void TSource::SetEnabled(bool Value) {
    Store(FEnabled, Value, FModified);
}

std::string TSource::IP() const {
    if (IsIPv4Address(FSrc) || IsIPv6Address(FSrc)) return FSrc;
    return ResolveHostName(FSrc);
}

bool TSource::IsSrcIPv6() const {
    if (IsIPv6Address(FSrc)) return true;
    if (IsIPv4Address(FSrc)) return false;
    return IsIPv6Address(ResolveHostName(FSrc));
}

std::uint32_t TSource::CheckSum() const {
    const std::string Text = FSrc + "|" + FDescription + "|" + std::to_string(FProtocol) + "|" +
                             std::to_string(FPort) + "|" + std::to_string(FProto) + "|" +
                             (FEnabled ? "Y" : "N");
    return CalcCheckSum(Text);
}

bool TSource::Load(TIniSection& Ini) {
    FErrorMsg.clear();
    FSrc = Ini.GetValue("Source").AsString();
    FPort = static_cast<std::uint16_t>(Ini.GetValue("Port").AsInteger());
    FProto = static_cast<TIPProtocol>(Ini.GetValue("IPProtocol").AsInteger() & 0xFF);
    FDescription = Ini.GetValue("Description").AsString();
    FProtocol = static_cast<TProtocol>(Ini.GetValue("ProtocolVersion").AsInteger() & 0xFF);
    FEnabled = Ini.GetValue("Enabled").AsBoolean();
    FChecksumOk = ReadCheckSum(Ini.GetValue("Check").AsString()) == CheckSum();
    if (!FChecksumOk) {
        FErrorMsg = "Incorrect data checksum for \"Src:" + FSrc + "; Descr:" + FDescription + "\"";
    }
    FModified = false;
    return FChecksumOk;
}

bool TSource::Save(TIniSection& Ini) {
    Ini.GetValue("Source").SetAsString(FSrc);
    Ini.GetValue("Port").SetAsString(std::to_string(FPort));
    Ini.GetValue("IPProtocol").SetAsString(std::to_string(FProto));
    Ini.GetValue("Description").SetAsString(FDescription);
    Ini.GetValue("ProtocolVersion").SetAsString(std::to_string(FProtocol));
    Ini.GetValue("Enabled").SetAsBoolean(FEnabled);
    Ini.GetValue("Check").SetAsString(FormatCheckSum(CheckSum()));
    FModified = false;
    return true;
}

}  // namespace tallowmere
