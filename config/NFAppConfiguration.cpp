// The destination settings with their "Config" section, and the list of sources.
#include "config/NFAppConfiguration.h"

#include "config/Config.h"
#include "config/Security.h"
#include "config/SecurityKey.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr const char* ConfigSection = "Config";
constexpr const char* SourceSection = "Source";
constexpr const char* MetricsKey = "MetricsAddress";

template <typename T>
void Store(T& Field, const T& Value, bool& Modified) {
    if (Field == Value) return;
    Field = Value;
    Modified = true;
}

// Without a key file nothing can be decrypted: the connection string reads as empty.
std::string DecryptConnectionString(const std::string& Stored, const std::string& IniFileName) {
    if (Stored.empty()) return std::string();
    const std::optional<TCipherKey> Key = LoadKeyFile(KeyFileNameFor(IniFileName));
    if (!Key) return std::string();
    return Trim(TEncoder::DecryptStringAES128(Stored, *Key));
}

constexpr const char* CompressionKey = "Compression";
constexpr const char* CompressionZstd = "zstd";
constexpr const char* ReceiveSocketsKey = "ReceiveSockets";
constexpr const char* ReceiveThreadsKey = "ReceiveThreads";
constexpr const char* ReceiveThreadsAutoText = "auto";

// A value of the section without adding it when it is missing.
const TIniValue* FindValue(const TIniSection& Section, std::string_view Name) {
    for (int I = 0; I < Section.Count(); ++I) {
        const TIniValue* Value = Section.ValueByIndex(I);
        if (SameTextAscii(Value->Name, Name)) return Value;
    }
    return nullptr;
}

}  // namespace

TSource* TNFAppConfiguration::GetSource(int idx) const {
    if (idx < 0 || idx >= Count()) return nullptr;
    return FSources[static_cast<std::size_t>(idx)].get();
}

TSource& TNFAppConfiguration::Append(std::unique_ptr<TSource> Source) {
    FSources.push_back(std::move(Source));
    return *FSources.back();
}

std::unique_ptr<TSource> TNFAppConfiguration::Remove(int idx) {
    if (idx < 0 || idx >= Count()) return nullptr;
    const auto It = FSources.begin() + idx;
    std::unique_ptr<TSource> Source = std::move(*It);
    FSources.erase(It);
    return Source;
}

void TNFAppConfiguration::SetDestinationType(TDestinationType Value) {
    Store(FDestinationType, Value, FModified);
}
void TNFAppConfiguration::SetCompressed(bool Value) {
    Store(FCompressed, Value, FModified);
}

void TNFAppConfiguration::SetReceiveSockets(int Value) {
    if (Value < 0 || Value > MaxReceiveSockets) Value = 0;
    Store(FReceiveSockets, Value, FModified);
}

void TNFAppConfiguration::SetReceiveThreads(int Value) {
    if (Value < 0 || Value > MaxReceiveThreads) Value = 1;
    Store(FReceiveThreads, Value, FModified);
}

void TNFAppConfiguration::SetOutputFolder(const std::string& Value) {
    Store(FOutputFolder, Value, FModified);
}
void TNFAppConfiguration::SetConnectionString(const std::string& Value) {
    Store(FConnectionString, Value, FModified);
}
void TNFAppConfiguration::SetFlatFileType(TFlatFileType Value) {
    Store(FFlatFileType, Value, FModified);
}
void TNFAppConfiguration::SetMetricsAddress(const std::string& Value) {
    Store(FMetricsAddress, Value, FModified);
}

bool TNFAppConfiguration::Modified() const {
    for (const auto& Source : FSources) {
        if (Source->Modified()) return true;
    }
    return FModified;
}

void TNFAppConfiguration::ClearModifiedFlag() {
    FModified = false;
    for (const auto& Source : FSources) Source->ClearModifiedFlag();
}

std::string TNFAppConfiguration::ErrorMsg() const {
    std::string Text = FErrorMsg;
    for (const auto& Source : FSources) {
        if (!Text.empty()) Text += "\r\n";
        Text += Source->ErrorMsg();
    }
    return Text;
}

std::uint32_t TNFAppConfiguration::CheckSum() const {
    return CalcCheckSum(std::to_string(FDestinationType) + "-" + FOutputFolder + "-" +
                        FConnectionString + "-" + std::to_string(FFlatFileType));
}

bool TNFAppConfiguration::Load(TIniFileEx& Ini, bool IgnoreSrcChecksumError) {
    if (!Ini.Loaded()) return false;
    FErrorMsg.clear();
    std::uint32_t Stored = 0;
    if (TIniSection* Config = Ini.GetSectionByName(ConfigSection)) {
        FDestinationType =
            static_cast<TDestinationType>(Config->GetValue("DestinationType").AsInteger() & 0xFF);
        FOutputFolder = Config->GetValue("OutputFolder").AsString();
        FConnectionString = DecryptConnectionString(Config->GetValue("ConnectionString").AsString(),
                                                    Ini.FileName());
        FFlatFileType =
            static_cast<TFlatFileType>(Config->GetValue("FlatFileType").AsInteger() & 0xFF);
        Stored = ReadCheckSum(Config->GetValue("Check").AsString());
        const TIniValue* Compression = FindValue(*Config, CompressionKey);
        FCompressed = Compression && SameTextAscii(Trim(Compression->AsString()), CompressionZstd);
        const TIniValue* Sockets = FindValue(*Config, ReceiveSocketsKey);
        FReceiveSockets = 0;
        if (Sockets && Sockets->AsInteger() > 0 && Sockets->AsInteger() <= MaxReceiveSockets)
            FReceiveSockets = Sockets->AsInteger();
        const TIniValue* Threads = FindValue(*Config, ReceiveThreadsKey);
        FReceiveThreads = 1;
        if (Threads && SameTextAscii(Trim(Threads->AsString()), ReceiveThreadsAutoText))
            FReceiveThreads = ReceiveThreadsAuto;
        else if (Threads && Threads->AsInteger() > 0 && Threads->AsInteger() <= MaxReceiveThreads)
            FReceiveThreads = Threads->AsInteger();
        const TIniValue* Metrics = FindValue(*Config, MetricsKey);
        FMetricsAddress = Metrics ? Trim(Metrics->AsString()) : std::string();
    } else {
        FMetricsAddress.clear();
        FDestinationType = dtFlatFile;
        FOutputFolder.clear();
        FConnectionString.clear();
        FFlatFileType = fftCSV;
        FCompressed = false;
        FReceiveSockets = 0;
        FReceiveThreads = 1;
        Stored = CheckSum();
        FErrorMsg = "Main configuration section is missing";
    }
    FChecksumOk = Stored == CheckSum();

    if (FChecksumOk || IgnoreSrcChecksumError) {
        const std::unique_ptr<TIniSections> Copies = Ini.GetSectionsByName(SourceSection);
        for (int I = 0; I < Copies->Count(); ++I) {
            auto Source = std::make_unique<TSource>();
            const bool Ok = Source->Load(*Copies->GetSectionByIndex(I));
            if ((Ok || IgnoreSrcChecksumError) && !Trim(Source->Src()).empty()) {
                Append(std::move(Source));
            }
        }
    } else {
        if (!FErrorMsg.empty()) FErrorMsg += "\r\n";
        FErrorMsg += "Incorrect data checksum for key \"Config\"";
    }
    FModified = false;
    return true;
}

bool TNFAppConfiguration::Save(TIniFileEx& Ini) {
    // Encrypt before touching the document, so that a failure leaves it as it was.
    std::string StoredConnection;
    {
        const TCipherKey Key = LoadOrCreateKeyFile(KeyFileNameFor(Ini.FileName()));
        StoredConnection = TEncoder::EncryptStringAES128(FConnectionString, Key);
    }
    FErrorMsg.clear();
    TIniSection* Config = Ini.GetSectionByName(ConfigSection);
    if (!Config) Config = &Ini.AddSection(ConfigSection);
    Config->GetValue("DestinationType").SetAsString(std::to_string(FDestinationType));
    Config->GetValue("OutputFolder").SetAsString(FOutputFolder);
    Config->GetValue("ConnectionString").SetAsString(StoredConnection);
    Config->GetValue("FlatFileType").SetAsString(std::to_string(FFlatFileType));
    Config->GetValue("Check").SetAsString(FormatCheckSum(CheckSum()));
    // Written only where they differ from what a file without them means, so that a default
    // configuration's file stays as it always was.
    if (FCompressed || FindValue(*Config, CompressionKey))
        Config->GetValue(CompressionKey).SetAsString(FCompressed ? CompressionZstd : "none");
    if (FReceiveSockets != 0 || FindValue(*Config, ReceiveSocketsKey))
        Config->GetValue(ReceiveSocketsKey).SetAsString(std::to_string(FReceiveSockets));
    if (FReceiveThreads != 1 || FindValue(*Config, ReceiveThreadsKey))
        Config->GetValue(ReceiveThreadsKey)
            .SetAsString(FReceiveThreads == ReceiveThreadsAuto ? ReceiveThreadsAutoText
                                                               : std::to_string(FReceiveThreads));
    if (!FMetricsAddress.empty() || FindValue(*Config, MetricsKey))
        Config->GetValue(MetricsKey).SetAsString(FMetricsAddress);

    Ini.DeleteSectionsByName(SourceSection);
    bool Result = true;
    for (const auto& Source : FSources) {
        Result = Source->Save(Ini.AddSection(SourceSection)) && Result;
    }
    FModified = false;
    return Result;
}

}  // namespace tallowmere
