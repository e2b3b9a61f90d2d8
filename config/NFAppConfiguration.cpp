// The destination settings with their "Config" section, and the list of sources.
#include "config/NFAppConfiguration.h"

#include <algorithm>

#include "config/Config.h"
#include "config/Security.h"
#include "config/SecurityKey.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr const char* ConfigSection = "Config";
constexpr const char* SourceSection = "Source";
constexpr const char* MetricsKey = "MetricsAddress";
constexpr const char* EnrichmentKey = "Enrichment";
constexpr const char* EnrichedColumnsKey = "EnrichedColumns";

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

constexpr const char* ReceiveSocketsAuto = "auto";

// A value of the section without adding it when it is missing.
const TIniValue* FindValue(const TIniSection& Section, std::string_view Name) {
    for (int I = 0; I < Section.Count(); ++I) {
        const TIniValue* Value = Section.ValueByIndex(I);
        if (SameTextAscii(Value->Name, Name)) return Value;
    }
    return nullptr;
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

TFileRules LoadFileRules(TSectionReader& Reader) {
    TFileRules Rules;
    Rules.RolloverSeconds = Reader.Number(RolloverSecondsKey, 0, TFileRules::MaxRolloverSeconds, 0,
                                          "a number of seconds (0: off)");
    Rules.MarkInProgress = Reader.Word(InProgressKey, 1, {InProgressSuffix, InProgressNone}) == 0;
    Rules.RetentionDays = Reader.Number(RetentionDaysKey, 0, TFileRules::MaxRetentionDays, 0,
                                        "a number of days (0: off)");
    Rules.RetentionMiB = Reader.Number(RetentionMiBKey, 0, TFileRules::MaxRetentionMiB, 0,
                                       "a number of MiB (0: off)");
    return Rules;
}

TLogRules LoadLogRules(TSectionReader& Reader) {
    TLogRules Rules;
    Rules.Daily = Reader.Flag(LogDailyKey, Rules.Daily);
    Rules.RotateMiB = Reader.Number(LogRotateMiBKey, 0, TLogRules::MaxRotateMiB, Rules.RotateMiB,
                                    "a number of MiB (0: no limit)");
    Rules.KeepFiles = Reader.Number(LogKeepFilesKey, 0, TLogRules::MaxKeepFiles, Rules.KeepFiles,
                                    "a number of log files (0: all)");
    Rules.Utf8 = Reader.Word(LogEncodingKey, 1, {Utf8Name, Utf16Name}) == 0;
    return Rules;
}

bool SameSource(const TSource& A, const TSource& B) {
    return SameTextAscii(A.Src(), B.Src()) && A.Port() == B.Port() &&
           A.IPProtocol() == B.IPProtocol();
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
    if (Value < 0 || Value > MaxReceiveThreads) Value = ReceiveThreadsAuto;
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
void TNFAppConfiguration::SetFileRules(const TFileRules& Value) {
    Store(FFileRules, Value, FModified);
}
void TNFAppConfiguration::SetLogRules(const TLogRules& Value) {
    Store(FLogRules, Value, FModified);
}

void TNFAppConfiguration::SetEnrichmentFile(const std::string& Value) {
    Store(FEnrichmentFile, Value, FModified);
}

void TNFAppConfiguration::SetEnrichedColumns(bool Value) {
    Store(FEnrichedColumns, Value, FModified);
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

bool TNFAppConfiguration::FileRefused() const {
    return std::any_of(FRefusals.begin(), FRefusals.end(), [](const TConfigRefusal& Refusal) {
        return Refusal.Scope == TConfigRefusal::rsFile;
    });
}

void TNFAppConfiguration::LoadConfigSection(const TIniSection& Config,
                                            const std::string& IniFileName) {
    TSectionReader Reader(Config, TConfigRefusal::rsFile);
    FDestinationType = static_cast<TDestinationType>(
        Reader.Choice("DestinationType", dtFlatFile, "a destination type", {"files", "database"}));
    FOutputFolder = Reader.Find("OutputFolder") ? Reader.Find("OutputFolder")->AsString() : "";
    const TIniValue* Connection = Reader.Find("ConnectionString");
    FConnectionString =
        DecryptConnectionString(Connection ? Connection->AsString() : "", IniFileName);
    FFlatFileType = static_cast<TFlatFileType>(
        Reader.Choice("FlatFileType", fftCSV, "a file type", {"comma-separated", "fixed width"}));
    FCompressed = Reader.Word(CompressionKey, 1, {CompressionZstd, "none"}) == 0;
    const TIniValue* Sockets = Reader.Find(ReceiveSocketsKey);
    FReceiveSockets = Sockets && SameTextAscii(Trim(Sockets->AsString()), ReceiveSocketsAuto)
                          ? 0
                          : Reader.Number(ReceiveSocketsKey, 0, MaxReceiveSockets, 0,
                                          "auto or a number of receive sockets");
    const TIniValue* Threads = Reader.Find(ReceiveThreadsKey);
    FReceiveThreads =
        Threads && SameTextAscii(Trim(Threads->AsString()), ReceiveThreadsAutoText)
            ? ReceiveThreadsAuto
            : Reader.Number(ReceiveThreadsKey, 1, MaxReceiveThreads, ReceiveThreadsAuto,
                            "auto or a number of receive threads");
    const TIniValue* Metrics = Reader.Find(MetricsKey);
    FMetricsAddress = Metrics ? Trim(Metrics->AsString()) : std::string();
    const TIniValue* Enrichment = Reader.Find(EnrichmentKey);
    FEnrichmentFile = Enrichment ? Trim(Enrichment->AsString()) : std::string();
    FEnrichedColumns = Reader.Word(EnrichedColumnsKey, 0, {"no", "yes", "0", "1"}) % 2 == 1;
    FFileRules = LoadFileRules(Reader);
    FLogRules = LoadLogRules(Reader);
    FRefusals = Reader.Refusals();
}

void TNFAppConfiguration::LoadSources(const TIniFileEx& Ini, bool IgnoreSrcChecksumError) {
    const std::unique_ptr<TIniSections> Copies = Ini.GetSectionsByName(SourceSection);
    const int Before = Count();
    std::vector<int> Lines;  // of the "Source" key of each source appended here
    for (int I = 0; I < Copies->Count(); ++I) {
        TIniSection& Copy = *Copies->GetSectionByIndex(I);
        if (std::optional<TConfigRefusal> Refusal = CheckSourceSection(Copy)) {
            FRefusals.push_back(std::move(*Refusal));
            FRefusedSources.push_back(Copy);
            continue;
        }
        const TIniSection AsWritten = Copy;  // Load adds the keys it misses
        auto Source = std::make_unique<TSource>();
        const bool Ok = Source->Load(Copy);
        if (!(Ok || IgnoreSrcChecksumError) || Trim(Source->Src()).empty()) continue;
        const TIniValue* Address = FindValue(AsWritten, "Source");
        for (int K = Before; K < Count(); ++K) {
            if (!SameSource(*GetSource(K), *Source)) continue;
            FRefusals.push_back({TConfigRefusal::rsSource, Address->Line,
                                 Address->Name + "=" + Address->StringValue + " with " +
                                     (Source->IPProtocol() == ippTCP ? "TCP" : "UDP") + " port " +
                                     std::to_string(Source->Port()) +
                                     " is already the source of line " +
                                     std::to_string(Lines[static_cast<std::size_t>(K - Before)]) +
                                     " (one address, port and transport make one source)"});
            FRefusedSources.push_back(AsWritten);
            Source.reset();
            break;
        }
        if (!Source) continue;
        Lines.push_back(Address->Line);
        Append(std::move(Source));
    }
}

bool TNFAppConfiguration::Load(TIniFileEx& Ini, bool IgnoreSrcChecksumError) {
    if (!Ini.Loaded()) return false;
    FErrorMsg.clear();
    FRefusals.clear();
    FRefusedSources.clear();
    FConfigSectionMissing = false;
    std::uint32_t Stored = 0;
    if (const TIniSection* Config = Ini.GetSectionByName(ConfigSection)) {
        LoadConfigSection(*Config, Ini.FileName());
        const TIniValue* Check = FindValue(*Config, "Check");
        Stored = ReadCheckSum(Check ? Check->AsString() : "");
    } else {
        FFileRules = TFileRules();
        FLogRules = TLogRules();
        FMetricsAddress.clear();
        FEnrichmentFile.clear();
        FEnrichedColumns = false;
        FDestinationType = dtFlatFile;
        FOutputFolder.clear();
        FConnectionString.clear();
        FFlatFileType = fftCSV;
        FCompressed = false;
        FReceiveSockets = 0;
        FReceiveThreads = ReceiveThreadsAuto;
        Stored = CheckSum();
        FErrorMsg = "Main configuration section is missing";
        FConfigSectionMissing = true;
        FRefusals.push_back(
            {TConfigRefusal::rsFile, 0, "the file has no [Config] section (the destination)"});
    }
    FChecksumOk = Stored == CheckSum();

    if (FChecksumOk || IgnoreSrcChecksumError) {
        LoadSources(Ini, IgnoreSrcChecksumError);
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
    if (FReceiveThreads != ReceiveThreadsAuto || FindValue(*Config, ReceiveThreadsKey))
        Config->GetValue(ReceiveThreadsKey)
            .SetAsString(FReceiveThreads == ReceiveThreadsAuto ? ReceiveThreadsAutoText
                                                               : std::to_string(FReceiveThreads));
    if (!FMetricsAddress.empty() || FindValue(*Config, MetricsKey))
        Config->GetValue(MetricsKey).SetAsString(FMetricsAddress);
    if (!FEnrichmentFile.empty() || FindValue(*Config, EnrichmentKey))
        Config->GetValue(EnrichmentKey).SetAsString(FEnrichmentFile);
    if (FEnrichedColumns || FindValue(*Config, EnrichedColumnsKey))
        Config->GetValue(EnrichedColumnsKey).SetAsString(FEnrichedColumns ? "yes" : "no");
    SaveFileRules(*Config, FFileRules);
    SaveLogRules(*Config, FLogRules);

    Ini.DeleteSectionsByName(SourceSection);
    bool Result = true;
    for (const auto& Source : FSources) {
        Result = Source->Save(Ini.AddSection(SourceSection)) && Result;
    }
    for (const TIniSection& Kept : FRefusedSources) Ini.AddSection(SourceSection).Assign(Kept);
    FModified = false;
    return Result;
}

}  // namespace tallowmere
