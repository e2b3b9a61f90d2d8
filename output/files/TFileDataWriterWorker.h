// The flat-file writer of one output stream: rows become lines of a CSV or fixed-width text file
// as they are queued, and batches of lines are appended to the stream's file in the output folder.
#pragma once

#include <memory>
#include <string>

#include "config/ConfigTypes.h"
#include "output/TDataWriterWorker.h"
#include "output/files/TLineFormat.h"
#include "output/files/TStreamFile.h"

namespace tallowmere {

class TFileDataWriterWorker : public TDataWriterWorker {
  public:
    // ACompression: the files are zstd-compressed (".csv.zst", ".txt.zst") with the help of its
    // threads; null: plain text. AStreamName: as for TDataWriterWorker. ARules: when a file
    // ends besides the record count, and whether it is marked while written (TStreamFile).
    TFileDataWriterWorker(TFlatFileType AFlatFileType, std::string ANamePrefix, std::string ASource,
                          int ATemplateId, int ASenderId, THeaderList AHeaders, TLogger* ALogger,
                          TZstdHelpers* ACompression = nullptr, std::string AStreamName = {},
                          TFileRules ARules = {});
    // Finishes the file being written once the thread has ended.
    ~TFileDataWriterWorker() override;

  protected:
    bool WriteBatch() override;
    // A file that has reached its age ends, even when no rows come.
    void Pass(bool closing) override;

  private:
    const std::unique_ptr<const TLineFormat> FFormat;
    TStreamFile FFile;
};

}  // namespace tallowmere
