// The flat-file writer of one output stream: rows become lines of a CSV or fixed-width text file
// as they are queued, and batches of lines are appended to the file in the output folder, a
// header line first; a new file after a batch takes the count past 100,000 records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigTypes.h"
#include "output/TDataWriterWorker.h"
#include "output/TLineBuffer.h"

namespace tallowmere {

class TFileDataWriterWorker : public TDataWriterWorker {
  public:
    TFileDataWriterWorker(TFlatFileType AFlatFileType, std::string ANamePrefix, std::string ASource,
                          int ATemplateId, int ASenderId, THeaderList AHeaders, TLogger* ALogger);
    ~TFileDataWriterWorker() override;

    // The two line layouts, without the CR LF that ends every line.
    // CSV (RFC 4180): values joined by ","; a value holding a comma, a double quote, a CR or an
    // LF is written between double quotes with each inner double quote doubled.
    std::string FormatCsvLine(const TRow& values) const;
    // Fixed width: each value padded with blanks or cut to its field's width in bytes, never
    // inside a UTF-8 character; control characters written as blanks; values beyond the header
    // are dropped.
    std::string FormatFixedLine(const TRow& values) const;

    static constexpr std::int32_t MaxFileRecords = 100000;
    // The page-cache advice after a batch waits until this much was written since the last, or
    // this long has passed.
    static constexpr std::size_t AdviceBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds AdviceInterval{50};

  protected:
    bool WriteBatch() override;
    void AppendLine(TLineBuffer& out, const TRow& values) const override;

  private:
    void AppendCsvLine(TLineBuffer& out, const TRow& values) const;
    void AppendFixedLine(TLineBuffer& out, const TRow& values) const;

    std::string BaseName() const;
    std::string NameWithSuffix() const;
    void ChooseNewFileName();
    int OpenFile();
    int CreateFile(bool& failed);
    bool StartsWithHeaderLine(int fd) const;
    void ForgetFile();
    bool WriteLines(int fd);
    off_t HeaderPagesEnd() const;  // where the pages holding the header line end

    const TFlatFileType FFlatFileType;
    std::string FFileName;             // the current file; empty until the next batch names one
    std::string FBaseName;             // FFileName without suffix and extension
    int FSuffix = 0;                   // 0: no suffix; n: "_n" before the extension
    std::string FRolledBase;           // the base name of the file last ended by the record limit,
    int FRolledSuffix = -1;            // so that a new file of the same second gets the next suffix
    std::vector<std::size_t> FWidths;  // field widths, negative ones as 0
    std::size_t FLineWidth = 0;        // their sum
    std::string FHeaderLine;           // with CR LF
    std::chrono::steady_clock::time_point FLastAdvice{};
    std::size_t FUnadvised = 0;  // bytes written since the last advice
};

}  // namespace tallowmere
