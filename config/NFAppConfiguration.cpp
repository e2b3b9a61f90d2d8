// The destination settings with their "Config" section, and the list of sources.
#include "config/NFAppConfiguration.h"

#include <charconv>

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
constexpr const char* RolloverSecondsKey = "RolloverSeconds";
constexpr const char* InProgressKey = "InProgressSuffix";
constexpr const char* InProgressNone = "none";
constexpr const char* RetentionDaysKey = "RetentionDays";
constexpr const char* RetentionMiBKey = "RetentionMiB";
constexpr const char* LogDailyKey = "LogRotateDaily";
constexpr const char* LogRotateMiBKey = "LogRotateMiB";
constexpr const char* LogKeepFilesKey = "LogKeepFiles";
constexpr const char* LogEncodingKey = "LogEncoding";
constexpr const char* Utf8Name = "UTF-8";
constexpr const char* Utf16Name = "UTF-16LE";

// A value of the section without adding it when it is missing.
const TIniValue* FindValue(const TIniSection& Section, std::string_view Name) {
    for (int I = 0; I < Section.Count(); ++I) {
        const TIniValue* Value = Section.ValueByIndex(I);
        if (SameTextAscii(Value->Name, Name)) return Value;
    }
    return nullptr;
}

// A whole number of the section from 1 to Max; 0 when missing, malformed or out of range.
std::int64_t WholeNumber(const TIniSection& Section, std::string_view Name, std::int64_t Max) {
    const TIniValue* Value = FindValue(Section, Name);
    if (!Value) return 0;
    const std::string Text = Trim(Value->AsString());
    std::int64_t Number = 0;
    const auto Parsed = std::from_chars(Text.data(), Text.data() + Text.size(), Number);
    if (Parsed.ec != std::errc() || Parsed.ptr != Text.data() + Text.size()) return 0;
    return Number >= 1 && Number <= Max ? Number : 0;
}

TFileRules LoadFileRules(const TIniSection& Section) {
    TFileRules Rules;
    Rules.RolloverSeconds =
        static_cast<int>(WholeNumber(Section, RolloverSecondsKey, TFileRules::MaxRolloverSeconds));
    const TIniValue* Mark = FindValue(Section, InProgressKey);
    Rules.MarkInProgress = Mark && Trim(Mark->AsString()) == InProgressSuffix;
    Rules.RetentionDays =
        static_cast<int>(WholeNumber(Section, RetentionDaysKey, TFileRules::MaxRetentionDays));
    Rules.RetentionMiB = WholeNumber(Section, RetentionMiBKey, TFileRules::MaxRetentionMiB);
    return Rules;
}

// A number of the section from 0 to Max; Default when missing, malformed or out of range.
int NumberOr(const TIniSection& Section, std::string_view Name, int Max, int Default) {
    const TIniValue* Value = FindValue(Section, Name);
    if (!Value) return Default;
    const std::string Text = Trim(Value->AsString());
    int Number = 0;
    const auto Parsed = std::from_chars(Text.data(), Text.data() + Text.size(), Number);
    if (Parsed.ec != std::errc() || Parsed.ptr != Text.data() + Text.size()) return Default;
    return Number >= 0 && Number <= Max ? Number : Default;
}

TLogRules LoadLogRules(const TIniSection& Section) {
    TLogRules Rules;
    Rules.Daily = NumberOr(Section, LogDailyKey, 1, 1) == 1;
    Rules.RotateMiB = NumberOr(Section, LogRotateMiBKey, TLogRules::MaxRotateMiB, Rules.RotateMiB);
    Rules.KeepFiles = NumberOr(Section, LogKeepFilesKey, TLogRules::MaxKeepFiles, Rules.KeepFiles);
    const TIniValue* Encoding = FindValue(Section, LogEncodingKey);
    Rules.Utf8 = Encoding && SameTextAscii(Trim(Encoding->AsString()), Utf8Name);
    return Rules;
}

void SaveLogRules(TIniSection& Section, const TLogRules& Rules) {
    const TLogRules Default;
    const auto Put = [&Section](const char* Key, bool Differs, const std::string& Text) {
        if (Differs || FindValue(Section, Key)) Section.GetValue(Key).SetAsString(Text);
    };
    Put(LogDailyKey, Rules.Daily != Default.Daily, Rules.Daily ? "1" : "0");
    Put(LogRotateMiBKey, Rules.RotateMiB != Default.RotateMiB, std::to_string(Rules.RotateMiB));
    Put(LogKeepFilesKey, Rules.KeepFiles != Default.KeepFiles, std::to_string(Rules.KeepFiles));
    Put(LogEncodingKey, Rules.Utf8 != Default.Utf8, Rules.Utf8 ? Utf8Name : Utf16Name);
}

// Each key is written where it differs from a file without it, or where the file has it.
void SaveFileRules(TIniSection& Section, const TFileRules& Rules) {
    const auto Put = [&Section](const char* Key, bool Differs, const std::string& Text) {
        if (Differs || FindValue(Section, Key)) Section.GetValue(Key).SetAsString(Text);
    };
    Put(RolloverSecondsKey, Rules.RolloverSeconds != 0, std::to_string(Rules.RolloverSeconds));
    Put(InProgressKey, Rules.MarkInProgress,
        Rules.MarkInProgress ? InProgressSuffix : InProgressNone);
    Put(RetentionDaysKey, Rules.RetentionDays != 0, std::to_string(Rules.RetentionDays));
    Put(RetentionMiBKey, Rules.RetentionMiB != 0, std::to_string(Rules.RetentionMiB));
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
void TNFAppConfiguration::SetFileRules(const TFileRules& Value) {
    Store(FFileRules, Value, FModified);
}
void TNFAppConfiguration::SetLogRules(const TLogRules& Value) {
    Store(FLogRules, Value, FModified);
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
        const TIniValue* Metrics = FindValue(*Config, MetricsKey);
        FMetricsAddress = Metrics ? Trim(Metrics->AsString()) : std::string();
        FFileRules = LoadFileRules(*Config);
        FLogRules = LoadLogRules(*Config);
    } else {
        FFileRules = TFileRules();
        FLogRules = TLogRules();
        FMetricsAddress.clear();
        FDestinationType = dtFlatFile;
        FOutputFolder.clear();
        FConnectionString.clear();
        FFlatFileType = fftCSV;
        FCompressed = false;
        FReceiveSockets = 0;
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
    if (!FMetricsAddress.empty() || FindValue(*Config, MetricsKey))
        Config->GetValue(MetricsKey).SetAsString(FMetricsAddress);
    SaveFileRules(*Config, FFileRules);
    SaveLogRules(*Config, FLogRules);

    Ini.DeleteSectionsByName(SourceSection);
    bool Result = true;
    for (const auto& Source : FSources) {
        Result = Source->Save(Ini.AddSection(SourceSection)) && Result;
    }
    FModified = false;
    return Result;
}

}  // namespace tallowmere
