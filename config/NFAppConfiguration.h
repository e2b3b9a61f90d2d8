// The whole collector configuration: the destination (flat files in a folder, or database
// tables through a connection string) and the ordered list of sources it owns. Stored in
// "NetFlow.ini" as one "Config" section and one "Source" section per source, each with a check
// value; the connection string is held in plain text here and stored encrypted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigChecks.h"
#include "config/ConfigTypes.h"
#include "config/FileRules.h"
#include "config/IniFileEx.h"
#include "config/LogRules.h"
#include "config/Source.h"

namespace tallowmere {

class TNFAppConfiguration {
  public:
    TNFAppConfiguration() = default;

    int Count() const { return static_cast<int>(FSources.size()); }
    // The source at idx (0-based), or null outside 0 .. Count()-1.
    TSource* GetSource(int idx) const;
    // The list takes ownership; returns the appended source.
    TSource& Append(std::unique_ptr<TSource> Source);
    // Gives up ownership of the source at idx (null when out of range). The caller marks the
    // configuration modified (SetModified), since no setter is involved.
    std::unique_ptr<TSource> Remove(int idx);
    void Clear() { FSources.clear(); }

    TDestinationType DestinationType() const { return FDestinationType; }
    void SetDestinationType(TDestinationType Value);
    const std::string& OutputFolder() const { return FOutputFolder; }
    void SetOutputFolder(const std::string& Value);
    const std::string& ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const std::string& Value);
    TFlatFileType FlatFileType() const { return FFlatFileType; }
    void SetFlatFileType(TFlatFileType Value);
    // Settings outside the section's check, so that a file written before them loads unchanged
    // and one written with them loads where they are unknown: zstd-compressed flat files, and
    // how many sockets (each a receiver thread) a port of several sources gets, 0 for as many
    // as the machine suits.
    bool Compressed() const { return FCompressed; }
    void SetCompressed(bool Value);
    int ReceiveSockets() const { return FReceiveSockets; }
    // 0 to 64; anything else reads as 0.
    void SetReceiveSockets(int Value);
    static constexpr int MaxReceiveSockets = 64;
    // How many threads read each UDP socket: 1 to MaxReceiveThreads, or ReceiveThreadsAuto (without
    // the key) for as many as the load needs.
    int ReceiveThreads() const { return FReceiveThreads; }
    // Anything outside 0 to MaxReceiveThreads reads as ReceiveThreadsAuto.
    void SetReceiveThreads(int Value);
    static constexpr int ReceiveThreadsAuto = 0;
    static constexpr int MaxReceiveThreads = 16;
    // The "MetricsAddress" key as written (see config/MetricsAddress.h); empty when the file has
    // none, which serves the default address. Outside the section's check.
    const std::string& MetricsAddress() const { return FMetricsAddress; }
    void SetMetricsAddress(const std::string& Value);
    // When flow files end, how one being written is marked, and how long finished ones stay
    // (config/FileRules.h). Outside the section's check; a value outside its rule is refused.
    const TFileRules& FileRules() const { return FFileRules; }
    void SetFileRules(const TFileRules& Value);
    // How the log file rotates and is encoded (config/LogRules.h). Outside the section's check;
    // a value outside its rule is refused.
    const TLogRules& LogRules() const { return FLogRules; }
    void SetLogRules(const TLogRules& Value);

    // The "Enrichment" key: the file of the enrichment providers (docs/enrichment.md), relative
    // to the configuration's folder; empty for none. "EnrichedColumns": whether files and ODBC
    // tables get the enrichment columns (ClickHouse streams get them whenever a file is named).
    // Both outside the section's check.
    const std::string& EnrichmentFile() const { return FEnrichmentFile; }
    void SetEnrichmentFile(const std::string& Value);
    bool EnrichedColumns() const { return FEnrichedColumns; }
    void SetEnrichedColumns(bool Value);

    // True when any source is modified, otherwise the configuration's own flag.
    bool Modified() const;
    void SetModified() { FModified = true; }
    void ClearModifiedFlag();
    // The configuration's message, then each source's, joined by CR LF as they come.
    std::string ErrorMsg() const;
    std::uint32_t CheckSum() const;
    bool ChecksumOk() const { return FChecksumOk; }

    // What the last Load refused, in file order: the lack of a "Config" section or a value of it
    // outside its rule (then the whole file cannot be used to collect; the value reads as its
    // default), or a source, which is left out of the list (config/ConfigChecks.h). A refused
    // source's section is written back by Save as the file had it, so that a save never loses
    // nor alters what the operator wrote there.
    const std::vector<TConfigRefusal>& Refusals() const { return FRefusals; }
    // A refusal of the whole file.
    bool FileRefused() const;
    bool ConfigSectionMissing() const { return FConfigSectionMissing; }

    // False (and nothing changes) when the document was not loaded from a file; otherwise reads
    // "Config" and appends the "Source" sections, and returns true whatever their content:
    // soundness shows in ChecksumOk, ErrorMsg and Refusals. The connection string is decrypted with
    // the key file beside Ini.FileName(); without one it reads as empty. Lets ECipherError through
    // for a stored connection string above the cipher's limit.
    bool Load(TIniFileEx& Ini, bool IgnoreSrcChecksumError);
    // Writes into the document only (the caller then saves the document): "Config" keeps its
    // place, all "Source" sections are replaced by the current sources at the end. Creates the key
    // file beside Ini.FileName() when there is none. Throws ECipherError, before the document is
    // touched, when the connection string is too long or no key can be had.
    bool Save(TIniFileEx& Ini);

  private:
    std::vector<std::unique_ptr<TSource>> FSources;
    bool FModified = false;
    TDestinationType FDestinationType = dtFlatFile;
    std::string FOutputFolder;
    std::string FConnectionString;
    TFlatFileType FFlatFileType = fftCSV;
    bool FCompressed = false;
    int FReceiveSockets = 0;
    int FReceiveThreads = ReceiveThreadsAuto;
    std::string FMetricsAddress;
    std::string FEnrichmentFile;
    bool FEnrichedColumns = false;
    TFileRules FFileRules;
    TLogRules FLogRules;
    std::string FErrorMsg;
    bool FChecksumOk = true;
    std::vector<TConfigRefusal> FRefusals;
    std::vector<TIniSection> FRefusedSources;
    bool FConfigSectionMissing = false;

    void LoadConfigSection(const TIniSection& Config, const std::string& IniFileName);
    void LoadSources(const TIniFileEx& Ini, bool IgnoreSrcChecksumError);
};

}  // namespace tallowmere
